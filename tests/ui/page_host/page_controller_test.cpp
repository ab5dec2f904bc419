/*
 * Checks what becomes of a page's request, from the PageReply value to the page that awaits it.
 * The first tests feed payloads of many shapes to the reply's text and list functions. The later
 * ones go through LoadingPage, which awaits send() and keeps the outcome. ScriptedRequests takes
 * the place of the bridge there: it records a request at once and answers only after the test has
 * set a reply or a failure, so a page can be closed or destroyed in between. Loads are started
 * without being awaited, so a test turns the event loop with spinUntil before it reads an outcome.
 */
#include "ui/page_host/page_controller.h"

#include <qcoro/qcorotimer.h>
#include <QSignalSpy>

#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

struct ShapeCase {
    const char* name;
    // When set, the reply is built as a failed one and the payload is not looked at.
    std::optional<QString> failure;
    Json payload;
    QString expected;  // after the page's prefix; empty: the reply is ok
};

class FailureTextTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(FailureTextTest, GivesWhatFollowsThePrefix) {
    const ShapeCase& c = GetParam();
    const PageReply reply = c.failure ? PageReply::failed(*c.failure) : PageReply::replied(c.payload);
    EXPECT_EQ(reply.failureText(shapeText::kUnexpected), c.expected);
}

// A refusal shows its error as text, so the number 42 reads "42", while a missing or null error
// falls back to the text passed in. A raised failure keeps its own text. The lambda at the end
// turns each name into a part of the test's name, so names must be unique and free of blanks or
// dashes.
INSTANTIATE_TEST_SUITE_P(
    Replies, FailureTextTest,
    ::testing::Values(
        ShapeCase{"ok", std::nullopt, Json{{"ok", true}, {"rules", Json::array()}}, ""},
        ShapeCase{"refused", std::nullopt, Json{{"ok", false}, {"error", "规则标题为空"}}, "规则标题为空"},
        ShapeCase{"refusedWithoutError", std::nullopt, Json{{"ok", false}}, "后端返回了非预期结构"},
        ShapeCase{"nullError", std::nullopt, Json{{"ok", false}, {"error", nullptr}}, "后端返回了非预期结构"},
        ShapeCase{"numericError", std::nullopt, Json{{"ok", false}, {"error", 42}}, "42"},
        // Only the boolean true is ok: a 1 or "true" is a reply of another shape.
        ShapeCase{"okAsNumber", std::nullopt, Json{{"ok", 1}}, "后端返回了非预期结构"},
        ShapeCase{"okAsText", std::nullopt, Json{{"ok", "true"}, {"error", "x"}}, "x"},
        ShapeCase{"list", std::nullopt, Json::array({1, 2}), "后端返回了非预期结构"},
        ShapeCase{"text", std::nullopt, Json("ok"), "后端返回了非预期结构"},
        ShapeCase{"null", std::nullopt, Json(), "后端返回了非预期结构"},
        ShapeCase{"notConnected", QString::fromUtf8(BackendNotConnected::kText), Json(),
                  QString::fromUtf8(BackendNotConnected::kText)},
        ShapeCase{"timedOut", QStringLiteral("memory_event 请求超时（timeout 45 s）"), Json(),
                  "memory_event 请求超时（timeout 45 s）"}),
    [](const auto& info) { return std::string(info.param.name); });

// A miss is an empty result and not an empty list, so a caller can tell a reply without days from
// one whose list of days is empty.
TEST(PageReplyTest, ListAtNeedsAMapHoldingAList) {
    EXPECT_EQ(PageReply::replied(Json{{"days", Json::array({1})}}).listAt("days"), Json::array({1}));
    EXPECT_FALSE(PageReply::replied(Json{{"days", Json::object()}}).listAt("days"));
    EXPECT_FALSE(PageReply::replied(Json{{"other", Json::array()}}).listAt("days"));
    EXPECT_FALSE(PageReply::replied(Json::array()).listAt("days"));
    EXPECT_FALSE(PageReply::failed("x").listAt("days"));
}

// The caller's fallback is used for a map without an error; a list or plain text gets the fixed
// shape text instead, and a raised failure its own.
TEST(PageReplyTest, RefusalTextNamesTheShapeOnlyForANonMap) {
    const struct {
        const char* name;
        PageReply reply;
        QString expected;
    } cases[] = {
        {"error", PageReply::replied(Json{{"ok", false}, {"error", "坏了"}}), "坏了"},
        {"noError", PageReply::replied(Json{{"ok", false}}), "创建失败"},
        {"list", PageReply::replied(Json::array()), "后端返回格式异常"},
        {"text", PageReply::replied(Json("x")), "后端返回格式异常"},
        {"raised", PageReply::failed("未连接"), "未连接"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusalText(c.reply, "创建失败"), c.expected) << c.name;
}

// The text is cut at the dot without a check that it is a time, so "1.5" gives "1". In the last
// case the second T stands behind the dot and goes away with the fraction.
TEST(PageReplyTest, StoredTimeDropsTheTAndTheFraction) {
    const struct {
        QString stored;
        QString shown;
    } cases[] = {
        {"2026-05-01T09:30:12.123456", "2026-05-01 09:30:12"},
        {"2026-05-01T09:30:12", "2026-05-01 09:30:12"},
        {"", ""},
        {"1.5", "1"},
        {"2026-05-01T09:30:12.1T2", "2026-05-01 09:30:12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storedTimeText(c.stored), c.shown) << c.stored.toStdString();
}

// Unlike refusalText, a payload that is no map gets the caller's fallback here too.
TEST(PageReplyTest, ErrorOrFallsBackForEveryOtherShape) {
    EXPECT_EQ(PageReply::replied(Json{{"error", "坏了"}}).errorOr("后端返回异常"), "坏了");
    EXPECT_EQ(PageReply::replied(Json{{"ok", false}}).errorOr("后端返回异常"), "后端返回异常");
    EXPECT_EQ(PageReply::replied(Json("x")).errorOr("后端返回异常"), "后端返回异常");
}

TEST(PageReplyTest, BadStateTextPrefixesTheMessage) {
    EXPECT_EQ(badStateText(shapeText::kUnexpected), "Bad state: 后端返回了非预期结构");
}

// A request function whose replies the test releases one by one.
struct ScriptedRequests {
    // Filled before any wait, as topic, blank and compact JSON, so a test can check it right after
    // the load is started.
    QStringList sent;
    // Stays set once given: later requests are then answered without waiting.
    std::optional<Json> reply;
    std::optional<QString> failure;
    // Makes a request throw at once, whatever reply and failure hold.
    bool notConnected = false;
    int answered = 0;  // replies handed back to their senders

    // The function keeps a pointer to this object, which must outlive every request still waiting.
    // The tests declare it before the page, so it is destroyed after it.
    PageRequest function() {
        return [this](QString topic, Json payload) { return answer(std::move(topic), std::move(payload)); };
    }
    // The parameters are taken by value because the coroutine reads them again after its waits,
    // when a caller's temporaries would be gone.
    QCoro::Task<BridgeEnvelope> answer(QString topic, Json payload) {
        sent << topic + " " + qs(payload.dump());
        if (notConnected)
            throw BackendNotConnected();
        // Each sleep gives control back to the event loop, so the test can go on and set one of
        // the two.
        while (!reply && !failure)
            co_await QCoro::sleepFor(5ms);
        if (failure)
            throw TimeoutError(*failure);
        // Only replies count; a throw above leaves the counter as it was.
        ++answered;
        co_return BridgeEnvelope::control(topic, *reply, "1");
    }
};

// A page that keeps the outcome of its one load, as a real page's state would.
class LoadingPage : public PageController {
public:
    using PageController::PageController;
    std::optional<PageReply> outcome;
    // Raised after outcome is stored, so a test that has waited for the count may read the
    // outcome.
    int finished = 0;

    // `arrivals` outlives the page: it counts the replies that reached the page's code.
    QCoro::Task<> load(int* arrivals = nullptr) {
        const Json diary{{"action", "diary"}};
        std::optional<PageReply> reply = co_await send("memory_event", diary);
        // This must stay ahead of every access to a member: the page may have been closed or
        // destroyed during the wait.
        if (!reply)
            co_return;
        if (arrivals)
            ++*arrivals;
        outcome = std::move(reply);
        ++finished;
    }
};

TEST(PageControllerTest, HandsTheReplyOnWhileShown) {
    ScriptedRequests requests;
    LoadingPage page(requests.function());
    page.load();
    // A QCoro task starts at once and runs up to its first wait, so the request is already
    // recorded without a turn of the loop.
    EXPECT_EQ(requests.sent, QStringList{R"(memory_event {"action":"diary"})"});
    requests.reply = Json{{"days", Json::array()}};
    ASSERT_TRUE(spinUntil([&] { return page.finished == 1; }));
    EXPECT_FALSE(page.outcome->raised());
    EXPECT_EQ(page.outcome->listAt("days"), Json::array());
}

TEST(PageControllerTest, GivesTheFailureTextsOfTheBridge) {
    ScriptedRequests requests;
    requests.notConnected = true;
    LoadingPage page(requests.function());
    page.load();
    ASSERT_TRUE(spinUntil([&] { return page.finished == 1; }));
    EXPECT_EQ(page.outcome->failureText(shapeText::kUnexpected), QString::fromUtf8(BackendNotConnected::kText));

    requests.notConnected = false;
    requests.failure = QStringLiteral("memory_event 请求超时（timeout 45 s）");
    page.load();
    // The same page loads twice, so the wait is for 2; waiting for 1 would end at once and read
    // the first outcome.
    ASSERT_TRUE(spinUntil([&] { return page.finished == 2; }));
    EXPECT_EQ(page.outcome->failureText(shapeText::kUnexpected), "memory_event 请求超时（timeout 45 s）");
}

TEST(PageControllerTest, DropsAReplyThatArrivesAfterClose) {
    ScriptedRequests requests;
    LoadingPage page(requests.function());
    QSignalSpy shownChanges(&page, &PageController::shownChanged);
    int arrivals = 0;
    page.load(&arrivals);
    page.close();
    EXPECT_FALSE(page.shown());
    EXPECT_EQ(shownChanges.count(), 1);
    requests.reply = Json{{"days", Json::array()}};
    ASSERT_TRUE(spinUntil([&] { return requests.answered == 1; }));
    // The request was answered, so a zero here means that the reply was dropped and not that it is
    // still on its way.
    EXPECT_EQ(arrivals, 0);
    EXPECT_EQ(page.finished, 0);
    EXPECT_FALSE(page.outcome);
    // Closing a closed page is no change and gives no second signal.
    page.close();
    EXPECT_EQ(shownChanges.count(), 1);
}

TEST(PageControllerTest, AReplyAfterTheControllerIsGoneTouchesNothing) {
    ScriptedRequests requests;
    auto page = std::make_unique<LoadingPage>(requests.function());
    int arrivals = 0;
    page->load(&arrivals);
    // Destroys the page while its request still waits; the request itself goes on, since it
    // belongs to `requests`.
    page.reset();
    requests.reply = Json{{"days", Json::array()}};
    ASSERT_TRUE(spinUntil([&] { return requests.answered == 1; }));
    EXPECT_EQ(arrivals, 0);
}

class PageControllerBackendTest : public test::BackendFixture {};

TEST_F(PageControllerBackendTest, SendsThroughTheBridgeClient) {
    // This client is never told to connect, so the load ends with the not-connected text.
    BackendClient idle(test::sourceOf(backend.get()));
    LoadingPage offline(requestThrough(idle));
    offline.load();
    ASSERT_TRUE(spinUntil([&] { return offline.finished == 1; }));
    EXPECT_EQ(offline.outcome->failureText(shapeText::kUnexpected), QString::fromUtf8(BackendNotConnected::kText));

    const auto client = connectedClient();
    LoadingPage page(requestThrough(*client));
    page.load();
    ASSERT_TRUE(spinUntil([&] { return page.finished == 1; }));
    // The diary reply carries no "ok" and is read without it.
    EXPECT_FALSE(page.outcome->raised());
    EXPECT_EQ(page.outcome->listAt("days"), Json::array());
}

}  // namespace
