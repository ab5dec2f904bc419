/*
 * Drives the models page controller without any QML, by awaiting its tasks and watching its
 * signals. Most tests put a scripted backend behind it, which records each payload and answers
 * through a function the test supplies, so list states, toasts, benchmark scores and split results
 * can be checked against exact replies. The list has to be loaded before a call that takes a row
 * index, while the calls ending in Now take the entry itself. The last test swaps the script for a
 * real backend and checks the files on disk as well.
 */
#include "ui/models/models_page_controller.h"

#include <QDir>
#include <qcoro/qcorotimer.h>
#include <QSignalSpy>

#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

// The "distill" and "chat" topics answered by the test; a request for which `held` holds waits.
struct ScriptedDistill {
    // Payloads in the order they arrived, recorded before any waiting, so a held request is
    // already counted here.
    QList<Json> sent;
    std::function<Json(const QString&, const Json&)> answer;
    // While true, replies are kept back, which lets a test look at the controller in the middle of
    // an operation.
    bool held = false;

    // The returned function keeps a pointer to this object, so the script must outlive the
    // controller that uses it; the tests declare it first.
    PageRequest function() {
        return [this](QString topic, Json payload) { return reply(std::move(topic), std::move(payload)); };
    }
    QCoro::Task<BridgeEnvelope> reply(QString topic, Json payload) {
        sent << payload;
        // Sleeping inside the coroutine gives control back to the event loop, so the test can go
        // on and clear the flag; it is read again every 2 ms.
        while (held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        // An exception thrown by the answer leaves through this task and reaches whoever awaits
        // it, as a failed request would.
        co_return BridgeEnvelope::control(topic, answer(topic, payload), "1");
    }
};

// Wraps entries in the envelope of a successful "models" reply.
Json listed(Json own) {
    return Json{{"ok", true}, {"data", {{"own_models", std::move(own)}}}};
}

TEST(ModelsPageTest, ListStates) {
    // In the last case four items come in and three count: the plain string is dropped, the entry
    // without a kind counts as a weight, and the size "big" adds nothing. The total is 1536 +
    // 1610612736 bytes, shown as 1.50 GB.
    const struct {
        const char* name;
        Json reply;  // null: the request fails
        QString body;
        QString text;  // the error, or the summary
    } cases[] = {
        {"empty", listed(Json::array()), "empty", ""},
        {"refused", Json{{"ok", false}, {"error", "坏了"}}, "error", "坏了"},
        {"notAMap", Json::array(), "error", "后端返回了非预期结构"},
        {"noData", Json{{"ok", true}}, "error", "后端返回了非预期结构"},
        {"failed", Json(), "error", "读取蒸馏模型列表失败：distill 请求超时（timeout 45 s）"},
        {"entries",
         listed(Json::array({Json{{"name", "a.gguf"}, {"size", 1536}, {"kind", "gguf"}},
                             Json{{"name", "p.json"}, {"size", 1610612736.7}, {"kind", "knowledge"}},
                             Json{{"name", "s.gguf"}, {"size", "big"}}, Json("skipped")})),
         "list", "3 个蒸馏/本地模型（知识蒸馏包 1 个 · 权重 2 个） · 共 1.50 GB"},
    };
    for (const auto& c : cases) {
        ScriptedDistill backend;
        backend.answer = [&](const QString&, const Json&) {
            if (c.reply.is_null())
                throw TimeoutError(QStringLiteral("distill 请求超时（timeout 45 s）"));
            return c.reply;
        };
        ModelsPageController page(backend.function(), "/none");
        // The page reports loading from its construction on, before any request is sent.
        EXPECT_EQ(page.body(), "loading");
        run(page.load());
        EXPECT_EQ(page.body(), c.body) << c.name;
        // Only the error and list bodies carry a text here; for the empty list both sides are
        // empty.
        EXPECT_EQ(c.body == "error" ? page.error() : c.body == "list" ? page.summary() : QString(), c.text) << c.name;
    }
}

TEST(ModelsPageTest, RenameAndDeleteToastAndReload) {
    ScriptedDistill backend;
    // Captured by reference, so assigning to it later changes what the next rename is answered.
    Json renameReply = Json{{"ok", true}};
    backend.answer = [&](const QString&, const Json& payload) {
        const std::string action = payload.value("action", "");
        if (action == "rename_model")
            return renameReply;
        if (action == "delete_model")
            return Json{{"ok", false}, {"error", "模型文件不存在：a.gguf"}};
        return listed(Json::array({Json{{"name", "a.gguf"}, {"kind", "gguf"}}}));
    };
    ModelsPageController page(backend.function(), "/none");
    QSignalSpy toasts(&page, &ModelsPageController::toast);
    run(page.load());
    // The prompt offers the name without its suffix, since the suffix is added back on sending.
    EXPECT_EQ(page.renameDialog(0).toMap()["prefill"], "a");
    EXPECT_EQ(page.renameDialog(0).toMap()["label"], "新名称（自动补 .gguf）");
    page.rename(0, "  ");  // a blank name sends nothing
    run(page.renameNow(Json{{"name", "a.gguf"}}, "b"));
    EXPECT_EQ(backend.sent.last().dump(), R"({"action":"models"})");  // reloaded after the rename
    // Index 1 comes right after the first load's request, which also proves that the blank name
    // put nothing in between.
    EXPECT_EQ(backend.sent[1].dump(), R"({"action":"rename_model","name":"a.gguf","new_name":"b.gguf"})");
    ASSERT_EQ(toasts.count(), 1);
    EXPECT_EQ(toasts[0][0], "已重命名为 b.gguf");
    // The toast's second argument tells an error from a success: false here, true for the failures
    // below.
    EXPECT_EQ(toasts[0][1], false);

    // A reply that is not an object carries no error text, so the toast falls back to a general
    // message.
    renameReply = Json("x");
    run(page.renameNow(Json{{"name", "a.gguf"}}, "B.GGUF"));
    EXPECT_EQ(toasts.last()[0], "重命名失败：后端返回异常");
    EXPECT_EQ(toasts.last()[1], true);
    run(page.removeNow(Json{{"name", "a.gguf"}}));
    // The backend's own error follows the prefix when the reply has one.
    EXPECT_EQ(toasts.last()[0], "删除失败：模型文件不存在：a.gguf");
    EXPECT_EQ(page.deleteDialog(0).toMap()["body"], "确认删除「a.gguf」？权重文件将从磁盘真实移除。");
}

// Holds the replies to freeze the first benchmark, tries a second one, then lets the first finish
// and checks its score and rows.
TEST(ModelsPageTest, OneBenchmarkAtATimeJudgedByKeywords) {
    ScriptedDistill backend;
    backend.answer = [](const QString& topic, const Json& payload) {
        if (topic != "chat")
            return listed(Json::array({Json{{"name", "a.gguf"}, {"path", "/m/a.gguf"}},
                                       Json{{"name", "b.gguf"}, {"path", "/m/b.gguf"}}}));
        const std::string text = payload.value("text", "");
        // Hits for the capital and the product, a miss for the planet, two failures.
        if (text.find("首都") != std::string::npos)
            return Json{{"engine", "llama.cpp"}, {"reply", "北京"}};
        if (text.find("乘以") != std::string::npos)
            return Json{{"engine", "llama.cpp"}, {"reply", "96"}};
        if (text.find("行星") != std::string::npos)
            return Json{{"engine", "llama.cpp"}, {"reply", "金星"}};
        return Json{{"engine", "local-inference-failed"}, {"reply", "加载失败"}};
    };
    ModelsPageController page(backend.function(), "/none");
    run(page.load());
    QSignalSpy results(&page, &ModelsPageController::benchDone);
    // Without the hold the first run could finish before the checks on the running state.
    backend.held = true;
    page.bench(0);
    page.bench(1);  // refused while the first runs
    EXPECT_TRUE(page.benching());
    EXPECT_TRUE(page.entries()[0].toMap()["benching"].toBool());
    EXPECT_FALSE(page.entries()[1].toMap()["benching"].toBool());
    backend.held = false;
    ASSERT_TRUE(spinUntil([&] { return results.count() == 1; }));
    EXPECT_FALSE(page.benching());
    EXPECT_FALSE(page.entries()[0].toMap()["benching"].toBool());
    int chats = 0;
    // Chat requests are told from list requests by their "text" key. Five of them, all with the
    // path of a.gguf, show that the second benchmark sent nothing.
    for (const Json& payload : backend.sent)
        if (payload.contains("text")) {
            ++chats;
            EXPECT_EQ(payload["local_model_path"], "/m/a.gguf");
            EXPECT_EQ(payload["model_kind"], "local");
        }
    EXPECT_EQ(chats, 5);
    EXPECT_EQ(results[0][0], "跑分结果 · a.gguf");
    // Two hits out of five questions give 2 * 100 / 5 = 40 points; a failed question counts as a
    // miss.
    EXPECT_EQ(results[0][1], "得分：2 / 5（40 分）");
    const QVariantList rows = results[0][2].toList();
    ASSERT_EQ(rows.size(), 5);
    // Rows keep the order of the questions, so index 2 is the planet and index 4 one of the two
    // failures.
    EXPECT_EQ(rows[2].toMap()["r"], "✗ 未命中");
    EXPECT_EQ(rows[4].toMap()["a"], "推理失败：加载失败");
}

TEST(ModelsPageTest, SplitReportsItsPartsOrItsFailure) {
    const QString models = test::freshFolder("models");
    test::writeFile(models + "/m.gguf", QByteArray(10, 'w'));
    test::writeFile(models + "/empty.gguf", "");
    ScriptedDistill backend;
    backend.answer = [](const QString&, const Json&) { return Json(); };
    ModelsPageController page(backend.function(), models);
    QSignalSpy toasts(&page, &ModelsPageController::toast);
    QSignalSpy done(&page, &ModelsPageController::splitDone);
    // The entry needs nothing but its path. Ten bytes in four parts come out as 3, 3, 3 and 1.
    run(page.splitNow(Json{{"path", u8(models + "/m.gguf")}}, 4));
    ASSERT_EQ(done.count(), 1);
    EXPECT_EQ(done[0][0].toString(),
              "已产出 4 个分卷：\n\nm.gguf.part1\nm.gguf.part2\nm.gguf.part3\nm.gguf.part4\n\n"
              "原文件保留未动；分卷文件以 .partN 结尾，不会被识别为模型。");
    // This toast is raised when the split starts, so it comes first even though the result has
    // already arrived.
    EXPECT_EQ(toasts[0][0], "开始切割为 4 卷…");
    run(page.splitNow(Json{{"path", u8(models + "/empty.gguf")}}, 4));
    EXPECT_EQ(toasts.last()[0], "切割失败：权重文件为空，无法切割");
    EXPECT_EQ(toasts.last()[1], true);
    run(page.splitNow(Json{{"path", ""}}, 4));
    EXPECT_EQ(toasts.last()[0], "切割失败：权重路径为空");
    // The two failures raised toasts only; the finished signal still stands at the one good split.
    EXPECT_EQ(done.count(), 1);
}

// The real backend: files in "models" listed, renamed, deleted; a pack's details read from disk.
class ModelsPageBackendTest : public test::BackendFixture {};

// One folder goes through list, details, rename and delete in turn, so each step relies on the
// files the one before it left.
TEST_F(ModelsPageBackendTest, ListsRenamesDeletesAndDescribes) {
    const QString models = store->sub("models");
    test::writeFile(models + "/w.gguf", QByteArray(2048, 'w'));
    test::writeFile(models + "/pack.json",
                    R"({"type": "pva-knowledge-pack", "generated_at": "2025-03-08", "topics": [{"keyword": "k", "count": 2}]})");
    // Declared before the page, so the connection is still there when the page is destroyed.
    const auto client = connectedClient();
    ModelsPageController page(requestThrough(*client), models);
    QSignalSpy details(&page, &ModelsPageController::detailReady);
    run(page.load());
    ASSERT_EQ(page.body(), "list") << page.error().toStdString();
    ASSERT_EQ(page.entries().size(), 2);
    EXPECT_EQ(page.entries()[0].toMap()["name"], "w.gguf");
    EXPECT_EQ(page.entries()[1].toMap()["knowledge"], true);

    run(page.detailNow(Json{{"name", "pack.json"}, {"path", u8(models + "/pack.json")}, {"kind", "knowledge"}}));
    ASSERT_EQ(details.count(), 1);
    const QVariantList packSections = details[0][1].toList();
    // Topics are written as keyword and count, so the pack's {"keyword": "k", "count": 2} becomes
    // k(2).
    EXPECT_TRUE(packSections[0].toMap()["text"].toString().contains("高频话题：k(2)"));
    EXPECT_TRUE(packSections[1].toMap()["text"].toString().startsWith("路径：" + models + "/pack.json\n大小："));
    // Without the knowledge kind the entry is described as a weight file, starting with its
    // version instead of the pack's statistics.
    run(page.detailNow(Json{{"name", "w.gguf"}, {"path", u8(models + "/w.gguf")}}));
    const QVariantList weightSections = details[1][1].toList();
    EXPECT_TRUE(weightSections[0].toMap()["text"].toString().startsWith("版本："));
    EXPECT_TRUE(weightSections[1].toMap()["text"].toString().contains("（2048 字节）"));

    run(page.renameNow(Json{{"name", "w.gguf"}}, "v"));
    // There are two entries before and after a rename, so the count alone proves nothing; the file
    // under its new name does.
    ASSERT_TRUE(spinUntil([&] { return !page.loading() && page.entries().size() == 2; }));
    EXPECT_TRUE(QFile::exists(models + "/v.gguf"));
    run(page.removeNow(Json{{"name", "v.gguf"}}));
    // Only the pack is left in the list.
    ASSERT_TRUE(spinUntil([&] { return !page.loading() && page.entries().size() == 1; }));
    EXPECT_FALSE(QFile::exists(models + "/v.gguf"));
}

}  // namespace
