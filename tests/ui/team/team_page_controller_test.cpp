/*
 * Checks the two team controllers against scripted answers: TeamPageController, which lists and
 * creates spaces, and TeamSpaceController, which shows one space as seen by the acting member.
 * Most tests load first, then act, and compare the recorded request strings, the toasts or the
 * texts made from the answers. A space load sends three requests (members, files, audit), and the
 * call indexes and counts used in the tests follow from that. The scripts keep no real state: an
 * accepted add or remove does not alter the member list they return.
 */
#include "ui/team/team_page_controller.h"

#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

// The second member has no role, and the space page has to treat that as viewer.
const Json kSpace = {{"id", "ts-1"}, {"name", "研发"}, {"description", "周报"},
                     {"members", Json::array({{{"name", "我"}, {"role", "owner"}}, {{"name", "小王"}}})}};

TEST(TeamPageTest, ListsSpacesAndCreatesOneOwnedByMe) {
    // The handler captures this by reference, so assigning a new value changes the answer to the
    // next create.
    Json createReply = Json{{"ok", true}};
    ScriptedRequests backend([&](const QString&, const Json& payload) {
        if (actionOf(payload) == "create")
            return createReply;
        // Two malformed entries are mixed in: a space whose `members` is a string counts as having
        // 0 members, and the bare number is left out, so the title says 2.
        return Json{{"ok", true}, {"spaces", Json::array({kSpace, {{"id", "ts-2"}, {"name", "空"}, {"members", "x"}}, Json(1)})}};
    });
    TeamPageController page(backend.request());
    QSignalSpy toasts(&page, &TeamPageController::toast);
    EXPECT_TRUE(page.loading());
    run(page.loadNow());
    EXPECT_EQ(page.groupTitle(), "团队空间（2）");
    EXPECT_EQ(page.spaces()[0].toMap()["subtitle"].toString(), "2 名成员 · 周报");
    // With no description the separator is left out too.
    EXPECT_EQ(page.spaces()[1].toMap()["subtitle"].toString(), "0 名成员");
    run(page.createNow(" 设计 ", " "));
    // Index 0 is the first list, so the create is at 1. The name is trimmed, and a description of
    // one blank is sent as an empty string.
    EXPECT_EQ(backend.calls[1], R"(team_space {"action":"create","name":"设计","description":"","actor":"我"})");
    EXPECT_EQ(backend.calls.last(), R"(team_space {"action":"list"})");
    createReply = Json{{"ok", false}, {"error", "团队空间名称不能为空"}};
    run(page.createNow("", ""));
    EXPECT_EQ(toasts.last()[0].toString(), "团队空间名称不能为空");
    // A string instead of an object has no `ok` or `error` to read, so the general format message
    // is expected.
    createReply = Json("x");
    run(page.createNow("a", ""));
    EXPECT_EQ(toasts.last()[0].toString(), "后端返回格式异常");
}

// Three loads on one page: a good one, a refused one and one that throws. Both failures get the
// same "读取失败：" prefix, and the space from the first load has to survive them.
TEST(TeamPageTest, ARefusedOrFailedListIsToldAndKeepsTheSpaces) {
    Json reply = Json{{"ok", true}, {"spaces", Json::array({kSpace})}};
    bool raise = false;
    ScriptedRequests backend([&](const QString&, const Json&) {
        if (raise)
            throw std::runtime_error("后端未连接");
        return reply;
    });
    TeamPageController page(backend.request());
    QSignalSpy toasts(&page, &TeamPageController::toast);
    run(page.loadNow());
    reply = Json{{"ok", false}, {"error", "读不了"}};
    run(page.loadNow());
    EXPECT_EQ(toasts.last()[0].toString(), "读取失败：读不了");
    raise = true;
    run(page.loadNow());
    EXPECT_EQ(toasts.last()[0].toString(), "读取失败：后端未连接");
    EXPECT_EQ(page.spaces().size(), 1);
    EXPECT_FALSE(page.loading());
}

// The space "研发" as the backend keeps it: `members` and the answers by action.
struct ScriptedSpace {
    // A copy for each instance, so a test can replace the members without touching kSpace.
    Json members = kSpace["members"];
    // The key is action followed by op, such as "members" + "add" = "membersadd". Actions without
    // an op use their name alone, such as "write".
    std::map<std::string, Json> answers;
    ScriptedRequests requests{[this](const QString&, const Json& payload) {
        const std::string action = actionOf(payload);
        const std::string op = payload.value("op", "");
        if (answers.count(action + op))
            return answers[action + op];
        // Only the list op returns members; add and remove fall through to the plain success at
        // the end.
        if (action == "members" && op == "list")
            return Json{{"ok", true}, {"members", members}};
        if (action == "files")
            return Json{{"ok", true}, {"files", Json::array({{{"path", "docs/plan.md"}, {"size", 12}}})}};
        // The first entry has a detail and a fractional time, the second an empty detail, which
        // must leave no trailing separator in its text.
        if (action == "audit")
            return Json{{"ok", true}, {"audit", Json::array({{{"ok", false}, {"actor", "小王"}, {"action", "write"}, {"target", "a.md"},
                                                              {"detail", "当前角色（viewer）无写权限"}, {"ts", "2026-05-01T09:30:12.5"}},
                                                             {{"ok", true}, {"actor", "我"}, {"action", "create"}, {"target", "研发"},
                                                              {"detail", ""}, {"ts", "2026-05-01T09:00:00"}}})}};
        if (action == "read")
            return Json{{"ok", true}, {"text", "<b>计划</b>"}};
        return Json{{"ok", true}};
    }};
};

TEST(TeamSpaceTest, ShowsMembersFilesAndAuditForTheActingMember) {
    ScriptedSpace backend;
    TeamSpaceController space(kSpace, backend.requests.request());
    run(space.loadNow());
    EXPECT_EQ(backend.requests.calls[0], R"(team_space {"action":"members","id":"ts-1","actor":"我","op":"list"})");
    EXPECT_EQ(backend.requests.calls[1], R"(team_space {"action":"files","id":"ts-1","actor":"我"})");
    EXPECT_EQ(space.title(), "研发");
    EXPECT_EQ(space.actorRole(), "当前：owner");
    EXPECT_EQ(space.actorChoices(), (QStringList{"我 · owner", "小王 · viewer"}));
    EXPECT_EQ(space.actorIndex(), 0);
    const QVariantList members = space.members();
    // The acting member's own row offers no removal, while the other row does.
    EXPECT_FALSE(members[0].toMap()["canRemove"].toBool());
    EXPECT_TRUE(members[1].toMap()["canRemove"].toBool());
    // The missing role resolves to viewer, which is at index 3 of the role choices.
    EXPECT_EQ(members[1].toMap()["roleIndex"].toInt(), 3);
    EXPECT_EQ(space.files()[0].toMap()["size"].toString(), "12 B");
    EXPECT_EQ(space.auditTitle(), "审计日志（最近 2 条）");
    EXPECT_EQ(space.audit()[0].toMap()["text"].toString(), "小王 · write · a.md · 当前角色（viewer）无写权限");
    EXPECT_EQ(space.audit()[0].toMap()["time"].toString(), "2026-05-01 09:30:12");
    EXPECT_EQ(space.audit()[1].toMap()["text"].toString(), "我 · create · 研发");

    space.chooseActor(1);
    // Choosing an actor loads the space again: three requests from the first load and three more
    // make six, so the first request sent as the new actor is at index 3.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return backend.requests.calls.size() == 6; }));
    EXPECT_EQ(space.actor(), "小王");
    EXPECT_TRUE(backend.requests.calls[3].contains(R"("actor":"小王")"));
    EXPECT_EQ(space.actorRole(), "当前：viewer");

    // An acting member who is no member any more acts as the first member.
    backend.members = Json::array({{{"name", "老李"}, {"role", "editor"}}});
    // "小王" is still acting but is no longer in the list, so the load has to fall back to its first
    // entry.
    run(space.loadNow());
    EXPECT_EQ(space.actor(), "老李");
}

TEST(TeamSpaceTest, MemberChangesReloadAndTellTheSpacesList) {
    ScriptedSpace backend;
    TeamSpaceController space(kSpace, backend.requests.request());
    QSignalSpy told(&space, &TeamSpaceController::membersChanged);
    run(space.loadNow());
    // The role arrives as the choice's display text; only "editor" is sent, and the name is
    // trimmed.
    space.addMember(" 李 ", "editor · 读写");
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return told.count() == 1; }));
    EXPECT_EQ(backend.requests.calls[3],
              R"(team_space {"action":"members","id":"ts-1","actor":"我","op":"add","name":"李","role":"editor"})");
    space.chooseActor(1);
    // Ten calls: 3 for the load, 1 for the add, 3 for the reload after it and 3 for the change of
    // actor. Waiting for all of them keeps the removal from starting during a reload.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return space.actor() == "小王" && backend.requests.calls.size() == 10; }));
    run(space.removeMemberNow("小王"));
    // The scripted list still contains "小王", so the switch back has to come from removing the
    // acting member, not from a missing entry in the list.
    EXPECT_EQ(space.actor(), "我");
    EXPECT_EQ(told.count(), 2);
    run(space.setRoleNow("小王", "editor"));
    EXPECT_EQ(told.count(), 2);  // a role change does not change the counts
}

TEST(TeamSpaceTest, EveryRefusalAndFailureIsTold) {
    const struct {
        const char* name;
        // Picks the one request that gets the case's answer. "files" in the last case lets the
        // member list succeed and fails the load at its second request.
        const char* key;  // action + op
        Json answer;      // null: it raises
        std::function<void(TeamSpaceController&)> act;
        QString toast;
    } cases[] = {
        {"add", "membersadd", Json{{"ok", false}, {"error", "只有 owner 可管理成员"}}, [](auto& s) { run(s.addMemberNow("a", "viewer")); },
         "只有 owner 可管理成员"},
        {"remove", "membersremove", Json{{"ok", false}}, [](auto& s) { run(s.removeMemberNow("小王")); }, "移除失败"},
        {"role", "set_role", Json{{"ok", false}}, [](auto& s) { run(s.setRoleNow("小王", "owner")); }, "调整失败"},
        {"write", "write", Json{{"ok", false}, {"error", "路径越界，已拒绝"}}, [](auto& s) { run(s.writeFileNow("../x", "")); },
         "路径越界，已拒绝"},
        {"writeRaised", "write", Json(), [](auto& s) { run(s.writeFileNow("a", "")); }, "写入失败：后端未连接"},
        {"read", "read", Json{{"ok", false}}, [](auto& s) { run(s.openFileNow("a")); }, "读取失败"},
        {"readNotAMap", "read", Json::array(), [](auto& s) { run(s.openFileNow("a")); }, "后端返回格式异常"},
        {"delete", "delete_file", Json{{"ok", false}, {"error", "当前角色（viewer）无删除权限"}},
         [](auto& s) { run(s.deleteFileNow("a")); }, "当前角色（viewer）无删除权限"},
        {"listRefused", "memberslist", Json{{"ok", false}, {"error", "不是空间成员"}}, [](auto& s) { run(s.loadNow()); },
         "读取失败：不是空间成员"},
        {"listRaised", "files", Json(), [](auto& s) { run(s.loadNow()); }, "读取失败：后端未连接"},
    };
    for (const auto& c : cases) {
        ScriptedSpace backend;
        TeamSpaceController space(kSpace, backend.requests.request());
        // Loaded with the default answers first, so the failure hits a space that is already
        // filled.
        run(space.loadNow());
        if (c.answer.is_null()) {
            // The previous handler is captured by value because it is being replaced: calling it
            // through `backend.requests.answer` would call this lambda again without end. Requests
            // with another key still get their normal answers.
            backend.requests.answer = [base = backend.requests.answer, key = std::string(c.key)](const QString& t, const Json& p) {
                if (actionOf(p) + p.value("op", "") == key)
                    throw std::runtime_error("后端未连接");
                return base(t, p);
            };
        } else {
            backend.answers[c.key] = c.answer;
        }
        // Created after the first load, so a toast found here comes from the action.
        QSignalSpy toasts(&space, &TeamSpaceController::toast);
        c.act(space);
        ASSERT_FALSE(toasts.isEmpty()) << c.name;
        EXPECT_EQ(toasts.last()[0].toString(), c.toast) << c.name;
    }
}

TEST(TeamSpaceTest, AnOpenedFileComesAsPlainTextAndDeletingAFileAsksFirst) {
    ScriptedSpace backend;
    TeamSpaceController space(kSpace, backend.requests.request());
    QSignalSpy opened(&space, &TeamSpaceController::fileOpened);
    run(space.loadNow());
    space.openFile(0);
    // openFile takes a row index and returns before the answer is in, so the test waits for the
    // signal.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened[0][0].toString(), "docs/plan.md");
    // The text is passed on with its tags unchanged; nothing is stripped or escaped on the way.
    EXPECT_EQ(opened[0][1].toString(), "<b>计划</b>");
    EXPECT_EQ(space.deleteFileDialog(0)["title"].toString(), "删除文件「docs/plan.md」？");
}

}  // namespace
