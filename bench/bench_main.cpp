// The benchmarks run in a home of their own, so the user's data folder is never touched.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>

namespace {

// Overwrites a value inherited from the shell; setenv copies the bytes, so the temporary array may
// end with the statement.
void setEnv(const char* name, const QString& value) {
    ::setenv(name, value.toLocal8Bit().constData(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    // Declared before the application, so the folder is removed only after the application is
    // destroyed.
    QTemporaryDir home(QDir::tempPath() + "/pavlune-bench-home-XXXXXX");
    if (!home.isValid())
        return 2;
    const QString root = home.path();
    for (const char* folder : {"/Documents", "/.config", "/.cache", "/run"})
        QDir().mkpath(root + folder);
    ::chmod((root + "/run").toLocal8Bit().constData(), 0700);
    setEnv("HOME", root);
    setEnv("XDG_DOCUMENTS_DIR", root + "/Documents");
    setEnv("XDG_CONFIG_HOME", root + "/.config");
    setEnv("XDG_CACHE_HOME", root + "/.cache");
    setEnv("XDG_RUNTIME_DIR", root + "/run");
    // A platform chosen by the caller stays, such as xcb under Xvfb; otherwise no display is
    // needed.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setEnv("QT_QPA_PLATFORM", "offscreen");

    // Comes after the environment is set, because the constructor picks the platform from it. It
    // also takes Qt's own options out of argv, so the check for unrecognized arguments below
    // doesn't reject them.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
