/*
 * Drives SnapshotPageController against scripted answers, so its row texts, dialogs, toasts and
 * request order are checked without a backend. Each test builds a ScriptedSnapshots, gives its
 * request function to a page and loads the list once before acting on it. Answers can be swapped
 * between calls, because the script looks them up for each request. The recorded calls then show
 * which actions were sent and whether the list was read again.
 */
#include "ui/snapshot/snapshot_page_controller.h"

#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

// Every optional field is set here, so the row shows all of its parts. The time has a fraction,
// which the page cuts off.
const Json kFull = {{"id", "snap-2"}, {"label", "发布前"}, {"created_at", "2024-05-01T12:30:00.123"}, {"file_count", 12},
                    {"total_bytes", 1048576}, {"include_workspace", true}, {"truncated", true}};
// Without label, counts or flags the page has to fall back: the label becomes "快照" and the sizes
// read as zero.
const Json kBare = {{"id", "snap-1"}, {"created_at", "2024-04-01T08:00:00"}};

// The request handler captures `this`, so an instance must stay where it was built; a copy would
// still read the flags and answers of the first one.
struct ScriptedSnapshots {
    std::map<std::string, Json> answers;
    bool raise = false;
    ScriptedRequests requests{[this](const QString&, const Json& payload) {
        const std::string action = actionOf(payload);
        // The list is spared, so the reload after a failed action still works and the action's own
        // toast stays the last one.
        if (raise && action != "list")
            throw std::runtime_error("snapshot 请求超时（timeout 45 s）");
        // A scripted answer wins over the defaults below, for the list as well.
        if (answers.count(action))
            return answers[action];
        // The third entry is not an object. The page has to drop it, which is why the tests expect
        // two rows from three entries.
        if (action == "list")
            return Json{{"ok", true}, {"snapshots", Json::array({kFull, kBare, Json("x")})}, {"root", "/data/pavlune_harness"}};
        return Json{{"ok", true}};
    }};
};

TEST(SnapshotPageTest, RowsAndSizes) {
    ScriptedSnapshots backend;
    SnapshotPageController page(backend.requests.request());
    // The page counts as loading from construction until the first list has been read.
    EXPECT_TRUE(page.loading());
    run(page.loadNow());
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(page.groupTitle(), "快照（2）");
    EXPECT_EQ(page.rootText(), "数据目录：/data/pavlune_harness");
    const QVariantList rows = page.snapshots();
    // The "T" becomes a space and ".123" is dropped; 1048576 bytes is 1024 × 1024, hence "1.0 MB".
    // The last two parts appear because both flags are true, and the bare row below has neither.
    EXPECT_EQ(rows[0].toMap()["subtitle"].toString(), "2024-05-01 12:30:00 · 12 个文件 · 1.0 MB · 含工作区 · 已截断");
    EXPECT_EQ(rows[1].toMap()["label"].toString(), "快照");
    EXPECT_EQ(rows[1].toMap()["subtitle"].toString(), "2024-04-01 08:00:00 · 0 个文件 · 0 B");
    EXPECT_EQ(page.restoreDialog(0)["body"].toString(),
              "将用「发布前」（2024-05-01 12:30:00）覆盖当前同名数据文件。\n恢复前会自动再做一份备份；SHA256 不匹配的文件会被拒绝覆盖。");
    // Row 1 has no label, so the dialog names it by the same fallback as the list.
    EXPECT_EQ(page.deleteDialog(1)["body"].toString(), "将删除本地快照目录「快照」，不可恢复。");
}

TEST(SnapshotPageTest, CreateRestoreAndDeleteTellTheirOutcome) {
    const struct {
        const char* name;
        const char* action;
        // Only Json() is null. Json::array() is a real answer of the wrong shape and tests the
        // format message instead.
        Json answer;  // null: the request raises
        std::function<void(SnapshotPageController&)> act;
        QString toast;
        bool error;
        // Cases that leave this out expect a final list request, even after a refused restore or
        // delete. In the sizes, 1536 bytes is 1.5 × 1024, so the toast says "1.5 KB", while 10
        // bytes stay "10 B".
        bool reloads = true;  // a refused create leaves the list as it was
    } cases[] = {
        {"created", "create", Json{{"ok", true}, {"snapshot", {{"file_count", 3}, {"total_bytes", 1536}}}},
         [](auto& p) { run(p.createNow("  ", false)); }, "已保存：3 个文件 / 1.5 KB", false},
        {"truncated", "create",
         Json{{"ok", true}, {"snapshot", {{"file_count", 3}, {"total_bytes", 10}}}, {"warning", "数据量超过上限，快照已截断；可在 manifest 中查看已备份文件。"}},
         [](auto& p) { run(p.createNow("x", true)); }, "已保存：3 个文件 / 10 B；数据量超过上限，快照已截断；可在 manifest 中查看已备份文件。", true},
        {"createRefused", "create", Json{{"ok", false}, {"error", "没有可备份的数据文件（harness 数据目录为空）"}},
         [](auto& p) { run(p.createNow("", false)); }, "没有可备份的数据文件（harness 数据目录为空）", true, false},
        {"createNoText", "create", Json{{"ok", false}}, [](auto& p) { run(p.createNow("", false)); }, "创建失败", true, false},
        {"createRaised", "create", Json(), [](auto& p) { run(p.createNow("", false)); },
         "创建失败：snapshot 请求超时（timeout 45 s）", true, false},
        {"restored", "restore", Json{{"ok", true}, {"restored", 12}}, [](auto& p) { run(p.restoreNow(kFull)); }, "已恢复 12 个文件", false},
        {"restorePartly", "restore",
         Json{{"ok", false}, {"restored", 2}, {"errors", Json::array({"a.json：SHA256 校验失败，拒绝覆盖", "b.json：快照文件缺失"})}},
         [](auto& p) { run(p.restoreNow(kFull)); }, "恢复失败：a.json：SHA256 校验失败，拒绝覆盖", true},
        {"restoreRefused", "restore", Json{{"ok", false}, {"error", "快照不存在：snap-2"}}, [](auto& p) { run(p.restoreNow(kFull)); },
         "快照不存在：snap-2", true},
        {"restoreNotAMap", "restore", Json::array(), [](auto& p) { run(p.restoreNow(kFull)); }, "后端返回格式异常", true},
        {"restoreRaised", "restore", Json(), [](auto& p) { run(p.restoreNow(kFull)); }, "恢复失败：snapshot 请求超时（timeout 45 s）", true},
        {"deleteRefused", "delete", Json{{"ok", false}, {"error", "快照不存在：snap-2"}}, [](auto& p) { run(p.removeNow(kFull)); },
         "快照不存在：snap-2", true},
        {"listRefused", "list", Json{{"ok", false}, {"error", "读不了"}}, [](auto& p) { run(p.loadNow()); }, "读取失败：读不了", true},
    };
    for (const auto& c : cases) {
        ScriptedSnapshots backend;
        SnapshotPageController page(backend.requests.request());
        // The first load runs on the default answers, so there are two rows to keep when the case
        // then makes the list fail.
        run(page.loadNow());
        if (c.answer.is_null())
            backend.raise = true;
        else
            backend.answers[c.action] = c.answer;
        // Attached after the first load, so only toasts caused by the action are counted.
        QSignalSpy toasts(&page, &SnapshotPageController::toast);
        c.act(page);
        ASSERT_FALSE(toasts.isEmpty()) << c.name;
        // Comparing the last toast also means that a successful reload must not put another
        // message after the outcome.
        EXPECT_EQ(toasts.last()[0].toString(), c.toast) << c.name;
        EXPECT_EQ(toasts.last()[1].toBool(), c.error) << c.name;
        EXPECT_FALSE(page.busy()) << c.name;
        EXPECT_EQ(page.snapshots().size(), 2) << c.name;  // a failed read keeps the list
        // After a refused or raised create the last call is the create itself, so the comparison
        // is false and matches `reloads`.
        EXPECT_EQ(backend.requests.calls.last() == R"(snapshot {"action":"list"})", c.reloads) << c.name;
    }
}

TEST(SnapshotPageTest, BusyKeepsASecondRequestFromStarting) {
    ScriptedSnapshots backend;
    SnapshotPageController page(backend.requests.request());
    run(page.loadNow());
    // Held answers keep the first create unfinished while the other three actions are tried.
    backend.requests.hold = true;
    page.create("a", false);
    EXPECT_TRUE(page.busy());
    page.create("b", false);
    page.restore(0);
    page.remove(0);
    backend.requests.release();
    // The three calls are the first list, create "a" and the list read after it. A second create,
    // a restore or a delete that got through would add to them.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return !page.busy() && backend.requests.calls.size() == 3; }));
    EXPECT_EQ(backend.requests.calls[1], R"(snapshot {"action":"create","label":"a","include_workspace":false})");
}

}  // namespace
