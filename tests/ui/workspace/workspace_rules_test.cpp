/*
 * Pins the text and path helpers of the workspace page with plain input and output pairs, without
 * a window or a backend. The cases sit mostly at the edges: unit boundaries, empty paths, the root
 * directory and missing times.
 */
#include "ui/workspace/workspace_rules.h"

#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::workspaceRules;

namespace {

TEST(WorkspaceRules, SizeText) {
    // The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so it reads 1024.0
    // KB, not 1.0 MB. GB carries two decimals, KB and MB one.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},        {1024, "1.0 KB"},           {1536, "1.5 KB"},
        {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(sizeText(n), text) << n;
}

TEST(WorkspaceRules, TimeText) {
    EXPECT_EQ(timeText(std::nullopt), "时间未知");
    // The 59 seconds are cut off, not rounded up to 03:05.
    const QDateTime local(QDate(2026, 1, 2), QTime(3, 4, 59));
    EXPECT_EQ(timeText(local), "2026-01-02 03:04");
    // A year below 1000 gets no leading zero.
    EXPECT_EQ(timeText(QDateTime(QDate(987, 11, 20), QTime(13, 5))), "987-11-20 13:05");
}

TEST(WorkspaceRules, ParentAndChildPaths) {
    // An empty path stays empty, while a bare name such as `home` goes up to `/`.
    const std::pair<const char*, const char*> parents[] = {
        {"", ""}, {"/", "/"}, {"/home/u", "/home"}, {"/home", "/"}, {"home/u", "home"}, {"home", "/"}};
    for (const auto& [path, parent] : parents)
        EXPECT_EQ(parentPath(path), parent) << path;
    EXPECT_EQ(joinPath("/", "etc"), "/etc");
    EXPECT_EQ(joinPath("/home/u", "docs"), "/home/u/docs");
    EXPECT_EQ(joinPath("", "x"), "/x");
}

TEST(WorkspaceRules, RelativePaths) {
    // An empty result means the path is the root itself, while `nullopt` means it lies outside. A
    // shared text prefix is not enough, as `/data/sandbox2` shows, and an empty root contains
    // nothing.
    const struct {
        const char* root;
        const char* path;
        std::optional<QString> relative;
    } cases[] = {
        {"/data/sandbox", "/data/sandbox", QString()},
        {"/data/sandbox", "/data/sandbox/workspace", QString("workspace")},
        {"/data/sandbox", "/data/sandbox/a/b", QString("a/b")},
        {"/data/sandbox", "/data/sandbox2/workspace", std::nullopt},
        {"/data/sandbox", "/elsewhere", std::nullopt},
        {"", "/data/sandbox/workspace", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeTo(c.root, c.path), c.relative) << c.path;
}

TEST(WorkspaceRules, NamesAndStamps) {
    EXPECT_EQ(displayName("/data/sandbox/workspace", ""), "workspace");
    EXPECT_EQ(displayName("/data/sandbox/workspace/", ""), "workspace");
    EXPECT_EQ(displayName("/data/sandbox/workspace", "项目"), "项目");
    // With no segment to take a name from, the path itself is returned.
    EXPECT_EQ(displayName("///", ""), "///");
    EXPECT_EQ(verifiedText("2026-01-02T03:04:05"), "2026-01-02 03:04");
    // A stamp without a time part comes back unchanged.
    EXPECT_EQ(verifiedText("2026-01-02"), "2026-01-02");
}

}  // namespace
