/*
 * Pins the rules behind the chat screen with inputs and expected results: greetings by hour,
 * clipping, spoken text, the status strip, widths, chip layout, scrolling and titles. The calls to
 * ChatRules and HomeController are static, so no controller, window or event loop is needed, and
 * each test builds its own data. The two helpers make statuses and messages with defaults, so that
 * a case spells out just the fields it is about.
 */
#include "ui/chat/chat_view_rules.h"

#include <gtest/gtest.h>

#include "ui/chat/home_controller.h"

namespace pavlune {
namespace {

TEST(ChatRules, GreetingKeyAtTheHourBoundaries) {
    // Each band is checked at its first and its last hour: 4 is still night while 5 is early, 17
    // is afternoon while 18 is evening.
    const std::pair<int, const char*> cases[] = {
        {0, "home.greet.night"},      {4, "home.greet.night"},    {5, "home.greet.early"},
        {8, "home.greet.early"},      {9, "home.greet.am"},       {11, "home.greet.am"},
        {12, "home.greet.noon"},      {13, "home.greet.noon"},    {14, "home.greet.afternoon"},
        {17, "home.greet.afternoon"}, {18, "home.greet.evening"}, {23, "home.greet.evening"},
    };
    for (const auto& [hour, key] : cases)
        EXPECT_EQ(ChatRules::greetKey(hour), QString::fromLatin1(key)) << hour;
}

TEST(ChatRules, ClipCountsUtf16Units) {
    // A text of exactly the limit stays whole. One unit more cuts it to the limit and adds the
    // ellipsis, so the result can be one unit longer than the limit.
    EXPECT_EQ(ChatRules::clip(QString(20, 'a'), 20), QString(20, 'a'));
    EXPECT_EQ(ChatRules::clip(QString(21, 'a'), 20), QString(20, 'a') + QStringLiteral("…"));
    // A character outside the basic plane is two units.
    const QString emoji = QString::fromUtf8("😀");
    EXPECT_EQ(ChatRules::clip(emoji + "a", 2), emoji + QStringLiteral("…"));
    // With no limit given, 48 units still pass uncut.
    EXPECT_EQ(ChatRules::clip(QString(48, 'q')), QString(48, 'q'));
}

// The two line breaks become one space and the ends are trimmed, but Markdown marks stay. 199
// letters, an emoji and a "b" make 202 units; a cut at 200 would split the emoji's pair, so it
// falls back to 199. A failed message is read as the fixed failure text in place of its content.
TEST(ChatRules, ABubbleIsReadAsItsTextOnOneLineCutAtTwoHundredUnits) {
    const QString emoji = QString::fromUtf8("😀");
    const struct {
        QString content;
        bool failed;
        QString spoken;
    } cases[] = {
        {"2", false, "2"},
        {"  1 + 1\n\n= **2**  ", false, "1 + 1 = **2**"},
        {QString(200, 'a'), false, QString(200, 'a')},
        {QString(201, 'a'), false, QString(200, 'a') + QStringLiteral("…")},
        // Never half of a character outside the basic plane.
        {QString(198, 'a') + emoji, false, QString(198, 'a') + emoji},
        {QString(199, 'a') + emoji + "b", false, QString(199, 'a') + QStringLiteral("…")},
        {"", false, ""},
        {"partial", true, QStringLiteral("消息发送失败，可重试")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChatRules::spokenText(c.content, c.failed), c.spoken) << c.content.toStdString();
}

ProcessStatus status(const char* phase, std::optional<QString> query = {}, QList<SearchHit> results = {},
                     std::optional<QString> points = {}) {
    return {QString::fromLatin1(phase), query, results, points};
}

TEST(ChatRules, StripLines) {
    // A running search alone, its query clipped (and then closed by one more ellipsis).
    StripContent running = ChatRules::strip({status("searching", QString(50, 'x'))});
    ASSERT_EQ(running.lines.size(), 1);
    EXPECT_EQ(running.lines[0].text,
              QStringLiteral("正在联网检索：") + QString(48, 'x') + QStringLiteral("……"));
    EXPECT_FALSE(running.expandable);

    // A done status hides the running query; the later done status wins.
    StripContent done =
        ChatRules::strip({status("searching", QStringLiteral("q")),
                          status("search_done", {}, {{QStringLiteral("old"), QStringLiteral("u")}}),
                          status("search_done", {},
                                 {{QString(21, 't'), QStringLiteral("https://a")},
                                  {QString(20, 's'), QStringLiteral("https://b")}})});
    // The two search_done statuses give one line, from the second one's two hits. The 21-letter
    // title is clipped to 20 units and an ellipsis, the 20-letter one stays whole, and "、" joins
    // them.
    ASSERT_EQ(done.lines.size(), 1);
    EXPECT_EQ(done.lines[0].text, QStringLiteral("检索到 2 个来源：") + QString(20, 't') +
                                      QStringLiteral("…、") + QString(20, 's'));
    EXPECT_TRUE(done.expandable);
    // The details keep each title in full, as the clipping is for the line alone.
    EXPECT_EQ(done.details,
              QStringList({QStringLiteral("· ") + QString(21, 't') + QStringLiteral(" — https://a"),
                           QStringLiteral("· ") + QString(20, 's') + QStringLiteral(" — https://b")}));

    // No results and no points: a line but no toggle.
    StripContent empty = ChatRules::strip({status("search_done")});
    ASSERT_EQ(empty.lines.size(), 1);
    EXPECT_EQ(empty.lines[0].text, QStringLiteral("联网检索未获取到来源"));
    EXPECT_FALSE(empty.expandable);

    // The phase "other" gives no line, so the one line comes from thinking_done; its points alone
    // make the strip expandable.
    StripContent reasoning =
        ChatRules::strip({status("thinking_done", {}, {}, QStringLiteral("要点")), status("other")});
    ASSERT_EQ(reasoning.lines.size(), 1);
    EXPECT_EQ(reasoning.lines[0].text, QStringLiteral("已完成深度推理"));
    EXPECT_TRUE(reasoning.expandable);
    EXPECT_EQ(reasoning.points, QStringLiteral("要点"));

    EXPECT_TRUE(ChatRules::strip({status("unknown")}).lines.isEmpty());
    // The QML form reads maps as the controller gives them.
    const QVariantMap fromQml = ChatRules::stripOf({QVariantMap{
        {"phase", "search_done"}, {"results", QVariantList{QVariantMap{{"title", "T"}, {"url", "U"}}}}}});
    EXPECT_EQ(fromQml.value("lines").toList().value(0).toMap().value("text").toString(),
              QStringLiteral("检索到 1 个来源：T"));
}

TEST(ChatRules, ReadableWidthIsCappedOnWideWindows) {
    const std::vector<std::pair<qreal, qreal>> table{
        {-4, 0}, {0, 0}, {344, 344}, {800, 800}, {801, 800}, {2544, 800}};
    for (const auto& [available, width] : table)
        EXPECT_EQ(ChatRules::readableWidth(available), width) << available;
}

TEST(ChatRules, CentredFlowCentresEveryRow) {
    struct Case {
        QVariantList widths;
        qreal available;
        QList<std::pair<qreal, int>> places;  // x, row
    };
    // With a gap of 8 the three chips take 100 + 8 + 120 + 8 + 80 = 316. In 400 they fit and start
    // at (400 - 316) / 2 = 42. In 300 the third wraps, leaving (300 - 228) / 2 = 36 for the first
    // row and (300 - 80) / 2 = 110 for the second. A chip wider than the space starts at 0, not at
    // a negative x.
    const std::vector<Case> table{
        {{100, 120, 80}, 400, {{42, 0}, {150, 0}, {278, 0}}},
        {{100, 120, 80}, 300, {{36, 0}, {144, 0}, {110, 1}}},
        {{100, 120, 80}, 100, {{0, 0}, {0, 1}, {10, 2}}},
        {{150}, 100, {{0, 0}}},
        {{}, 300, {}},
    };
    for (const Case& c : table) {
        const QVariantList places = ChatRules::centredFlow(c.widths, c.available, 8);
        // Stops here on a wrong count, since the loop indexes both lists.
        ASSERT_EQ(places.size(), c.places.size()) << c.available;
        for (qsizetype i = 0; i < places.size(); ++i) {
            const QVariantMap place = places[i].toMap();
            EXPECT_EQ(place.value("x").toReal(), c.places[i].first) << c.available << " chip " << i;
            EXPECT_EQ(place.value("row").toInt(), c.places[i].second) << c.available << " chip " << i;
        }
    }
}

TEST(ChatRules, ScrollDecisions) {
    // The boundary lies at a distance of 200 between the two arguments: 200 gives false, 201 gives
    // true.
    EXPECT_FALSE(ChatRules::showScrollDown(1200, 1000));
    EXPECT_TRUE(ChatRules::showScrollDown(1201, 1000));
    EXPECT_TRUE(ChatRules::scrollOnChange(2, "a", 3, "b"));
    EXPECT_TRUE(ChatRules::scrollOnChange(2, "a", 2, "ab"));  // a token arrived
    EXPECT_FALSE(ChatRules::scrollOnChange(2, "a", 2, "a"));  // a status or the thinking text changed
    EXPECT_FALSE(ChatRules::scrollOnChange(0, "", 0, ""));
    EXPECT_TRUE(ChatRules::scrollOnChange(0, "", 4, "x"));
}

Message message(MessageRole role, MessageStatus status = MessageStatus::complete,
                const QString& content = "text") {
    Message m;
    // The id comes from the content and the role, so two messages with the same of both share an
    // id.
    m.id = QString::number(qHash(content) ^ int(role));
    m.role = role;
    m.status = status;
    m.content = content;
    return m;
}

TEST(ChatRules, WaitingAndThePreviousQuestion) {
    // A running send with no message yet counts as waiting too.
    EXPECT_TRUE(HomeController::awaitsFirstToken(true, {}));
    EXPECT_FALSE(HomeController::awaitsFirstToken(false, {}));
    EXPECT_TRUE(HomeController::awaitsFirstToken(
        true, {message(MessageRole::user), message(MessageRole::assistant, MessageStatus::streaming, "")}));
    EXPECT_FALSE(HomeController::awaitsFirstToken(
        true, {message(MessageRole::user), message(MessageRole::assistant, MessageStatus::streaming, "a")}));

    const QList<Message> list{message(MessageRole::system),
                              message(MessageRole::assistant, MessageStatus::complete, "1"),
                              message(MessageRole::user, MessageStatus::complete, "q"),
                              message(MessageRole::assistant, MessageStatus::complete, "2")};
    EXPECT_EQ(ChatRules::previousUserMessage(list, 1), -1);  // only a system message before it
    EXPECT_EQ(ChatRules::previousUserMessage(list, 3), 2);
}

TEST(ChatRules, ActiveTitle) {
    const QList<ConversationItem> items{{"a", "  ", {}, {}, false}, {"b", " Trip ", {}, {}, false}};
    // No active conversation, a title of spaces alone and an id that is not in the list fall back
    // to the same text; a title with other characters keeps its outer spaces.
    EXPECT_EQ(ChatRules::activeTitle(std::nullopt, items), QStringLiteral("PVA"));
    EXPECT_EQ(ChatRules::activeTitle(QStringLiteral("a"), items), QStringLiteral("PVA"));
    EXPECT_EQ(ChatRules::activeTitle(QStringLiteral("b"), items), QStringLiteral(" Trip "));
    EXPECT_EQ(ChatRules::activeTitle(QStringLiteral("gone"), items), QStringLiteral("PVA"));
}

}  // namespace
}  // namespace pavlune
