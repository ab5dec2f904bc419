/*
 * Checks how the workspace page judges, creates, selects and deletes workspaces, with a scripted
 * backend instead of a real one. Backend holds one replaceable answer per action, and Page joins
 * it to real in-memory stores, the controller and a spy on the toasts. Most tests run a table of
 * cases: each case builds a new Page, replaces an answer, loads, calls one action and waits for a
 * number of toasts. They then compare the messages, the stored settings and the policy requests
 * that went out. Answers and stores must be prepared before loaded(), because the page reads them
 * then.
 */
#include "ui/workspace/workspace_page_controller.h"

#include <QDir>
#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::spinUntil;

namespace {

// This path is only text in the backend's answers; the tests never create it. A workspace below it
// is therefore judged by what the backend says and not by the local disk.
const QString kSandbox = "/data/pavlune_harness/sandbox";
const QString kCreated = kSandbox + "/workspace";

// The backend as the page sees it: "device_file" and the policy, each answer replaceable.
struct Backend {
    std::function<Json()> status = [] { return Json{{"ok", true}, {"data", {{"roots", Json::array({u8(kSandbox)})}}}}; };
    std::function<Json()> list = [] { return Json{{"ok", true}, {"data", {{"entries", Json::array()}}}}; };
    std::function<Json()> mkdir = [] { return Json{{"ok", true}, {"data", {{"path", u8(kCreated)}}}}; };
    std::function<Json()> remove = [] { return Json{{"ok", true}}; };
    std::function<Json()> policy = [] { return Json{{"ok", true}}; };
    // The handler keeps a pointer to this struct, so a Backend must stay where it was built. The
    // topic is looked at first: an "rpc" call is answered as policy whatever its action, and an
    // action not named here ends in remove().
    test::ScriptedRequests requests{[this](const QString& topic, const Json& payload) {
        const std::string action = actionOf(payload);
        if (topic == "rpc")
            return policy();
        if (action == "status")
            return status();
        if (action == "list")
            return list();
        if (action == "mkdir")
            return mkdir();
        return remove();
    }};
};

// The backend answers but says no, in contrast to raises(), where no answer comes at all. The page
// words the two differently in several places.
Json refused(const char* error) {
    return Json{{"ok", false}, {"error", error}};
}

// The Json return type only makes it fit the answer fields of Backend; it leaves by the exception
// each time.
Json raises() {
    throw TimeoutError("device_file 请求超时（timeout 45 s）");
}

// The order of the members matters: the controller is built from the stores and the backend above
// it, and the spy attaches right after, before a test can cause a toast.
struct Page {
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    PersonaStore store{secrets};
    std::shared_ptr<SshWorkspace> ssh = std::make_shared<SshWorkspace>(secrets, QDir::tempPath() + "/unused_known_hosts");
    Backend backend;
    WorkspacePageController controller{store, ssh, secrets, backend.requests.request()};
    QSignalSpy toasts{&controller, &WorkspacePageController::toast};

    // A failed ASSERT_TRUE leaves only this helper; the calling test goes on with its own checks.
    void loaded() {
        controller.load();
        ASSERT_TRUE(spinUntil([&] { return !controller.loading(); }));
    }
    // Takes the total since the page was built, not the number of new toasts: after settled(1) the
    // next action is awaited with settled(2).
    void settled(int toastCount) { ASSERT_TRUE(spinUntil([&] { return toasts.size() == toastCount; })); }
    // Needs at least one toast, so settled() has to come first.
    QString lastToast() const { return toasts.last()[0].toString(); }
    bool lastToastIsError() const { return toasts.last()[1].toBool(); }
    // Lists the environments sent to the backend, in order. A recorded call is the topic, a blank
    // and the payload, so the 4 characters of "rpc " are cut off and the rest is parsed as JSON.
    QStringList policies() const {
        QStringList sent;
        for (const QString& call : backend.requests.calls)
            if (call.startsWith("rpc "))
                sent << QString::fromStdString(parseJson(call.mid(4).toUtf8())["environment"].get<std::string>());
        return sent;
    }
};

TEST(WorkspacePage, LoadJudgesTheLocalWorkspace) {
    // A folder that really exists outside the sandbox path. External workspaces are told apart by
    // the disk: this one is "external" and its "gone" child is "missing".
    const QString outside = test::freshFolder("outside");
    const struct {
        const char* name;
        QString root;
        std::function<Json()> list;
        QString status;
        QString tag;
    } cases[] = {
        {"none", "", {}, "none", "未知"},
        {"inside", kCreated, {}, "ready", "就绪"},
        {"theSandboxItself", kSandbox, {}, "ready", "就绪"},
        {"listRefused", kCreated, [] { return refused("目录不存在：workspace"); }, "missing", "未初始化"},
        {"listFails", kCreated, raises, "missing", "未初始化"},
        {"externalFolder", outside, {}, "external", "外部路径"},
        {"externalMissing", outside + "/gone", {}, "missing", "未初始化"},
    };
    for (const auto& c : cases) {
        Page page;
        // An empty function in the table means that the default answer stays.
        if (c.list)
            page.backend.list = c.list;
        // An invalid QVariant stands for no root at all, which gives "none" and not "missing".
        page.store.setWorkspaceRoot(c.root.isEmpty() ? QVariant() : QVariant(c.root));
        page.loaded();
        // Even a list request that throws is no failure of the page; it only makes the workspace
        // "missing".
        EXPECT_EQ(page.controller.error(), "") << c.name;
        EXPECT_EQ(page.controller.localStatus(), c.status) << c.name;
        EXPECT_EQ(page.controller.statusText(), c.tag) << c.name;
    }
}

TEST(WorkspacePage, LoadFailuresReplaceTheCards) {
    const struct {
        const char* name;
        std::function<Json()> status;
        QString alias;
        QString error;
        QString sandboxRoot;
    } cases[] = {
        {"statusFails", raises, "", "后端未就绪：device_file 请求超时（timeout 45 s）", ""},
        {"aliasNotAnObject", {}, "[1, 2]", "后端未就绪：工作区别名记录不是 JSON 对象", kSandbox},
        {"statusNotAMap", [] { return Json::array(); }, "", "", ""},
    };
    // The failures strike at different stages. If the status request throws, no sandbox root is
    // known; a bad alias record still leaves the root in place. A status that is no map gives
    // neither an error nor a root.
    for (const auto& c : cases) {
        Page page;
        if (c.status)
            page.backend.status = c.status;
        if (!c.alias.isEmpty())
            test::run(page.secrets->write(WorkspacePageController::kAliasKey, c.alias));
        page.loaded();
        EXPECT_EQ(page.controller.error(), c.error) << c.name;
        EXPECT_EQ(page.controller.sandboxRoot(), c.sandboxRoot) << c.name;
    }
}

TEST(WorkspacePage, CreatingTheLocalWorkspaceSetsItCurrentEverywhere) {
    Page page;
    page.loaded();
    page.controller.createLocal();
    page.settled(1);
    EXPECT_EQ(page.lastToast(), "本地工作区已创建：" + kCreated);
    EXPECT_FALSE(page.lastToastIsError());
    // Creation has three effects besides the toast: the root is stored, the environment is
    // switched, and the backend is told once.
    EXPECT_EQ(page.store.workspaceRoot().value_or(""), kCreated);
    EXPECT_EQ(page.store.sandboxEnvironment(), "工作区沙箱");
    EXPECT_EQ(page.policies(), (QStringList{"工作区沙箱"}));
    EXPECT_EQ(page.controller.localName(), "本地工作区");
    EXPECT_EQ(page.controller.localStatus(), "ready");
    // The alias record is a JSON object that maps the workspace's path to its name, so a name
    // belongs to one path.
    EXPECT_EQ(test::run(page.secrets->read(WorkspacePageController::kAliasKey)).value_or(""),
              QString(R"({")" + kCreated + R"(":"本地工作区"})"));

    // Renamed, then created again: the name goes back to "本地工作区".
    page.controller.rename("  项目 A ");
    EXPECT_EQ(page.controller.localName(), "项目 A");
    // A name of blanks is ignored and the earlier one stays.
    page.controller.rename("   ");
    EXPECT_EQ(page.controller.localName(), "项目 A");
    page.controller.createLocal();
    page.settled(2);
    EXPECT_EQ(page.controller.localName(), "本地工作区");
}

TEST(WorkspacePage, CreationFailuresAreToldAndAPolicyRefusalIsNoSuccess) {
    const struct {
        const char* name;
        std::function<Json()> mkdir;
        std::function<Json()> policy;
        QString toast;
        bool rootSet;
    } cases[] = {
        {"refused", [] { return refused("磁盘已满"); }, {}, "创建失败：磁盘已满", false},
        {"refusedWithoutError", [] { return Json{{"ok", false}}; }, {}, "创建失败：未知错误", false},
        {"notAMap", [] { return Json("x"); }, {}, "创建失败：后端返回了非预期结构", false},
        {"fails", raises, {}, "创建失败：device_file 请求超时（timeout 45 s）", false},
        {"policyRefused", {}, [] { return refused("策略文件不可写"); },
         "本地工作区已创建：" + kCreated + "（沙箱策略未同步：策略文件不可写）", true},
    };
    for (const auto& c : cases) {
        Page page;
        if (c.mkdir)
            page.backend.mkdir = c.mkdir;
        if (c.policy)
            page.backend.policy = c.policy;
        page.loaded();
        page.controller.createLocal();
        page.settled(1);
        EXPECT_EQ(page.lastToast(), c.toast) << c.name;
        EXPECT_TRUE(page.lastToastIsError()) << c.name;
        // If the folder could not be made, no root is stored. If only the policy was refused, the
        // folder exists and the root stays set, but the toast is still marked as an error.
        EXPECT_EQ(page.store.workspaceRoot().has_value(), c.rootSet) << c.name;
    }
}

TEST(WorkspacePage, MakingAWorkspaceCurrentTellsWhetherTheBackendTookIt) {
    const struct {
        const char* name;
        bool ssh;
        std::function<Json()> policy;
        QString toast;
        bool error;
    } cases[] = {
        {"local", false, {}, "已设为当前工作区", false},
        {"localFails", false, raises, "已设为当前工作区（沙箱策略未同步：后端未就绪）", true},
        {"localRefused", false, [] { return refused("不支持的环境"); }, "已设为当前工作区（沙箱策略未同步：不支持的环境）", true},
        {"ssh", true, {}, "已将远端设为当前工作区（仅浏览与展示，Agent 写文件仍走本地）", false},
        {"sshFails", true, raises, "已切换（沙箱策略未同步：后端未就绪）", true},
        {"sshNotAMap", true, [] { return Json(3); }, "已切换（沙箱策略未同步：后端返回了非预期结构）", true},
    };
    for (const auto& c : cases) {
        Page page;
        page.backend.policy = c.policy ? c.policy : [] { return Json{{"ok", true}}; };
        page.loaded();
        // Both calls go through the same checks; they differ in the wording of the toast and in
        // the environment stored.
        c.ssh ? page.controller.setSshCurrent() : page.controller.setLocalCurrent();
        page.settled(1);
        // A request that throws is reported with the general "后端未就绪", a refusal with the backend's
        // own text, and an answer that is no map with a message about its structure.
        EXPECT_EQ(page.lastToast(), c.toast) << c.name;
        EXPECT_EQ(page.lastToastIsError(), c.error) << c.name;
        // The choice is stored even when the backend did not take it over. Only the toast tells
        // that the two differ.
        EXPECT_EQ(page.store.sandboxEnvironment(), c.ssh ? "远端沙箱（SSH）" : "工作区沙箱") << c.name;
        EXPECT_EQ(page.controller.sshCurrent(), c.ssh) << c.name;
    }
}

TEST(WorkspacePage, DeletingTheLocalWorkspaceAlsoResetsTheBackendsPolicy) {
    const struct {
        const char* name;
        QString root;
        QString environment;
        std::function<Json()> remove;
        std::function<Json()> policy;
        QStringList toasts;
        QStringList policies;
        bool deleteSent;
    } cases[] = {
        {"insideCurrent", kCreated, "工作区沙箱", {}, {}, {"已清除工作区记录及沙箱内目录"}, {"内置沙箱"}, true},
        {"insideAlreadyBuiltin", kCreated, "内置沙箱", {}, {}, {"已清除工作区记录及沙箱内目录"}, {}, true},
        {"deleteRefused", kCreated, "工作区沙箱", [] { return refused("权限不足"); }, {},
         {"沙箱目录删除失败：权限不足（记录仍会清除）", "已清除工作区记录及沙箱内目录"}, {"内置沙箱"}, true},
        {"deleteFails", kCreated, "工作区沙箱", raises, {},
         {"沙箱目录删除失败：device_file 请求超时（timeout 45 s）（记录仍会清除）", "已清除工作区记录及沙箱内目录"},
         {"内置沙箱"}, true},
        {"policyRefused", kCreated, "工作区沙箱", {}, [] { return refused("策略文件不可写"); },
         {"沙箱策略未同步（仍在使用原工作区）：策略文件不可写", "已清除工作区记录及沙箱内目录"}, {"内置沙箱"}, true},
        {"theSandboxItself", kSandbox, "工作区沙箱", {}, {}, {"已清除工作区记录（外部目录未动）"}, {"内置沙箱"}, false},
        {"whileSshIsCurrent", kCreated, "远端沙箱（SSH）", {}, {}, {"已清除工作区记录及沙箱内目录"}, {"内置沙箱"}, true},
    };
    // Two cases leave out a request. With "内置沙箱" already set no policy is sent, and a root equal
    // to the sandbox itself must not be deleted, as that would empty the whole sandbox. A failed
    // deletion or policy does not keep the record from being cleared.
    for (const auto& c : cases) {
        Page page;
        if (c.remove)
            page.backend.remove = c.remove;
        if (c.policy)
            page.backend.policy = c.policy;
        page.store.setWorkspaceRoot(c.root);
        page.store.setSandboxEnvironment(c.environment);
        page.loaded();
        // Gives the path an alias, so the last check of the case has an entry whose removal it can
        // see.
        page.controller.rename("旧名");
        page.controller.deleteLocal();
        page.settled(static_cast<int>(c.toasts.size()));
        QStringList shown;
        for (const auto& t : page.toasts)
            shown << t[0].toString();
        // Compares all toasts in order: a problem is told first and the closing message follows
        // it.
        EXPECT_EQ(shown, c.toasts) << c.name;
        EXPECT_EQ(page.policies(), c.policies) << c.name;
        // Finds the deletions by their raw JSON text, which works because the recorded payloads
        // have no blanks between key and value.
        EXPECT_EQ(page.backend.requests.calls.filter(R"("action":"delete")").size(), c.deleteSent ? 1 : 0) << c.name;
        EXPECT_FALSE(page.store.workspaceRoot().has_value()) << c.name;
        EXPECT_EQ(page.store.sandboxEnvironment(), "内置沙箱") << c.name;
        EXPECT_EQ(page.controller.localStatus(), "none") << c.name;
        EXPECT_FALSE(page.controller.aliases().contains(u8(c.root))) << c.name;
    }
}

TEST(WorkspacePage, DeleteConfirmationNamesWhatGoes) {
    Page page;
    page.store.setWorkspaceRoot(kCreated);
    page.loaded();
    QStringList d = page.controller.deleteLocalDialog();
    ASSERT_EQ(d.size(), 2);
    EXPECT_EQ(d[0], "删除工作区记录？");
    EXPECT_EQ(d[1], "将清空本条工作区记录，并删除 App 沙箱内的目录「workspace」。\n不会删除 App 私有目录之外的任何内容。");
    // The dialog is asked again without a new load, so its text must follow the root in the store
    // at that moment.
    page.store.setWorkspaceRoot("/srv/own");
    d = page.controller.deleteLocalDialog();
    EXPECT_EQ(d.value(1), "将清空本条工作区记录。\n「/srv/own」在 App 沙箱之外，不会被删除，磁盘内容原样保留。");
    page.store.setWorkspaceRoot(QVariant());
    // Without a root there is nothing to delete, and the empty list tells the caller that no
    // question is needed.
    EXPECT_TRUE(page.controller.deleteLocalDialog().isEmpty());
}

TEST(WorkspacePage, DeletingTheCurrentSshWorkspaceResetsThePolicy) {
    // Runs once with SSH as the current environment and once with the local workspace, since only
    // the first needs the policy reset.
    for (bool current : {true, false}) {
        Page page;
        SshWorkspaceConfig saved;
        saved.host = "10.0.0.2";
        saved.user = "deploy";
        saved.secret = "pw";
        saved.verifiedAt = "2026-01-02T03:04:05";
        saved.remoteInfo = "Linux box";
        // Saved before loaded(), because the page learns of the SSH workspace while loading.
        test::run(page.ssh->save(saved));
        page.store.setSandboxEnvironment(current ? "远端沙箱（SSH）" : "工作区沙箱");
        page.loaded();
        ASSERT_TRUE(page.controller.hasSsh());
        // Port and method were not set above, so 22 and the password method are defaults. The time
        // is cut to the minute, and the secret does not appear in the line.
        EXPECT_EQ(page.controller.sshLine(), "deploy@10.0.0.2:22 · 密码认证 · 验证于 2026-01-02 03:04");
        EXPECT_EQ(page.controller.sshRemoteInfo(), "Linux box");
        page.controller.deleteSsh();
        page.settled(1);
        EXPECT_EQ(page.lastToast(), "SSH 配置已清除");
        EXPECT_FALSE(page.controller.hasSsh());
        EXPECT_FALSE(test::run(page.ssh->load()).has_value());
        // Removing an SSH workspace that is not current sends nothing to the backend and leaves
        // the chosen environment alone.
        EXPECT_EQ(page.policies(), current ? QStringList{"内置沙箱"} : QStringList{});
        EXPECT_EQ(page.store.sandboxEnvironment(), current ? "内置沙箱" : "工作区沙箱");
    }
}

}  // namespace
