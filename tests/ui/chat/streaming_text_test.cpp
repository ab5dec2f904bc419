#include "ui/chat/streaming_text.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace pavlune {
namespace {

QString lines(int from, int to) {
    QStringList out;
    for (int i = from; i < to; ++i)
        out.append(QString::number(i));
    return out.join('\n');
}

TEST(StreamingText, GrowingTextChangesOnlyTheLastPiece) {
    StreamingText text;
    text.setText("a");
    QSignalSpy resets(&text, &QAbstractItemModel::modelReset);
    int changes = 0;
    QObject::connect(&text, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from) {
        ++changes;
        // Only the piece that was last before the change (or the one made by it) is touched.
        EXPECT_GE(from.row(), text.rowCount() - 2);
    });
    QSignalSpy inserts(&text, &QAbstractItemModel::rowsInserted);

    QString all = "a";
    for (int i = 0; i < 100; ++i) {
        all += "\nline " + QString::number(i);
        text.setText(all);
    }
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), 100 / StreamingText::kLinesPerPiece);
    EXPECT_EQ(changes, 100);
    // The pieces joined by the line breaks they were cut at give the text back.
    EXPECT_EQ(text.pieces().join('\n'), all);
    EXPECT_EQ(text.pieces(), StreamingText::split(all));
}

TEST(StreamingText, OtherChangesStartOver) {
    StreamingText text;
    text.setText(lines(0, 60));
    EXPECT_EQ(text.rowCount(), 3);
    QSignalSpy resets(&text, &QAbstractItemModel::modelReset);
    text.setText("other");
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(text.pieces(), QStringList{"other"});
    EXPECT_EQ(StreamingText::split(lines(0, StreamingText::kLinesPerPiece) + "\n").size(), 2);
}

}  // namespace
}  // namespace pavlune
