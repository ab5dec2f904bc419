/*
 * Checks that the message list model gives current role values after reset, replaceLast and
 * append. Rows are read, changed and read again, so a value remembered from an earlier read would
 * show up as a stale answer.
 */
#include "ui/chat/chat_list_models.h"

#include <gtest/gtest.h>

using namespace pavlune;

namespace {

QString roleText(const MessageListModel& model, int row, const char* role) {
    return model.index(row).data(model.roleNames().key(role)).toString();
}

Message message(const QString& id, const QString& content) {
    return Message{.id = id, .role = MessageRole::assistant, .content = content, .timestamp = LocalTime(0)};
}

// A row's fields are kept between role reads; every change of the list must show in the next read.
TEST(MessageListModelTest, ReadsFollowEveryChangeOfTheRows) {
    MessageListModel model;
    model.reset({message("a", "first"), message("b", "par")});
    EXPECT_EQ(roleText(model, 1, "content"), "par");
    EXPECT_EQ(roleText(model, 1, "id"), "b");

    Message longer = message("b", "partial answer");
    longer.status = MessageStatus::streaming;
    model.replaceLast(longer);
    // Row 1 has just been read as "par", so this fails if replaceLast leaves the remembered row in
    // place.
    EXPECT_EQ(roleText(model, 1, "content"), "partial answer");
    EXPECT_EQ(roleText(model, 1, "status"), "streaming");
    EXPECT_EQ(roleText(model, 0, "content"), "first");

    model.append(message("c", "next"));
    // A new row is readable at once, and the row before it keeps its replaced text.
    EXPECT_EQ(roleText(model, 2, "content"), "next");
    EXPECT_EQ(roleText(model, 1, "content"), "partial answer");

    model.reset({message("x", "other conversation")});
    EXPECT_EQ(roleText(model, 0, "content"), "other conversation");
    EXPECT_EQ(roleText(model, 0, "id"), "x");
}

}  // namespace
