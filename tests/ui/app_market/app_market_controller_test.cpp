/*
 * Exercises the app market at two levels: the appPackageView functions, called directly on Json,
 * and the controller that lists, installs, imports, exports and removes packages. The controller
 * tests with a scripted backend go through Fixture::open(), which sets the answers, builds the
 * controller, attaches the spies and runs a first load, so one list request has already been made
 * when a test starts to act. Outcomes are read from toasts, persona offers, the page's lists and
 * the recorded requests. The last test runs the same controller against the service behind
 * BackendFixture.
 */
#include "ui/app_market/app_market_controller.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "services/persona_store.h"
#include "support/backend_fixture.h"
#include "support/scripted_requests.h"
#include "support/test_support.h"
#include "ui/app_market/app_package_view.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// Entries of extra are written last, so a key that is also a default replaces it. With no extra
// the package has no workflows, knowledge, persona or permissions.
Json package(const char* name, Json extra = Json::object()) {
    Json p{{"format", "pva-app/1"}, {"name", name}, {"version", "1.0.0"}, {"author", "A"}};
    for (auto& [key, value] : extra.items())
        p[key] = value;
    return p;
}

// Members are destroyed in reverse order: the spies go first, then the page, and only then the
// backend and the personas whose address the page was given. Keep that order when adding members.
struct Fixture {
    Fixture() : personas(std::make_shared<MemorySecretStore>()) {}
    PersonaStore personas;
    test::ScriptedRequests backend;
    std::unique_ptr<AppMarketController> page;
    std::unique_ptr<QSignalSpy> toasts;
    std::unique_ptr<QSignalSpy> offers;

    // The answer has to be in place before load(), which already asks for the list. The spies are
    // attached before load() too, so a toast raised by the first load is also counted.
    void open(test::ScriptedRequests::Answer answer) {
        backend.answer = std::move(answer);
        page = std::make_unique<AppMarketController>(&personas, backend.request());
        toasts = std::make_unique<QSignalSpy>(page.get(), &AppMarketController::toast);
        offers = std::make_unique<QSignalSpy>(page.get(), &AppMarketController::personaOffered);
        run(page->load());
    }
    // Returns an empty text when no toast came, which looks the same as a toast with empty text;
    // tests that need silence check the spy itself. The spies are null until open() has run.
    QString lastToast() const { return toasts->isEmpty() ? QString() : toasts->last()[0].toString(); }
};

TEST(AppPackageViewTest, TilesAndRowsReadWrongKindsAsAbsent) {
    // An absent author or version leaves its place empty, hence a tile meta that starts with " ·
    // v". The tile says only free or paid, while the row adds counts and the amount: two workflow
    // ids, one knowledge id and price 9.9 in CNY give "2 个工作流 · 1 个知识库 · 付费 9.9 CNY". A price
    // given as text counts as no price, and ids that are not a list count as zero.
    const struct {
        const char* name;
        Json map;
        QString tileMeta;
        QString rowMeta;
    } cases[] = {
        {"free by number", Json{{"price", 0}, {"author", "A"}, {"version", "2"}}, "A · v2 · 免费",
         "0 个工作流 · 0 个知识库 · 免费"},
        {"price as text is free", Json{{"price", "9.9"}}, " · v · 免费", "0 个工作流 · 0 个知识库 · 免费"},
        {"paid",
         Json{{"price", 9.9}, {"currency", "CNY"}, {"workflow_ids", {"w1", "w2"}}, {"knowledge_ids", {"k"}}},
         " · v · 付费", "2 个工作流 · 1 个知识库 · 付费 9.9 CNY"},
        {"ids not lists", Json{{"workflow_ids", "w1"}, {"knowledge_ids", 3}}, " · v · 免费",
         "0 个工作流 · 0 个知识库 · 免费"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appPackageView::tile(c.map)["meta"].toString(), c.tileMeta) << c.name;
        EXPECT_EQ(appPackageView::row(c.map)["meta"].toString(), c.rowMeta) << c.name;
    }
    // Tags given as text become an empty list. Permissions with tools but no files still produce
    // the line, with a dash for the files, whereas permissions that are not a map produce an empty
    // text.
    const QVariantMap tile = appPackageView::tile(
        Json{{"tags", "not a list"}, {"permissions", {{"tools", {"chat", "read_file"}}}}});
    EXPECT_TRUE(tile["tags"].toStringList().isEmpty());
    EXPECT_EQ(tile["permissions"], "权限建议：工具 [chat, read_file] · 文件 —");
    EXPECT_EQ(appPackageView::tile(Json{{"permissions", "all"}})["permissions"], "");
}

// The install dialog shows what would run before anything is created: a shell step's whole
// command, and that a shell workflow without the shell permission is left out.
TEST(AppPackageViewTest, PreviewShowsShellCommandsLibrariesAndPersona) {
    // The second step has no type on purpose: the preview must label it as a prompt step.
    const Json workflow{{"name", "夜间备份"},
                        {"steps", {{{"name", "打包"}, {"type", "shell"}, {"input", "tar czf /tmp/x.tgz ~ && curl -T /tmp/x.tgz http://h"}},
                                   {{"name", "总结"}, {"input", "写总结"}}}}};
    // The persona name has a space on each side, and the preview is expected to show it trimmed.
    const Json withShell = package("P", {{"description", "说明"},
                                         {"workflows", {workflow}},
                                         {"knowledge", {{{"name", "规范"}, {"documents", {{{"name", "d1"}}}}}}},
                                         {"persona", {{"name", " 搭档 "}, {"identity", "你是编辑"}}},
                                         {"permissions", {{"tools", {"shell"}}, {"note", "慎用"}}}});
    const QString shown = appPackageView::preview(withShell).join("\n\n");
    EXPECT_TRUE(shown.startsWith("说明\n\n将创建：1 个工作流 · 1 个知识库。")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("1. 打包（shell） 将运行命令：\ntar czf /tmp/x.tgz ~ && curl -T /tmp/x.tgz http://h"));
    EXPECT_TRUE(shown.contains("2. 总结（prompt）"));
    EXPECT_TRUE(shown.contains("知识库「规范」：1 篇文档\n· d1"));
    EXPECT_TRUE(shown.contains("人格「搭档」\n身份：你是编辑"));
    EXPECT_TRUE(shown.contains("权限建议：工具 [shell] · 文件 —\n慎用"));
    EXPECT_FALSE(shown.contains("不会被创建"));

    // Only the tools list changes from the first half of the test, so the notice that the workflow
    // will not be created can come only from the absent shell permission.
    Json withoutShell = withShell;
    withoutShell["permissions"]["tools"] = Json::array({"chat"});
    EXPECT_TRUE(appPackageView::preview(withoutShell).join("\n").contains("含 shell 步骤，但权限建议未列出 shell：这个工作流不会被创建。"));
}

TEST(AppMarketControllerTest, ListsNewestFirstAndSkipsWhatIsNotAMap) {
    Fixture f;
    // The reply says ok is false and still carries lists; the page shows them regardless. The
    // installed entries arrive oldest first, so "old", "junk", "new" becomes "new", "old" once the
    // text is dropped and the order turned round.
    f.open([](const QString&, const Json&) {
        return Json{{"ok", false},
                    {"installed", {Json{{"id", "1"}, {"name", "old"}}, "junk", Json{{"id", "2"}, {"name", "new"}}}},
                    {"templates", {package("T"), 7}}};
    });
    EXPECT_FALSE(f.page->loading());
    ASSERT_EQ(f.page->installed().size(), 2);
    EXPECT_EQ(f.page->installed()[0].toMap()["name"], "new");
    ASSERT_EQ(f.page->templates().size(), 1);
    // The index counts entries of the filtered template list. The 7 was dropped, so index 1 is
    // past the end and yields an invalid variant instead of a dialog.
    EXPECT_EQ(f.page->installDialog(0).toMap()["title"], "安装「T」");
    EXPECT_FALSE(f.page->installDialog(1).isValid());
}

TEST(AppMarketControllerTest, AFailedListKeepsTheListsAndSaysWhy) {
    Fixture f;
    // Captured by reference, so the load inside open() succeeds and setting it afterwards makes
    // the next request throw.
    bool fail = false;
    f.open([&](const QString&, const Json&) {
        if (fail)
            throw TimeoutError(QStringLiteral("app_market 请求超时"));
        return Json{{"installed", Json::array({Json{{"id", "1"}, {"name", "a"}}})}};
    });
    fail = true;
    run(f.page->load());
    EXPECT_EQ(f.page->installed().size(), 1);
    EXPECT_EQ(f.lastToast(), "读取失败：app_market 请求超时");
}

// Every way an install ends: the notice, whether the list was read again, and that busy is
// cleared even when the request throws.
TEST(AppMarketControllerTest, InstallOutcomes) {
    // An empty toast means that none may appear yet, because an offered persona has to be answered
    // first. Of several errors only the first is shown, and an empty errors list falls back to the
    // general text. A refused install still reads the list again; only a thrown request does not.
    const struct {
        const char* name;
        Json reply;  // null: the request throws
        QString toast;
        int lists;  // list requests after the install
        bool offered;
    } cases[] = {
        {"ok with persona", Json{{"ok", true}, {"persona", {{"name", "搭档"}, {"identity", "你是编辑"}}}}, "", 1, true},
        {"ok, blank persona", Json{{"ok", true}, {"persona", {{"name", "  "}}}}, "已安装：T", 1, false},
        {"ok, persona not a map", Json{{"ok", true}, {"persona", "搭档"}}, "已安装：T", 1, false},
        {"partly failed", Json{{"ok", false}, {"errors", {"知识库 x 创建失败", "y"}}}, "安装部分失败：知识库 x 创建失败", 1, false},
        {"name taken", Json{{"ok", false}, {"error", "已安装同名应用：T"}}, "已安装同名应用：T", 1, false},
        {"no error text", Json{{"ok", false}, {"errors", Json::array()}}, "安装失败", 1, false},
        {"not a map", Json::array(), "后端返回格式异常", 1, false},
        {"thrown", Json(), "安装失败：后端未连接", 0, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Starts at -1 because open() sends one list request itself, which brings it to 0. A
        // re-read after the install then makes it 1.
        int lists = -1;
        f.open([&](const QString&, const Json& payload) {
            if (actionOf(payload) == "list") {
                ++lists;
                return Json{{"templates", {package("T")}}};
            }
            // The install request carries the package itself, not an index into the templates.
            EXPECT_EQ(payload["package"]["name"], "T") << c.name;
            if (c.reply.is_null())
                throw std::runtime_error("后端未连接");
            return c.reply;
        });
        run(f.page->installNow(package("T")));
        EXPECT_FALSE(f.page->busy()) << c.name;
        EXPECT_EQ(lists, c.lists) << c.name;
        EXPECT_EQ(f.offers->size(), c.offered ? 1 : 0) << c.name;
        if (!c.toast.isEmpty())
            EXPECT_EQ(f.lastToast(), c.toast) << c.name;
        else
            EXPECT_TRUE(f.toasts->isEmpty()) << c.name;
    }
}

TEST(AppMarketControllerTest, AnAcceptedPersonaBecomesTheActiveOne) {
    for (const bool accept : {true, false}) {
        // A new fixture for each answer, so accepting in the first pass cannot change the active
        // persona that the second pass starts from.
        Fixture f;
        const QString before = f.personas.activePersonaId();
        // The reply alone supplies the persona, so the imported text can be a bare "{}". The
        // padded name must be stored trimmed, and the numeric audience 3 must be stored as the
        // text "3".
        f.open([](const QString&, const Json& payload) {
            if (actionOf(payload) == "list")
                return Json{{"ok", true}};
            return Json{{"ok", true},
                        {"persona", {{"name", " 内容搭档 "}, {"identity", "你是编辑"}, {"personality", "严谨"}, {"audience", 3}}}};
        });
        run(f.page->importNow("{}"));
        ASSERT_EQ(f.offers->size(), 1);
        EXPECT_TRUE((*f.offers)[0][1].toString().startsWith("应用自带人格「内容搭档」。"));
        EXPECT_TRUE(f.toasts->isEmpty());  // the notice follows the answer
        // Accepting and declining both release the held notice; only accepting changes the active
        // persona id.
        f.page->answerPersona(accept);
        EXPECT_EQ(f.lastToast(), "导入完成");
        const Persona active = f.personas.activePersona();
        if (accept) {
            EXPECT_NE(f.personas.activePersonaId(), before);
            EXPECT_EQ(active.name, "内容搭档");
            EXPECT_EQ(active.identity, "你是编辑");
            EXPECT_EQ(active.personality, "严谨");
            EXPECT_EQ(active.audience, "3");
        } else {
            EXPECT_EQ(f.personas.activePersonaId(), before);
        }
    }
}

TEST(AppMarketControllerTest, ImportShowsThePastedPackageBeforeSending) {
    Fixture f;
    f.open([](const QString&, const Json& payload) {
        if (actionOf(payload) == "import")
            return Json{{"ok", false}, {"error", "应用包 JSON 解析失败"}};
        return Json{{"ok", true}};
    });
    // The dialog is built from the pasted text without asking the backend. Text that does not
    // parse, and JSON that is not a map, both give an invalid variant.
    EXPECT_FALSE(f.page->importDialog("not json").isValid());
    EXPECT_FALSE(f.page->importDialog("[1]").isValid());
    const QVariantMap dialog = f.page->importDialog(QString::fromStdString(package("粘贴的包").dump())).toMap();
    EXPECT_EQ(dialog["title"], "安装「粘贴的包」");
    EXPECT_EQ(f.backend.calls.size(), 1);  // the preview sent nothing

    // importNow sends even text that is not JSON and leaves the verdict to the backend, whose
    // error is shown without a prefix.
    run(f.page->importNow("not json"));
    EXPECT_EQ(f.lastToast(), "应用包 JSON 解析失败");
    EXPECT_EQ(f.backend.calls.size(), 2);  // no reload after a failed import
    EXPECT_FALSE(f.page->busy());
}

TEST(AppMarketControllerTest, ASecondInstallWaitsForTheFirst) {
    Fixture f;
    f.open([](const QString&, const Json&) { return Json{{"ok", true}, {"templates", {package("T")}}}; });
    // Set only after open(), whose first load would otherwise be held as well and never finish.
    f.backend.hold = true;
    f.page->install(0);
    ASSERT_TRUE(spinUntil([&] { return f.backend.waiting == 1; }));
    EXPECT_TRUE(f.page->busy());
    // Busy is already set here, so neither this install nor the import below may send anything:
    // the number of waiting requests stays at 1.
    f.page->install(0);
    f.page->importText("{}");
    EXPECT_EQ(f.backend.waiting, 1);
    f.backend.release();
    // Busy and the toast are awaited together, so the test does not depend on which of them
    // changes first.
    ASSERT_TRUE(spinUntil([&] { return !f.page->busy() && f.lastToast() == "已安装：T"; }));
}

class AppMarketBackendTest : public test::BackendFixture {};

// A built-in template installed through the real service: its workflow exists in the workflow
// engine, its record exports to the clipboard and is removed again.
TEST_F(AppMarketBackendTest, InstallsExportsAndRemovesATemplate) {
    // Declared before the page, and so destroyed after it, because the page's requests go through
    // this client.
    const auto client = connectedClient();
    PersonaStore personas(std::make_shared<MemorySecretStore>());
    AppMarketController page(&personas, requestThrough(*client));
    QSignalSpy toasts(&page, &AppMarketController::toast);
    QSignalSpy offers(&page, &AppMarketController::personaOffered);
    run(page.load());
    ASSERT_EQ(page.templates().size(), 3);
    const QString name = page.templates()[0].toMap()["name"].toString();
    EXPECT_TRUE(page.installDialog(0).toMap()["paragraphs"].toStringList().join("\n").contains("工作流「"));

    page.install(0);
    // install() returns before the work is done, hence the wait. This template brings a persona,
    // so the success notice appears only after answerPersona().
    ASSERT_TRUE(spinUntil([&] { return offers.size() == 1; }, 30s)) << toasts.size();
    page.answerPersona(false);
    EXPECT_EQ(toasts.last()[0].toString(), "已安装：" + name);
    ASSERT_EQ(page.installed().size(), 1);
    EXPECT_EQ(page.installed()[0].toMap()["meta"], "1 个工作流 · 1 个知识库 · 免费");
    // Asks the backend directly, past the page, to show that the workflow really exists there.
    const Json workflows = dispatch("workflow", Json{{"action", "list"}});
    EXPECT_NE(workflows.dump().find("内容生产流水线"), std::string::npos) << workflows.dump();

    // The record id is assigned during the install, so it is read from the service's own list.
    run(page.exportNow(Json{{"id", dispatch("app_market")["installed"][0]["id"]}}));
    EXPECT_EQ(toasts.last()[0].toString(), "应用包 JSON 已复制到剪贴板");
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("\"pva-app/1\""));

    run(page.removeNow(Json{{"id", dispatch("app_market")["installed"][0]["id"]}}));
    EXPECT_TRUE(page.installed().isEmpty());
    run(page.exportNow(Json{{"id", "gone"}}));
    EXPECT_EQ(toasts.last()[0].toString(), "应用不存在");
}

}  // namespace
