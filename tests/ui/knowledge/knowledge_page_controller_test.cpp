/*
 * Tests the knowledge page controller against a scripted store. Calls on the controller become
 * knowledge_base requests with an action in the payload; the store records them and answers by
 * action, and the tests compare the rows, titles and toasts that result. Methods ending in Now are
 * run to their end, while open and restore return at once and are waited for by spinning. A
 * library has to be loaded, and for most document actions opened, before the call under test.
 */
#include "ui/knowledge/knowledge_page_controller.h"

#include <QSignalSpy>

#include "support/scripted_requests.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::actionOf;
using pavlune::test::run;
using pavlune::test::ScriptedRequests;

namespace {

const Json kManual = {{"id", "kb-1"}, {"name", "手册"}, {"description", "产品"}, {"doc_count", 2}, {"chunk_count", 5}};
// Has no description, counts or enabled flag, to show the defaults: zero documents, zero chunks,
// no third part in the subtitle, and enabled.
const Json kBare = {{"id", "kb-2"}, {"name", "空"}};

// A scripted store: "list" gives `libraries`, every other action the answer set for it (ok by
// default); an action in `raising` throws as a lost connection does.
struct ScriptedKnowledge {
    Json libraries = Json::array({kManual, kBare});
    std::map<std::string, Json> answers;
    std::set<std::string> raising;
    // The answer function holds this object's address, so a ScriptedKnowledge must not be copied
    // or moved once made. It reads the members at call time, so a test may change them between
    // requests.
    ScriptedRequests requests{[this](const QString&, const Json& payload) {
        const std::string action = actionOf(payload);
        // Looked at before the answers, so an action found in both throws.
        if (raising.count(action))
            throw std::runtime_error("后端未连接");
        if (answers.count(action))
            return answers[action];
        if (action == "list")
            return Json{{"ok", true}, {"libraries", libraries}};
        if (action == "docs")
            return Json{{"ok", true}, {"documents", Json::array({{{"id", "doc-1"}, {"name", "a.md"}, {"chars", 10}, {"chunks", 1},
                                                                  {"ingested_at", "2025-03-04T05:06:07.890"}}})}};
        // Listed oldest first, so that the page has to turn the order round to show the newest on
        // top.
        if (action == "snapshots")
            return Json{{"ok", true}, {"snapshots", Json::array({{{"id", "snap-1"}, {"created_at", "2025-03-01T01:00:00.1"}, {"documents", 1}, {"chunks", 2}},
                                                                 {{"id", "snap-2"}, {"created_at", "2025-03-02T02:00:00.2"}, {"documents", 3}, {"chunks", 4}}})}};
        return Json{{"ok", true}};
    }};
    QStringList sent() const {
        QStringList actions;
        // Cuts the topic off at the first space and keeps the rest, so spaces within the payload
        // survive.
        for (const QString& call : requests.calls)
            actions << call.section(' ', 1);
        return actions;
    }
};

TEST(KnowledgePageTest, ListsRowsAndOpensALibrary) {
    ScriptedKnowledge backend;
    KnowledgePageController page(backend.requests.request());
    // Loading is already true before the first request, so an empty list is not taken for an
    // answer.
    EXPECT_TRUE(page.loading());
    run(page.loadNow());
    EXPECT_FALSE(page.loading());
    EXPECT_EQ(page.librariesTitle(), "知识库（2）");
    const QVariantList rows = page.libraries();
    EXPECT_EQ(rows[0].toMap()["subtitle"].toString(), "2 篇文档 · 5 片段 · 产品");
    EXPECT_EQ(rows[1].toMap()["subtitle"].toString(), "0 篇文档 · 0 片段");
    EXPECT_TRUE(rows[1].toMap()["enabled"].toBool());
    EXPECT_EQ(page.openTitle(), "");

    page.open(0);
    // open only starts the work, so the title is awaited; it is empty until a library is open.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return !page.openTitle().isEmpty(); }));
    EXPECT_EQ(page.openTitle(), "「手册」文档");
    // For display the T becomes a space and the fraction of a second is dropped: 05:06:07.890
    // shows as 05:06:07.
    EXPECT_EQ(page.documents()[0].toMap()["subtitle"].toString(), "10 字符 · 1 片段 · 2025-03-04 05:06:07");
    // Newest first, and the restore question quotes the stored time as it is.
    EXPECT_EQ(page.snapshots()[0].toMap()["text"].toString(), "2025-03-02 02:00:00 · 3 篇 / 4 片段");
    EXPECT_EQ(page.restoreDialog(0)["body"].toString(),
              "将把当前库的文档与片段替换为 2025-03-02T02:00:00.2 的版本（3 篇 / 4 片段）。");
    // Row 0 is the newest snapshot, snap-2, though the store lists it second. The id sent below
    // proves that the index is taken in the page's order.
    page.restore(0);
    // One list call, then docs and snapshots make three, so the restore is call 3 counted from
    // zero. Three more requests follow it, which gives seven.
    ASSERT_TRUE(pavlune::test::spinUntil([&] { return backend.requests.calls.size() == 7; }));
    EXPECT_EQ(backend.sent()[3], R"({"action":"restore","library_id":"kb-1","snapshot_id":"snap-2"})");

    // A refresh after the open library went drops it.
    backend.libraries = Json::array({kBare});
    // The library that was open is no longer listed, so its title and documents must go with it.
    run(page.loadNow());
    EXPECT_EQ(page.openTitle(), "");
    EXPECT_TRUE(page.documents().isEmpty());
}

TEST(KnowledgePageTest, SearchSendsTheOpenLibraryOnly) {
    ScriptedKnowledge backend;
    backend.answers["search"] = Json{{"ok", true}, {"results", Json::array({{{"library_name", "手册"}, {"document_name", "a.md"},
                                                                              {"ordinal", 0}, {"score", 1.25}, {"snippet", "…文本…"}}})}};
    KnowledgePageController page(backend.requests.request());
    run(page.loadNow());
    run(page.searchNow("  "));
    // The one call is the list request from loadNow.
    EXPECT_EQ(backend.requests.calls.size(), 1);  // a blank query sends nothing
    run(page.searchNow(" 价格 "));
    // The query is trimmed, and with no library open the library_ids key is left out, not sent as
    // an empty list.
    EXPECT_EQ(backend.sent().last(), R"({"action":"search","query":"价格","top_k":8})");
    EXPECT_EQ(page.hitsTitle(), "命中 1 条");
    EXPECT_EQ(page.hits()[0].toMap()["heading"].toString(), "「手册」/ a.md #0 · 1.25");
    run(page.openNow("kb-1"));
    run(page.searchNow("价格"));
    // The same query after opening kb-1 is limited to that library.
    EXPECT_EQ(backend.sent().last(), R"({"action":"search","query":"价格","top_k":8,"library_ids":["kb-1"]})");
}

TEST(KnowledgePageTest, EveryRefusalAndFailureIsTold) {
    // Refusals with an error text show that text, with a prefix for reading and searching and
    // without one for create, delete and restore. Refusals without a text get a stock message, and
    // a thrown request gives the stock message followed by the exception's text. In
    // snapshotsRaised the documents arrive, yet the opening as a whole is told as failed.
    const struct {
        const char* name;
        const char* action;  // the action answered or raising
        Json answer;         // null: it raises
        std::function<void(KnowledgePageController&)> act;
        QString toast;
    } cases[] = {
        {"createRefused", "create", Json{{"ok", false}, {"error", "知识库名称不能为空"}},
         [](auto& p) { run(p.createNow(" ", " ")); }, "知识库名称不能为空"},
        {"createWithoutText", "create", Json{{"ok", false}}, [](auto& p) { run(p.createNow("a", "")); }, "创建失败"},
        {"createNotAMap", "create", Json::array(), [](auto& p) { run(p.createNow("a", "")); }, "后端返回格式异常"},
        {"createRaised", "create", Json(), [](auto& p) { run(p.createNow("a", "")); }, "创建失败：后端未连接"},
        {"toggle", "update", Json{{"ok", false}}, [](auto& p) { run(p.toggleNow("kb-1", false)); }, "更新失败"},
        {"deleteLibrary", "delete", Json{{"ok", false}, {"error", "知识库不存在"}},
         [](auto& p) { run(p.deleteLibraryNow("kb-9")); }, "知识库不存在"},
        {"listRefused", "list", Json{{"ok", false}, {"error", "读不了"}}, [](auto& p) { run(p.loadNow()); }, "知识库读取失败：读不了"},
        {"listRaised", "list", Json(), [](auto& p) { run(p.loadNow()); }, "知识库读取失败：后端未连接"},
        {"docsRefused", "docs", Json{{"ok", false}, {"error", "知识库不存在"}}, [](auto& p) { run(p.openNow("kb-1")); },
         "读取文档失败：知识库不存在"},
        {"snapshotsRaised", "snapshots", Json(), [](auto& p) { run(p.openNow("kb-1")); }, "读取文档失败：后端未连接"},
        {"searchRefused", "search", Json{{"ok", false}, {"error", "索引损坏"}}, [](auto& p) { run(p.searchNow("x")); },
         "检索失败：索引损坏"},
        {"pasteRefused", "ingest_text", Json{{"ok", false}, {"error", "内容为空，未入库"}},
         [](auto& p) { run(p.openNow("kb-1")); run(p.ingestTextNow("", " ")); }, "内容为空，未入库"},
        {"urlRaised", "ingest_url", Json(), [](auto& p) { run(p.openNow("kb-1")); run(p.ingestUrlNow("x")); }, "抓取失败：后端未连接"},
        {"snapshot", "snapshot", Json{{"ok", false}}, [](auto& p) { run(p.openNow("kb-1")); run(p.snapshotNow()); }, "快照失败"},
        {"restore", "restore", Json{{"ok", false}, {"error", "快照不存在：snap-9"}},
         [](auto& p) { run(p.openNow("kb-1")); run(p.restoreNow(Json{{"id", "snap-9"}})); }, "快照不存在：snap-9"},
        {"deleteDoc", "delete_doc", Json{{"ok", false}}, [](auto& p) { run(p.deleteDocNow("doc-1")); }, "删除失败"},
    };
    for (const auto& c : cases) {
        ScriptedKnowledge backend;
        KnowledgePageController page(backend.requests.request());
        // Loaded while the store still answers normally, so that even the list cases start from
        // two shown libraries. The failure is set only after this.
        run(page.loadNow());
        if (c.answer.is_null())
            backend.raising.insert(c.action);
        else
            backend.answers[c.action] = c.answer;
        // Made after the load, so the toasts it holds come from the action under test.
        QSignalSpy toasts(&page, &KnowledgePageController::toast);
        c.act(page);
        ASSERT_FALSE(toasts.isEmpty()) << c.name;
        EXPECT_EQ(toasts.last()[0].toString(), c.toast) << c.name;
        // The second argument of the signal is true for these failures.
        EXPECT_TRUE(toasts.last()[1].toBool()) << c.name;
        EXPECT_EQ(page.librariesTitle(), "知识库（2）") << c.name;  // a failed read keeps what shows
    }
}

TEST(KnowledgePageTest, FileIngestionCountsEachFileAndStopsWhenTheConnectionGoes) {
    ScriptedKnowledge backend;
    KnowledgePageController page(backend.requests.request());
    QSignalSpy toasts(&page, &KnowledgePageController::toast);
    run(page.loadNow());
    run(page.openNow("kb-1"));
    int fileCalls = 0;
    // A copy of the scripted answer, kept for two uses: the replacement passes other actions on to
    // it, and it is put back further down.
    const auto base = backend.requests.answer;
    backend.requests.answer = [&](const QString& topic, const Json& payload) {
        if (actionOf(payload) != "ingest_file")
            return base(topic, payload);
        ++fileCalls;
        if (payload["name"] == "b.pdf")
            return Json{{"ok", false}, {"error", "不支持的扩展名 .pdf"}};
        return Json{{"ok", true}};
    };
    run(page.ingestFilesNow({"file:///tmp/a.md", "/tmp/b.pdf", "/tmp/c.txt"}));
    // The file URL has become a plain local path, and the name sent is its last part.
    EXPECT_TRUE(backend.requests.calls.contains(
        R"(knowledge_base {"action":"ingest_file","library_id":"kb-1","path":"/tmp/a.md","name":"a.md"})"));
    // The refusal of b.pdf does not end the run: a.md and c.txt are taken, which makes 2, and the
    // toast names the one that failed.
    EXPECT_EQ(toasts.last()[0].toString(), "入库 2 个；1 个失败：b.pdf：不支持的扩展名 .pdf");
    run(page.ingestFilesNow({"/tmp/a.md"}));
    EXPECT_EQ(toasts.last()[0].toString(), "已入库 1 个文件");

    backend.raising.insert("ingest_file");
    // The replacement answers ingest_file itself and never looks at raising, so the scripted
    // answer must be back for the exception to be thrown.
    backend.requests.answer = base;
    run(page.ingestFilesNow({"/tmp/a.md", "/tmp/c.txt"}));
    // A throw ends the run, unlike a refusal: a.md counts as the one failure, and c.txt is neither
    // sent nor counted.
    EXPECT_EQ(toasts.last()[0].toString(), "入库 0 个；1 个失败：a.md：后端未连接");
    // Three calls from the first run, one from the second and one from the third; the call that
    // threw is recorded as well.
    EXPECT_EQ(backend.requests.calls.filter("ingest_file").size(), 5);  // c.txt was not sent
}

TEST(KnowledgePageTest, DeletingTheOpenLibraryClearsItsViews) {
    ScriptedKnowledge backend;
    backend.answers["search"] = Json{{"ok", true}, {"results", Json::array({{{"snippet", "x"}}})}};
    KnowledgePageController page(backend.requests.request());
    run(page.loadNow());
    run(page.openNow("kb-1"));
    run(page.searchNow("x"));
    // The scripted list keeps giving both libraries after a delete, so the id passed here is what
    // decides whether the views are cleared, not a library gone from the list.
    run(page.deleteLibraryNow("kb-2"));
    EXPECT_EQ(page.hits().size(), 1);  // another library went: the open one stays
    EXPECT_EQ(page.openTitle(), "「手册」文档");
    run(page.deleteLibraryNow("kb-1"));
    EXPECT_TRUE(page.hits().isEmpty());
    EXPECT_TRUE(page.documents().isEmpty());
    EXPECT_TRUE(page.snapshots().isEmpty());
    // With the documents cleared, row 0 no longer exists, and the dialog shows an empty name
    // instead of failing. The library row is still there, because the scripted list did not
    // change.
    EXPECT_EQ(page.deleteDocDialog(0)["title"].toString(), "删除文档「」？");
    EXPECT_EQ(page.deleteLibraryDialog(0)["title"].toString(), "删除知识库「手册」？");
}

}  // namespace
