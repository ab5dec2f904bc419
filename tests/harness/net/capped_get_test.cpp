/*
 * Runs size-capped HTTP reads against a local server and checks the status, body, error text and
 * failure kind that come back. One table is played through both GET and POST with a cap of 10
 * bytes and a limit of 400 ms. Separate checks cover a connection cut short, a port where nobody
 * listens, and a network manager destroyed by the coroutine that awaited the answer. The failures
 * give status -1, while an HTTP error such as 404 counts as an ordinary answer with its body.
 */
#include "harness/net/capped_get.h"

#include <QNetworkAccessManager>

#include "support/loopback_http_server.h"
#include "support/test_support.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

// Spaces the pieces 10 ms apart so that the body arrives in steps: 5, 10 and then 11 bytes in the
// case that crosses the cap.
HttpAnswer piecesOf(QList<QByteArray> pieces, bool chunked) {
    HttpAnswer answer;
    answer.pieces = std::move(pieces);
    answer.pieceDelay = 10ms;
    answer.chunked = chunked;
    return answer;
}

TEST(CappedGetTest, ReadsWholeAnswersUpToTheCap) {
    HttpAnswer cut(200, {}, "0123456789");
    cut.closeEarly = true;
    const struct {
        const char* what;
        HttpAnswer answer;
        int status;
        QByteArray body;
        QString error;
        CappedFailure failure;
    } cases[] = {
        {"within the cap", HttpAnswer(200, {}, "hello"), 200, "hello", {}, CappedFailure::None},
        {"exactly the cap", HttpAnswer(200, {}, "0123456789"), 200, "0123456789", {}, CappedFailure::None},
        {"an error status keeps its body", HttpAnswer(404, {}, "missing"), 404, "missing", {},
         CappedFailure::None},
        {"announced beyond the cap",
         HttpAnswer(200, {}, "0123456789A"),
         -1,
         {},
         "响应超过 10 字节上限，已中止读取",
         CappedFailure::TooLarge},
        {"chunks beyond the cap",
         piecesOf({"01234", "56789", "A"}, true),
         -1,
         {},
         "响应超过 10 字节上限，已中止读取",
         CappedFailure::TooLarge},
        {"chunks within the cap", piecesOf({"01234", "56789"}, true), 200, "0123456789", {},
         CappedFailure::None},
        {"silent server", HttpAnswer::silence(), -1, {}, "请求超时（400 ms）", CappedFailure::TimedOut},
    };
    QNetworkAccessManager network;
    for (const bool post : {false, true}) {
        for (const auto& c : cases) {
            // A new server for each case keeps the request log to one entry, which the POST count
            // below relies on.
            LoopbackHttpServer server;
            server.respond(c.answer);
            const QNetworkRequest request(QUrl(server.url("/x")));
            const CappedReply reply = run(post ? cappedPost(&network, request, "sent body", 400ms, 10)
                                               : cappedGet(&network, request, 400ms, 10));
            EXPECT_EQ(reply.status, c.status) << c.what << post;
            EXPECT_EQ(reply.body, c.body) << c.what << post;
            EXPECT_EQ(reply.error, c.error) << c.what << post;
            EXPECT_EQ(reply.failure, c.failure) << c.what << post;
            if (post) {
                // Stops the test on a wrong count, because the next line indexes the first
                // request.
                ASSERT_EQ(server.requests("POST").size(), 1) << c.what;
                EXPECT_EQ(server.requests("POST")[0].body, "sent body") << c.what;
            }
        }
    }

    LoopbackHttpServer server;
    // Neither the 5 s limit nor the 10000-byte cap is within reach here, so the early close must
    // cause the failure.
    server.respond(cut);
    const CappedReply shortened =
        run(cappedGet(&network, QNetworkRequest(QUrl(server.url("/x"))), 5s, 10000));
    EXPECT_EQ(shortened.status, -1);
    EXPECT_FALSE(shortened.error.isEmpty());
    EXPECT_EQ(shortened.failure, CappedFailure::Network);
}

TEST(CappedGetTest, AClosedPortIsAFailure) {
    const quint16 port = freePort();  // nothing listens there
    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
    const CappedReply reply = run(cappedGet(&network, QNetworkRequest(url), 5s, 10));
    EXPECT_EQ(reply.status, -1);
    EXPECT_FALSE(reply.error.isEmpty());
    EXPECT_EQ(reply.failure, CappedFailure::Network);
}

// A manager that goes while its reader's answer is being handed on (its owner let go of it in the
// reader's continuation) leaves the reader nothing to free twice.
TEST(CappedGetTest, AManagerDestroyedByTheAnswersReaderIsNoDoubleFree) {
    LoopbackHttpServer server;
    server.respond(HttpAnswer(200, {}, "ok"));
    auto network = std::make_unique<QNetworkAccessManager>();
    // Takes the owner by pointer because the coroutine has to empty the test's own unique_ptr.
    const auto readThenDrop = [](std::unique_ptr<QNetworkAccessManager>* owner, QUrl url) -> QCoro::Task<int> {
        const CappedReply reply = co_await cappedGet(owner->get(), QNetworkRequest(url), 5s, 100);
        // The reply is a local by now, so its status can still be returned once the manager is
        // gone.
        owner->reset();
        co_return reply.status;
    };
    EXPECT_EQ(run(readThenDrop(&network, QUrl(server.url("/x")))), 200);
    EXPECT_EQ(network, nullptr);
}

}  // namespace
