/*
 * Turns chat data into what the chat screens show: greeting keys, shortened and spoken texts, the
 * status strip, chip positions, scroll decisions and titles. The functions keep no state, so apart
 * from the clock read in `greetKeyNow` a result depends on the arguments alone. Strip data arrives
 * from QML as variant maps, becomes `ProcessStatus` records, passes through `strip` and leaves as
 * maps again. The functions whose names end in "In" cast a QObject from QML to the list model they
 * expect and fall back to an empty or default answer when the cast fails.
 */
#include "ui/chat/chat_view_rules.h"

#include <QDateTime>
#include <algorithm>

#include "ui/chat/chat_list_models.h"
#include "ui/chat/markdown_document.h"

namespace pavlune {

namespace {

QString textOrEmpty(const std::optional<QString>& text) {
    return text.value_or(QString());
}

// A missing or null query or points stays unset, while an empty string counts as set. A missing
// results list gives no hits.
ProcessStatus statusOf(const QVariantMap& map) {
    ProcessStatus status;
    status.phase = map.value("phase").toString();
    if (map.contains("query") && !map.value("query").isNull())
        status.query = map.value("query").toString();
    for (const QVariant& hit : map.value("results").toList()) {
        const QVariantMap result = hit.toMap();
        status.results.append({result.value("title").toString(), result.value("url").toString()});
    }
    if (map.contains("points") && !map.value("points").isNull())
        status.points = map.value("points").toString();
    return status;
}

}  // namespace

// The limits are inclusive and tested in rising order, so each test needs only its upper bound:
// hour 8 is still "early", 9 is "am", 13 is "noon" and 14 is "afternoon". Hours from 18 on fall
// through to "evening".
QString ChatRules::greetKey(int hour) {
    if (hour <= 4)
        return QStringLiteral("home.greet.night");
    if (hour <= 8)
        return QStringLiteral("home.greet.early");
    if (hour <= 11)
        return QStringLiteral("home.greet.am");
    if (hour <= 13)
        return QStringLiteral("home.greet.noon");
    if (hour <= 17)
        return QStringLiteral("home.greet.afternoon");
    return QStringLiteral("home.greet.evening");
}

QString ChatRules::greetKeyNow() {
    return greetKey(QTime::currentTime().hour());
}

QString ChatRules::clip(const QString& text, int max) {
    if (text.size() <= max)
        return text;
    return text.left(max) + QStringLiteral("…");
}

QString ChatRules::spokenText(const QString& content, bool failed, bool markdown) {
    if (failed)
        return QStringLiteral("消息发送失败，可重试");
    const QString line = markdown ? MarkdownDocument::plainText(content.left(kSpokenSource)) : content.simplified();
    if (line.size() <= kSpokenUnits)
        return line;
    // `line` is longer than 200 units here, so index 199, the last unit to keep, exists. When it
    // is the first half of a surrogate pair, the cut moves back to 199 and the pair is dropped
    // whole.
    const int cut = line.at(kSpokenUnits - 1).isHighSurrogate() ? kSpokenUnits - 1 : kSpokenUnits;
    return line.left(cut) + QStringLiteral("…");
}

StripContent ChatRules::strip(const QList<ProcessStatus>& statuses) {
    std::optional<QString> running;
    const ProcessStatus* done = nullptr;
    const ProcessStatus* reasoning = nullptr;
    // A later status of the same phase replaces the earlier one, and other phases are ignored. The
    // pointers refer into the caller's list, which stays unchanged while this function runs.
    for (const ProcessStatus& status : statuses) {
        if (status.phase == QLatin1String("searching"))
            running = textOrEmpty(status.query);
        else if (status.phase == QLatin1String("search_done"))
            done = &status;
        else if (status.phase == QLatin1String("thinking_done"))
            reasoning = &status;
    }
    // A finished search hides the "searching" line, whichever of the two stands first in the list.
    if (done)
        running.reset();

    StripContent content;
    if (running)
        content.lines.append({QStringLiteral("sensors"),
                              QStringLiteral("正在联网检索：") + clip(*running) + QStringLiteral("…")});
    if (done && done->results.isEmpty())
        content.lines.append({QStringLiteral("search_off"), QStringLiteral("联网检索未获取到来源")});
    if (done && !done->results.isEmpty()) {
        QStringList titles;
        for (const SearchHit& hit : done->results)
            titles.append(clip(hit.title, 20));
        content.lines.append(
            {QStringLiteral("public"), QStringLiteral("检索到 ") + QString::number(done->results.size()) +
                                           QStringLiteral(" 个来源：") + titles.join(QStringLiteral("、"))});
    }
    if (reasoning)
        content.lines.append({QStringLiteral("psychology"), QStringLiteral("已完成深度推理")});

    const bool hasResults = done && !done->results.isEmpty();
    const QString points = reasoning ? textOrEmpty(reasoning->points) : QString();
    // Reasoning points alone make the strip expandable, even when the search found nothing. A
    // finished reasoning without points adds its line but nothing to expand.
    content.expandable = hasResults || !points.isEmpty();
    if (hasResults) {
        for (const SearchHit& hit : done->results)
            content.details.append(QStringLiteral("· ") + hit.title + QStringLiteral(" — ") + hit.url);
    }
    content.points = points;
    return content;
}

QVariantMap ChatRules::stripOf(const QVariantList& statuses) {
    QList<ProcessStatus> list;
    for (const QVariant& status : statuses)
        list.append(statusOf(status.toMap()));
    const StripContent content = strip(list);
    QVariantList lines;
    for (const StripLine& line : content.lines)
        lines.append(QVariantMap{{"icon", line.icon}, {"text", line.text}});
    return {{"lines", lines},
            {"expandable", content.expandable},
            {"details", content.details},
            {"points", content.points}};
}

qreal ChatRules::readableWidth(qreal available) {
    // 1200 gives 800, 500 stays 500, and a negative width gives 0.
    return std::clamp(available, qreal(0), qreal(kReadableWidth));
}

// With widths 60, 50 and 40, 120 available and spacing 10, the second chip just fits (60 + 10 + 50
// = 120) and the third opens row 1. Row 0 is 120 wide and starts at 0, so its chips stand at 0 and
// 70; row 1 starts at (120 - 40) / 2 = 40.
QVariantList ChatRules::centredFlow(const QVariantList& widths, qreal available, qreal spacing) {
    // Rows first: each takes chips while they fit.
    QList<QList<qreal>> rows;
    qreal used = 0;
    for (const QVariant& value : widths) {
        const qreal width = value.toReal();
        // The empty check is needed for the first chip: a narrow one would pass the width test,
        // and `rows.last()` would have no row to return.
        if (rows.isEmpty() || used + spacing + width > available) {
            rows.append(QList<qreal>{width});
            used = width;
        } else {
            rows.last().append(width);
            used += spacing + width;
        }
    }
    QVariantList places;
    for (qsizetype row = 0; row < rows.size(); ++row) {
        qreal total = spacing * qreal(rows[row].size() - 1);
        for (const qreal width : rows[row])
            total += width;
        // A row wider than the space would get a negative start; it starts at 0 instead and runs
        // over the right edge.
        qreal x = std::max(qreal(0), (available - total) / 2);
        for (const qreal width : rows[row]) {
            places.append(QVariantMap{{"x", x}, {"row", int(row)}});
            x += width + spacing;
        }
    }
    return places;
}

bool ChatRules::showScrollDown(qreal maxExtent, qreal offset) {
    return maxExtent - offset > kScrollDownThreshold;
}

bool ChatRules::scrollOnChange(int oldCount, const QString& oldLastText, int newCount,
                               const QString& newLastText) {
    if (oldCount != newCount)
        return true;
    // While an answer streams, the count stays the same and only the last text grows, so this
    // comparison keeps the list at its end.
    return oldCount > 0 && newCount > 0 && oldLastText != newLastText;
}

int ChatRules::previousUserMessage(const QList<Message>& messages, int index) {
    // The search starts strictly before `index`. An index past the end starts at the last message,
    // and 0 or less gives -1 at once.
    for (int i = std::min<int>(index, messages.size()) - 1; i >= 0; --i) {
        if (messages[i].role == MessageRole::user)
            return i;
    }
    return -1;
}

QString ChatRules::previousUserMessageIdIn(QObject* messages, int index) {
    const auto* list = qobject_cast<MessageListModel*>(messages);
    if (!list)
        return {};
    const int found = previousUserMessage(list->messages(), index);
    return found < 0 ? QString() : list->messages()[found].id;
}

QString ChatRules::lastTextIn(QObject* messages) {
    const auto* list = qobject_cast<MessageListModel*>(messages);
    return list && !list->messages().isEmpty() ? list->messages().last().content : QString();
}

QString ChatRules::activeTitleIn(const QString& activeId, QObject* conversations) {
    const auto* list = qobject_cast<ConversationListModel*>(conversations);
    std::optional<QString> id;
    if (!activeId.isEmpty())
        id = activeId;
    return activeTitle(id, list ? list->items() : QList<ConversationItem>());
}

QString ChatRules::activeTitle(const std::optional<QString>& activeId, const QList<ConversationItem>& items) {
    if (activeId) {
        for (const ConversationItem& item : items) {
            // An open conversation with a blank title is passed over, so the default below is
            // shown for it too.
            if (item.id == *activeId && !item.title.trimmed().isEmpty())
                return item.title;
        }
    }
    return QStringLiteral("PVA");
}

}  // namespace pavlune
