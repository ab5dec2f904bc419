/*
 * Feeds an EventStream raw bytes in chosen pieces and checks what comes out. Complete events reach
 * the callback given at construction, while feed throws when a line, the whole body or the JSON
 * nesting goes beyond what it accepts. Feeding comes first, then finish, and complete is asked
 * last.
 */
#include "harness/chat/event_stream.h"

#include "support/sse.h"
#include "support/deep_json.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

// Turns the message of a std::exception into a string to compare. An empty result means that the
// step ran through.
QString failureOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

TEST(EventStreamTest, ManyEventsInOnePieceAreAllReadInOrder) {
    QStringList sent;
    QByteArray piece;
    for (int i = 0; i < 2000; ++i) {
        sent << QString::number(i);
        piece += test::sseDelta(sent.last());
    }
    QStringList heard;
    EventStream events([&](const QString& delta) { heard << delta; });
    // The cut ignores event borders, so a line left open by one feed must be continued by the
    // next.
    events.feed(piece.left(piece.size() / 2 + 3));
    events.feed(piece.mid(piece.size() / 2 + 3) + "data: [DONE]\n");
    events.finish();
    EXPECT_EQ(heard, sent);
    EXPECT_TRUE(events.complete());
}

TEST(EventStreamTest, AnOpenLinePastItsCapStopsTheReadingAtTheCap) {
    EventStream events({});
    const QByteArray piece(64 * 1024, 'x');
    qsizetype fed = 0;
    const QString error = failureOf([&] {
        events.feed("data: ");
        for (int i = 0; i < 1024; ++i) {  // 64 MiB if nothing stopped it
            events.feed(piece);
            // Not reached for the piece that throws, so fed counts accepted bytes only.
            fed += piece.size();
        }
    });
    EXPECT_EQ(error, "流式事件超过 8 MiB 上限");
    EXPECT_LE(fed, kEventLineLimit);
}

TEST(EventStreamTest, ACompleteLinePastItsCapAndABodyPastItsCapAreRefused) {
    EventStream oneLine({});
    EXPECT_EQ(failureOf([&] { oneLine.feed(": " + QByteArray(kEventLineLimit, 'x') + "\n"); }),
              "流式事件超过 8 MiB 上限");

    EventStream manyLines({});
    const QByteArray comment = ": " + QByteArray(1 << 20, 'x') + "\n";
    EXPECT_EQ(failureOf([&] {
                  // Each comment is about 1 MiB, well under the line cap, but 40 of them pass 32
                  // MiB together.
                  for (int i = 0; i < 40; ++i)
                      manyLines.feed(comment);
              }),
              "响应超过 32 MiB 上限");
}

TEST(EventStreamTest, AnEventNestedTooDeepIsAnUnexpectedShape) {
    EventStream events({});
    EXPECT_EQ(failureOf([&] { events.feed("data: {\"choices\":" + test::deepArrayText(100000) + "}\n"); }),
              "响应结构不符合预期");
}

}  // namespace
