// The program and the tests allocate through mimalloc. A build that links it after libc, or a linker
// that drops it because nothing names its symbols, silently falls back to glibc's malloc, and the
// large replies become several times slower to free.
#include <QCoreApplication>
#include <QProcess>
#include <QtConcurrent>

#include <array>
#include <cstdlib>
#include <memory>

#ifdef PAVLUNE_MIMALLOC
#include <mimalloc.h>
#endif

#include "support/test_support.h"

namespace {

#ifdef PAVLUNE_MIMALLOC

// The shared libraries of `program` in the order the dynamic linker looks symbols up in them.
QStringList lookupOrder(const QString& program) {
    QProcess loader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_TRACE_LOADED_OBJECTS", "1");
    loader.setProcessEnvironment(env);
    loader.start(program, QStringList());
    if (!loader.waitForFinished(30000))
        return {};
    QStringList names;
    for (const QString& line : QString::fromLocal8Bit(loader.readAllStandardOutput()).split('\n'))
        names << line.trimmed().section(' ', 0, 0).section('/', -1);
    return names;
}

qsizetype positionOf(const QStringList& names, const QString& prefix) {
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].startsWith(prefix))
            return i;
    return -1;
}

TEST(ProcessAllocatorTest, MimallocComesBeforeLibcInEveryExecutable) {
    const QString folder = QCoreApplication::applicationDirPath();
    for (const QString& program : {folder + "/pavlune", QCoreApplication::applicationFilePath()}) {
        const QStringList names = lookupOrder(program);
        const qsizetype mimalloc = positionOf(names, "libmimalloc.so");
        ASSERT_GE(mimalloc, 0) << program.toStdString() << " does not load mimalloc";
        EXPECT_LT(mimalloc, positionOf(names, "libc.so")) << program.toStdString();
    }
}

TEST(ProcessAllocatorTest, EveryKindOfAllocationComesFromMimalloc) {
    const std::unique_ptr<void, decltype(&std::free)> block(std::malloc(48), &std::free);
    const std::unique_ptr<void, decltype(&std::free)> zeroed(std::calloc(1000, 8), &std::free);
    const auto object = std::make_unique<std::array<char, 48>>();
    const std::unique_ptr<char[]> huge(new char[64 << 20]);
    const QByteArray qtBytes(4096, 'x');  // allocated inside Qt's own library
    const std::shared_ptr<int> onPool = QtConcurrent::run([] { return std::make_shared<int>(1); }).result();
    const std::pair<const void*, const char*> cases[] = {
        {block.get(), "malloc"},        {zeroed.get(), "calloc"},    {object.get(), "new"},
        {huge.get(), "new, 64 MiB"},    {qtBytes.constData(), "Qt"}, {onPool.get(), "a pool thread"},
    };
    for (const auto& [pointer, kind] : cases)
        EXPECT_TRUE(mi_is_in_heap_region(pointer)) << kind;
}

#else

TEST(ProcessAllocatorTest, BuiltWithoutMimalloc) {
    GTEST_SKIP() << "this build allocates through the C library (sanitizers, or PAVLUNE_MIMALLOC off)";
}

#endif

}  // namespace
