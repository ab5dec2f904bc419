/*
 * Checks how a weight file is cut into numbered parts, and the text and number rules the models
 * page uses. The split tests work on real files: they join the parts and compare them with the
 * source, count what is left in the folder, and provoke failures through a system call filter, a
 * file size limit and a directory in the way. Each starts from a fresh folder, because parts of an
 * earlier split would distort those counts. The rules tests at the end are plain calls with
 * expected values.
 */
#include "ui/models/weight_split.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/vfs.h>
#include <sys/syscall.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "ui/models/models_rules.h"

using namespace pavlune;
using pavlune::test::fileBytes;
using pavlune::test::freshFolder;
using pavlune::test::writeFile;

namespace {

// The pattern repeats every 251 bytes, a prime, so blocks of a power of two never line up with it
// and a swapped or repeated block shows. The product is an int: at 48 MiB, the largest size used
// here, it reaches about 1.56 billion and still fits.
QByteArray patterned(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 31 % 251);
    return bytes;
}

// Runs `work` on a thread of its own on which the kernel answers every copy_file_range with `error`,
// as a file system without it, or two files on different devices, do. The filter ends with the thread.
template <typename Work>
void withKernelCopyAnswering(int error, Work work) {
    std::thread thread([&] {
        // Loads the system call number and compares it with copy_file_range. A match goes on to
        // the next statement, which returns the error without running the call; anything else
        // skips one statement and is allowed. The mask keeps the error within the bits the kernel
        // reserves for it.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (unsigned(error) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        // The kernel demands this before an unprivileged thread may install a filter.
        ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
        // A filter cannot be taken off again and applies to the calling thread, which is why the
        // work gets a thread that ends afterwards.
        ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
        work();
    });
    // The work may refer to the caller's local variables, because the caller waits here until it
    // is done.
    thread.join();
}

TEST(WeightSplitTest, RangesCoverTheFileInEqualParts) {
    const struct {
        qint64 size;
        int requested;
        // The parts share one length, rounded up, and the last takes the rest: 10 in 4 gives 3, 3,
        // 3, 1. For 9 in 4, three parts of 3 already use up the file, and a fourth would be empty.
        QList<qint64> lengths;
    } cases[] = {
        {10, 4, {3, 3, 3, 1}},
        {9, 4, {3, 3, 3}},  // fewer parts than asked for a small file
        {10, 1, {5, 5}},    // limited to 2..10
        {100, 11, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10}},
        {1, 2, {1}},
    };
    for (const auto& c : cases) {
        const SplitPlan plan = SplitPlan::of(c.size, c.requested);
        QList<qint64> lengths;
        // Parts are numbered from 1, as in their file names.
        for (int number = 1; number <= plan.parts; ++number)
            lengths << plan.lengthOf(number, c.size);
        EXPECT_EQ(lengths, c.lengths) << c.size << " in " << c.requested;
    }
}

TEST(WeightSplitTest, PartsJoinedEqualTheUntouchedSource) {
    const QString models = freshFolder("models");
    const QString source = models + "/m.gguf";
    // Three bytes over 10 MiB make the size divisible neither by three nor by two, so in both
    // splits the last part is shorter than the others.
    const QByteArray content = patterned(10 * 1024 * 1024 + 3);
    writeFile(source, content);
    const QStringList parts = splitWeightFile(source, 3, models);
    ASSERT_EQ(parts.size(), 3);
    QByteArray joined;
    for (int i = 0; i < parts.size(); ++i) {
        // The parts are named after the source's canonical path, so the expected path is resolved
        // in the same way.
        EXPECT_EQ(parts[i], QFileInfo(source).canonicalFilePath() + ".part" + QString::number(i + 1));
        joined += fileBytes(parts[i]);
    }
    EXPECT_TRUE(joined == content);
    EXPECT_TRUE(fileBytes(source) == content);
    // The four are the source and its three parts.
    EXPECT_EQ(QDir(models).entryList(QDir::Files).size(), 4) << "no temporaries are left";

    // A second split replaces the parts of the same numbers and leaves the higher ones.
    EXPECT_EQ(splitWeightFile(source, 2, models).size(), 2);
    // An odd size split in two puts the extra byte in the first part: 10485763 bytes give 5242882
    // and 5242881.
    EXPECT_EQ(fileBytes(parts[0]).size(), (content.size() + 1) / 2);
    EXPECT_TRUE(QFile::exists(parts[2]));
}

// How many of the file's pages the page cache holds.
qint64 cachedPages(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return 0;
    // Mapping the file does not read it, so the count is not changed by taking it. A failed
    // mapping returns -1, which cannot pass for an empty cache.
    void* map = ::mmap(nullptr, size_t(file.size()), PROT_READ, MAP_SHARED, file.handle(), 0);
    if (map == MAP_FAILED)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    // One flag per page, rounded up: with pages of 4096 bytes, 5000 bytes need (5000 + 4095) /
    // 4096 = 2.
    std::vector<unsigned char> resident(size_t((file.size() + page - 1) / page));
    const int status = ::mincore(map, size_t(file.size()), resident.data());
    ::munmap(map, size_t(file.size()));
    // Only the lowest bit of each flag says whether the page is resident; the others are reserved.
    return status == 0 ? std::count_if(resident.begin(), resident.end(), [](unsigned char flag) { return flag & 1; })
                       : -1;
}

// The parts go to the disk as they are written and leave the page cache: a split of gigabytes must
// not fill the memory with dirty pages that evict everything else.
TEST(WeightSplitTest, PartsAreNotLeftInThePageCache) {
    const QString models = freshFolder("models");
    struct statfs where{};
    ASSERT_EQ(::statfs(QFile::encodeName(models).constData(), &where), 0);
    if (where.f_type == TMPFS_MAGIC)
        GTEST_SKIP() << "a memory file system keeps every file in the page cache";
    const QString source = models + "/m.gguf";
    const QByteArray content = patterned(48 * 1024 * 1024);
    writeFile(source, content);
    const QStringList parts = splitWeightFile(source, 2, models);
    ASSERT_EQ(parts.size(), 2);
    // This has to come before the contents are compared, since reading the parts brings their
    // pages back into the cache.
    for (const QString& part : parts)
        EXPECT_EQ(cachedPages(part), 0) << part.toStdString();
    EXPECT_TRUE(fileBytes(parts[0]) + fileBytes(parts[1]) == content);
}

// Where the kernel cannot copy between the files, the split copies through a block of its own and
// the parts are the same; any other failure of the kernel's copy fails the split and leaves nothing.
TEST(WeightSplitTest, AFileSystemWithoutKernelCopyGetsTheSameParts) {
    const QByteArray content = patterned(9 * 1024 * 1024 + 5);
    // The first three errors mean that this kind of copy is not available, so the split falls back
    // to its own. The last two are real failures, and their messages tell a read error from a
    // write error.
    const struct {
        int error;
        const char* failure;  // the start of the split's failure; none when it splits
    } cases[] = {
        {EXDEV, nullptr},
        {EOPNOTSUPP, nullptr},
        {ENOSYS, nullptr},
        {EIO, "读取权重文件失败："},
        {ENOSPC, "写入分卷失败 "},
    };
    for (const auto& c : cases) {
        // A new folder for each case keeps the parts of the case before out of the file counts.
        const QString models = freshFolder("models");
        const QString source = models + "/m.gguf";
        writeFile(source, content);
        QStringList parts;
        QString failure;
        withKernelCopyAnswering(c.error, [&] {
            // The exception is caught inside the work because one that left the thread would end
            // the whole program.
            try {
                parts = splitWeightFile(source, 3, models);
            } catch (const std::runtime_error& e) {
                failure = QString::fromUtf8(e.what());
            }
        });
        if (c.failure) {
            EXPECT_TRUE(failure.startsWith(c.failure)) << c.error << " " << failure.toStdString();
            // Only the source remains, with neither parts nor temporaries beside it.
            EXPECT_EQ(QDir(models).entryList(QDir::Files), QStringList{"m.gguf"}) << c.error;
            continue;
        }
        EXPECT_TRUE(failure.isEmpty()) << c.error << " " << failure.toStdString();
        ASSERT_EQ(parts.size(), 3) << c.error;
        QByteArray joined;
        for (const QString& part : parts)
            joined += fileBytes(part);
        EXPECT_TRUE(joined == content) << c.error;
        EXPECT_EQ(QDir(models).entryList(QDir::Files).size(), 4) << c.error;
    }
}

// Each path is refused before anything is created, in the models folder as well as outside it.
TEST(WeightSplitTest, RefusalsWriteNothing) {
    const QString models = freshFolder("models");
    const QString outside = freshFolder("outside");
    writeFile(models + "/empty.gguf", "");
    writeFile(outside + "/w.gguf", "weights");
    QFile::link(outside + "/w.gguf", models + "/link.gguf");
    // The last path begins with the models folder as text but climbs out through "..", so
    // comparing the start of the text would not be enough; the path has to be resolved first. It
    // relies on both folders lying side by side.
    const struct {
        QString path;
        const char* message;
    } cases[] = {
        {models + "/none.gguf", "权重文件不存在："},
        {models + "/empty.gguf", "权重文件为空，无法切割"},
        {outside + "/w.gguf", "只能切割数据目录 models 里的权重文件："},
        {models + "/link.gguf", "只能切割数据目录 models 里的权重文件："},  // a link that leads out
        {models + "/../" + QFileInfo(outside).fileName() + "/w.gguf", "只能切割数据目录 models 里的权重文件："},
    };
    for (const auto& c : cases) {
        try {
            splitWeightFile(c.path, 4, models);
            ADD_FAILURE() << "split " << c.path.toStdString();
        } catch (const std::runtime_error& e) {
            // Some messages go on with the path, so only their beginning is compared.
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(c.message)) << e.what();
        }
    }
    // The two are empty.gguf and the link, both made by the test itself.
    EXPECT_EQ(QDir(models).entryList(QDir::Files | QDir::System).size(), 2);
    EXPECT_EQ(QDir(outside).entryList(QDir::Files).size(), 1);
}

TEST(WeightSplitTest, AFailureRemovesThisRunsParts) {
    const QString models = freshFolder("models");
    const QString source = models + "/m.gguf";
    writeFile(source, patterned(3 * 1024 * 1024));
    // The second part cannot take its name: part 1, already in place, goes again.
    ASSERT_TRUE(QDir(models).mkdir("m.gguf.part2"));
    EXPECT_THROW(splitWeightFile(source, 3, models), std::runtime_error);
    EXPECT_EQ(QDir(models).entryList(QDir::Files), QStringList{"m.gguf"});
    // The directory is cleared away so that the next split can fail only because of the size
    // limit.
    ASSERT_TRUE(QDir(models).rmdir("m.gguf.part2"));
    {
        // A full disk: the part being written is not left behind half made.
        test::FileSizeLimit limit(1024 * 1024);
        EXPECT_THROW(splitWeightFile(source, 2, models), std::runtime_error);
    }
    EXPECT_EQ(QDir(models).entryList(QDir::Files), QStringList{"m.gguf"});
}

TEST(ModelsRulesTest, SizesNamesAndCounts) {
    using namespace modelsRules;
    EXPECT_EQ(sizeText(0), "大小未知");
    // sizeText has no unit below MB, so 1536 bytes round to 0.0; sizeTextAuto goes down to KB for
    // the same size.
    EXPECT_EQ(sizeText(1536), "0.0 MB");
    EXPECT_EQ(sizeText(1572864), "1.5 MB");
    EXPECT_EQ(sizeText(1610612736), "1.50 GB");
    EXPECT_EQ(sizeTextAuto(1536), "1.5 KB");
    EXPECT_EQ(sizeTextAuto(1048576), "1.0 MB");
    EXPECT_EQ(sizeTextAuto(1073741824), "1.00 GB");
    // A fraction is cut off, not rounded, and a size given as text counts as unknown, 0.
    EXPECT_EQ(sizeOf(Json{{"size", 12.9}}), 12);
    EXPECT_EQ(sizeOf(Json{{"size", "12"}}), 0);
    EXPECT_EQ(renamePrefill("a.gguf"), "a");
    // The prefill drops the suffix only in lower case, while renameTarget accepts it in either
    // case and adds no second one.
    EXPECT_EQ(renamePrefill("a.GGUF"), "a.GGUF");
    EXPECT_EQ(renameTarget("b", false), "b.gguf");
    EXPECT_EQ(renameTarget("B.GGUF", false), "B.GGUF");
    // The flag marks a knowledge pack, whose file ends in .json instead of .gguf.
    EXPECT_EQ(renameTarget("p", true), "p.json");
    // Spaces around the number are ignored; a value outside 2 to 10, or one that is no number,
    // gives no count.
    EXPECT_EQ(splitCount(" 2 "), 2);
    EXPECT_EQ(splitCount("10"), 10);
    EXPECT_FALSE(splitCount("1"));
    EXPECT_FALSE(splitCount("11"));
    EXPECT_FALSE(splitCount("四"));
}

TEST(ModelsRulesTest, JudgesOnlyTheLocalModelsAnswers) {
    using namespace modelsRules;
    const auto& q = benchQuestions();
    // A keyword may stand anywhere in the answer, and "text" is used where "reply" is absent. An
    // engine other than the local one makes the row a failure, whose reason is the first line of
    // the reply or, without a reply, the engine's name. A reply with neither leaves the reason
    // empty.
    const struct {
        int question;
        Json reply;
        std::optional<QString> failure;
        const char* answer;
        const char* mark;
    } cases[] = {
        {1, Json{{"engine", "llama.cpp (tiny)"}, {"reply", "答案是 96。"}}, {}, "答案是 96。", "✓ 命中"},
        {0, Json{{"engine", "llama.cpp"}, {"reply", "上海"}}, {}, "上海", "✗ 未命中"},
        {3, Json{{"engine", "llama.cpp"}, {"text", "写代码"}}, {}, "写代码", "✓ 命中"},
        {0, Json{{"engine", "local-inference-failed"}, {"reply", "模型加载失败\n详情"}}, {}, "推理失败：模型加载失败",
         "✗ 失败"},
        {0, Json{{"engine", "remote"}}, {}, "推理失败：remote", "✗ 失败"},
        {0, Json{{"ok", false}, {"error", "x"}}, {}, "推理失败：", "✗ 失败"},
        {0, Json(), QStringLiteral("chat 请求超时（timeout 600 s）"), "推理失败：chat 请求超时（timeout 600 s）", "✗ 失败"},
    };
    for (const auto& c : cases) {
        // The failure is set when the request itself failed; its text then becomes the reason, as
        // the null reply has none.
        const BenchRow row = judge(q[c.question], c.reply, c.failure);
        EXPECT_EQ(row.answer, c.answer);
        EXPECT_EQ(row.mark, c.mark);
    }
    // Each of the five questions is worth 20 points.
    EXPECT_EQ(scoreLine(4), "得分：4 / 5（80 分）");
    EXPECT_EQ(scoreLine(0), "得分：0 / 5（0 分）");
}

TEST(ModelsRulesTest, PackStatistics) {
    Json topics = Json::array();
    for (int i = 0; i < 7; ++i)
        topics.push_back(Json{{"keyword", "k" + std::to_string(i)}, {"count", i}});
    // A topic that is not an object still counts among the seven, but is listed as ?(0).
    topics[1] = "odd";
    const QString full = modelsRules::packStats(Json{{"generated_at", "2025-03-08"},
                                                     {"topics", topics},
                                                     {"corpus_stats",
                                                      {{"qa_pairs_extracted", 4},
                                                       {"paired_turns", 5},
                                                       {"turn_records", 10},
                                                       {"time_range", {{"from", "a"}, {"to", "b"}}}}},
                                                     {"preferences", {{"summary", "简短"}}}});
    // Only the first five topics are listed, in their given order and not sorted by count. The
    // pack has no token estimate, so that line shows 0.
    EXPECT_EQ(full,
              "类型：知识蒸馏包（统计抽取，非神经网络权重）\n生成时间：2025-03-08\n话题簇：7 个\n"
              "高频话题：k0(0) · ?(0) · k2(2) · k3(3) · k4(4)\n问答对：4 条\n蒸馏语料：5 轮 （对话记录 10 条）\n"
              "token 估算：0\n语料时间：a ~ b\n偏好摘要：简短");
    // With an empty pack the date is unknown and the counts are 0, while the lines on topics,
    // corpus and preferences are left out altogether.
    EXPECT_EQ(modelsRules::packStats(Json::object()),
              "类型：知识蒸馏包（统计抽取，非神经网络权重）\n生成时间：未知\n话题簇：0 个\n问答对：0 条");
}

}  // namespace
