/*
 * Checks the background text put into the system message of a chat turn: web search results,
 * skills, workspace files, the Linux environment, recalled memory and knowledge citations. The
 * fixture connects the assembler to the chat turn and points its search at two local servers. Most
 * tests prepare files, stored turns or pages, send one turn, and read the system message out of
 * the first request that reached the model server. The inbound message test instead calls the
 * assembler directly, so that it can choose the origin of the turn.
 */
#include "harness/chat/system_text_assembler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "harness/chat/chat_fixture.h"
#include "harness/chat/chat_turn.h"
#include "harness/chat/turn_stream.h"
#include "harness/knowledge/knowledge_base.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// The two pages use different markup and different hits, so a test can tell from the title which
// page supplied a result. The nested bold tag has to vanish, leaving "First hit".
const QByteArray kBingPage =
    "<ol><li class=\"b_algo\"><h2><a href=\"https://one.example/a\">First <b>hit</b></a></h2>"
    "<p>snippet one</p></li></ol>";
const QByteArray kDdgPage =
    "<a class=\"result__a\" href=\"https://two.example/b\">Second hit</a>"
    "<a class=\"result__snippet\" href=\"x\">snippet two</a>";

HttpAnswer html(const QByteArray& body) {
    HttpAnswer answer(200, {}, body);
    answer.contentType = "text/html; charset=utf-8";
    return answer;
}

// A chat turn with the background blocks on, its search pages on two local servers.
class SystemTextTest : public ChatFixture {
protected:
    void SetUp() override {
        ChatFixture::SetUp();
        // Done after the base setup, which creates the backend. The payload and the history are
        // moved on, as the callback owns its copies, while the stream is passed on as a bare
        // pointer.
        backend->chatTurn().setSystemBlocks(
            [this](ChatTurnPayload turn, Json history, TurnStream* stream, TurnOrigin origin) {
                return backend->systemText().blocksFor(std::move(turn), std::move(history), stream, origin);
            });
        // Long enough that a page answering at once is never too slow on a loaded machine.
        pointSearchAt(std::chrono::seconds(30));
    }

    void pointSearchAt(std::chrono::milliseconds limit) {
        backend->systemText().setSearchPages({QUrl(page1.url()), QUrl(page2.url()), limit});
    }

    void writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = store->root() + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // A failed assertion leaves only this helper, not the calling test. The file is closed
        // when the helper returns, so its bytes are in place before a turn is sent.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The system message that the remote engine was sent.
    QString sentSystemText() const { return qs(requestBody(0)["messages"][0]["content"].get<std::string>()); }

    // With a server for each page, one can fail or stay silent while the other answers.
    LoopbackHttpServer page1;
    LoopbackHttpServer page2;
};

TEST_F(SystemTextTest, TheTurnCarriesEveryBlockInOrder) {
    writeFile("skills/deploy.md", "---\nname: 部署\ndescription: 一键部署\n---\n");
    writeFile("sandbox/notes.txt", QByteArray(1536, 'n'));
    // Stored under another session than the turn's own, so finding it again shows recall across
    // sessions.
    run(store->insert("turns", Json{{"session_id", "s1"}, {"role", "user"}, {"text", "部署 到 服务器"}}));
    server.respond(streamed({"好"}));
    page1.respond(html(kBingPage));
    page2.respond(html(kDdgPage));

    Json payload = remotePayload("部署 怎么 做");
    // Search is switched on per turn by this flag; without it no page is requested.
    payload["search"] = true;
    const Json reply = chat(payload);
    EXPECT_EQ(reply["engine"], "openai-compatible:m1+web-search");

    const QString system = sentSystemText();
    const QStringList inOrder = {
        "S",
        "\n\n【联网检索结果（真实抓取，需在回答中注明来源）】\n1. First hit\n   snippet one\n   "
        "来源：https://one.example/a",
        "\n\n【本地技能池（已启用，可在回答中运用）】\n- 部署：一键部署",
        "\n\n【用户工作区文件（真实枚举）】\nnotes.txt (1.5 KB)\n当用户问\"工作区里有什么/能不能看见文件\"时",
        "\n\n【你的 Linux 环境】内置沙箱（系统真实 shell）",
        "\n\n【长期记忆（本机真实对话记录，跨会话召回）】\n- [user] 部署 到 服务器",
    };
    // The position moves past each part once found. A missing or misplaced part makes the next
    // search return -1, which is below the position and fails the check.
    qsizetype at = 0;
    for (const QString& part : inOrder) {
        const qsizetype found = system.indexOf(part, at);
        ASSERT_GE(found, at) << part.toStdString();
        at = found + part.size();
    }
    EXPECT_TRUE(system.endsWith("当前会话以本轮 messages 为准。"));
}

TEST_F(SystemTextTest, SearchFallsBackToTheSecondPageWhenTheFirstIsTooSlow) {
    // The first page never answers: the limit ends its wait, and the second page has had as long.
    pointSearchAt(std::chrono::seconds(2));
    server.respond(streamed({"好"}));
    page1.respond(HttpAnswer::silence());
    page2.respond(html(kDdgPage));
    Json payload = remotePayload("查一下");
    payload["search"] = true;
    chat(payload);

    const Json statuses = eventsOf("chat_status");
    // Guards the index access below, while leaving room for further status events after the
    // search.
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].dump(),
              R"({"topic":"chat_status","phase":"searching","query":"查一下","session_id":"default"})");
    EXPECT_EQ(statuses[1]["phase"], "search_done");
    EXPECT_EQ(statuses[1]["results"].dump(), R"([{"title":"Second hit","url":"https://two.example/b"}])");
    EXPECT_TRUE(sentSystemText().contains("1. Second hit\n   snippet two\n   来源：https://two.example/b"));
    EXPECT_EQ(page2.requests().size(), 1);
    EXPECT_TRUE(page2.requests()[0].path.startsWith("/html/?q="));
    EXPECT_EQ(page2.requests()[0].header("user-agent"), "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36");
}

TEST_F(SystemTextTest, SearchWithoutResultsSaysSoAndStillAnswers) {
    server.respond(streamed({"好"}));
    // The first page answers with status 200 but its entry has no link, and the second answers
    // with an error. Both count as no results: the model is told so, and the turn still succeeds.
    page1.respond(html("<html>malformed <li class=\"b_algo\"><h2>no link</h2>"));
    page2.respond(500, "down");
    Json payload = remotePayload("查一下");
    payload["search"] = true;
    EXPECT_EQ(chat(payload)["ok"], true);
    EXPECT_TRUE(
        sentSystemText().contains("\n\n【联网检索】本次联网检索没有拿到结果。请如实告知未能获取外部资料，只基"
                                  "于已知信息回答并标注不确定处。"));
    const Json statuses = eventsOf("chat_status");
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[1]["results"], Json::array());
}

TEST_F(SystemTextTest, BothPagesAreFetchedAndTheFirstWins) {
    server.respond(streamed({"好"}));
    page1.respond(html(kBingPage));
    page2.respond(html(kDdgPage));
    Json payload = remotePayload("查一下");
    payload["search"] = true;
    chat(payload);
    // Both pages get a request even though the first has hits, so the second is already under way
    // if it is needed. Its hits are dropped when the first page delivers.
    EXPECT_EQ(page1.requests().size(), 1);
    EXPECT_EQ(page2.requests().size(), 1);
    EXPECT_TRUE(page1.requests()[0].path.startsWith("/search?q="));
    EXPECT_EQ(page1.requests()[0].header("accept-language"), "zh-CN,zh;q=0.9");
    EXPECT_FALSE(sentSystemText().contains("Second hit"));
}

TEST_F(SystemTextTest, WithoutSearchNothingIsFetched) {
    server.respond(streamed({"好"}));
    chat(remotePayload("你好"));
    EXPECT_TRUE(page1.requests().isEmpty());
    EXPECT_TRUE(eventsOf("chat_status").empty());
}

// A turn that comes while a new backend still reads a long history recalls its newest turns
// without waiting for the rest, and stores its prompt after all of them.
TEST_F(SystemTextTest, ATurnWhileTheHistoryIsReadRecallsTheNewestStoredTurns) {
    constexpr int kStored = 20000;
    const QString root = test::freshFolder("recall_long") + "/pavlune_harness";
    Json stored = Json::array();
    for (int i = 1; i <= kStored; ++i) {
        stored.push_back({{"id", i},
                          {"session_id", "old"},
                          {"role", "user"},
                          {"text", "第 " + std::to_string(i) + " 句"}});
    }
    // A temporary store writes the history and is gone at the end of the statement. The store
    // opened next on the same folder therefore starts with the long file still to be read.
    HarnessStore(root).writeJsonNow("turns.json", stored);
    HarnessStore longStore(root);
    std::unique_ptr<EmbeddedBackend> fresh = run(EmbeddedBackend::create(longStore));
    EmbeddedBackend* const asked = fresh.get();
    // This backend did not go through the fixture's setup, so its blocks must be connected here.
    // The lambda holds a plain pointer, which stays valid because fresh lives until the end of the
    // test.
    fresh->chatTurn().setSystemBlocks(
        [asked](ChatTurnPayload turn, Json history, TurnStream* stream, TurnOrigin origin) {
            return asked->systemText().blocksFor(std::move(turn), std::move(history), stream, origin);
        });
    server.respond(streamed({"好"}));

    const Json reply = run(fresh->_chat(remotePayload("继续")));

    // The prompt follows the stored turns, so its id is 20001, not a number counted from a
    // half-read history.
    EXPECT_EQ(reply["turn_id"], kStored + 1) << reply.dump();
    QStringList newest;
    // Eight turns, newest first: 20000 down to 19993. The prompt shares no words with them, so
    // recency decides.
    for (int i = kStored; i > kStored - 8; --i)
        newest << "- [user] 第 " + QString::number(i) + " 句";
    const QString block =
        "【长期记忆（本机真实对话记录，跨会话召回）】\n" + newest.join('\n') + "\n以上是既往事实";
    EXPECT_TRUE(sentSystemText().contains(block)) << sentSystemText().toStdString();
    // Two more than were stored: the prompt and its answer.
    EXPECT_EQ(longStore.view("turns").size(), kStored + 2);
}

TEST_F(SystemTextTest, AnInboundMessageTurnRecallsNoMemory) {
    run(store->insert("turns",
                      Json{{"session_id", "private"}, {"role", "user"}, {"text", "我的密码提示是蓝色"}}));
    server.respond(streamed({"好"}));
    ChatTurnPayload turn;
    turn.prompt = "密码提示";
    TurnStream stream([](const QString&, const Json&) {}, "im_gateway");
    // Both calls use the same store, prompt and stream, and differ only in origin. The local call
    // proves that the turn can be recalled at all; without it, a recall that found nothing would
    // pass too.
    const QString inbound =
        run(backend->systemText().blocksFor(turn, Json::array(), &stream, TurnOrigin::inboundMessage));
    const QString local =
        run(backend->systemText().blocksFor(turn, Json::array(), &stream, TurnOrigin::local));
    EXPECT_FALSE(inbound.contains("蓝色"));
    EXPECT_TRUE(local.contains("蓝色"));
}

}  // namespace

// The knowledge libraries of the turn's persona are cited last, after the recalled memory.
TEST_F(SystemTextTest, TheKnowledgeBlockOfThePersonaEndsTheSystemText) {
    const Json mine = run(backend->dispatch("knowledge_base", {{"action", "create"}, {"name", "部署手册"},
                                                               {"persona_ids", {"ops"}}}))
                          .reply;
    const Json theirs = run(backend->dispatch("knowledge_base", {{"action", "create"}, {"name", "别人的"},
                                                                 {"persona_ids", {"other"}}}))
                            .reply;
    // Both libraries receive the same text, so the query matches either one and only the persona
    // can keep the second out.
    for (const Json& library : {mine, theirs}) {
        const Json stored = run(backend->dispatch(
            "knowledge_base", {{"action", "ingest_text"}, {"library_id", library["library"]["id"]}, {"name", "步骤"},
                               {"text", "部署前先备份数据库"}}))
                                .reply;
        ASSERT_EQ(stored["ok"], true) << stored.dump();
    }
    run(store->insert("turns", Json{{"session_id", "s1"}, {"role", "user"}, {"text", "部署 备份"}}));
    server.respond(streamed({"好"}));

    Json payload = remotePayload("部署 备份");
    payload["persona_id"] = "ops";
    chat(payload);
    const QString system = sentSystemText();
    const QString block = run(backend->knowledge().contextBlock("部署 备份", "ops"));
    // Stops the test if the block is empty or has another form, since the comparison with the end
    // of the system text would then prove little.
    ASSERT_TRUE(block.startsWith("【私有知识库检索结果（本地 BM25 真实命中，引用必须标注来源）】\n[1] 库「部署手册」"));
    EXPECT_FALSE(block.contains("别人的"));
    EXPECT_TRUE(system.endsWith("\n\n" + block)) << system.toStdString();
    EXPECT_LT(system.indexOf("【长期记忆"), system.indexOf("【私有知识库"));
}

// A knowledge store that cannot be read leaves the turn's text without a block, and the turn answers.
TEST_F(SystemTextTest, AFailingKnowledgeBlockIsLeftOut) {
    // The statement after the throw is not reached, but its co_return makes the lambda a
    // coroutine. The exception is then kept in the task and appears when that is awaited, as with
    // a real store failing midway.
    backend->systemText().setKnowledgeBlock([](QString, QString) -> QCoro::Task<QString> {
        throw std::runtime_error("store gone");
        co_return QString();
    });
    server.respond(streamed({"好"}));
    const Json reply = chat(remotePayload("你好"));
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    EXPECT_FALSE(sentSystemText().contains("知识库"));
}
