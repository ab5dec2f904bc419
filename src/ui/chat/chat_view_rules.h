#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <optional>

#include "services/chat/chat_records.h"
#include "ui/chat/chat_list_models.h"

namespace pavlune {

// One line of the process-status strip: an icon name and its text.
struct StripLine {
    QString icon;
    QString text;
};

// What the process-status strip shows for a list of statuses.
struct StripContent {
    QList<StripLine> lines;
    bool expandable = false;
    QStringList details;  // "· title — url", one per result
    QString points;       // the reasoning points, when any
};

// The rules of the chat home that need no pixels: greeting, strip lines, clipping, scrolling,
// titles. The screens ask them through the `ChatRules` singleton.
class ChatRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static constexpr int kScrollDownThreshold = 200;
    // The widest the message column and the composer grow: a line of text stays readable on a wide
    // window.
    static constexpr int kReadableWidth = 800;

    using QObject::QObject;

    // The greeting's string key for a local hour (0–23).
    Q_INVOKABLE static QString greetKey(int hour);
    // The greeting key for the hour now.
    Q_INVOKABLE static QString greetKeyNow();

    // `text` when it has at most `max` UTF-16 units, else its first `max` and "…".
    Q_INVOKABLE static QString clip(const QString& text, int max = 48);
    // What assistive technology reads for a message bubble: a failed send says so; any other message
    // its text on one line, its first `kSpokenUnits` UTF-16 units (never half a character) and "…".
    // A reply (`markdown`) is read without its marks (`**`, backticks, "#"), from its first
    // `kSpokenSource` units only, so a long reply is not parsed on every token.
    static constexpr int kSpokenUnits = 200;
    static constexpr int kSpokenSource = 4000;
    Q_INVOKABLE static QString spokenText(const QString& content, bool failed, bool markdown = false);
    static StripContent strip(const QList<ProcessStatus>& statuses);
    // The strip for QML: {lines: [{icon, text}], expandable, details, points}; `statuses` are maps
    // of phase, query, results ([{title, url}]) and points.
    Q_INVOKABLE static QVariantMap stripOf(const QVariantList& statuses);

    // The width of the message column and of the composer in `available` units of width.
    Q_INVOKABLE static qreal readableWidth(qreal available);

    // Where chips of these widths go when they flow in rows `available` wide and `spacing` apart,
    // each row centred: one {x, row} per chip, in order. A chip wider than a row has a row of its own.
    Q_INVOKABLE static QVariantList centredFlow(const QVariantList& widths, qreal available, qreal spacing);

    // Whether the scroll-to-bottom button shows at this distance from the end.
    Q_INVOKABLE static bool showScrollDown(qreal maxExtent, qreal offset);
    // Whether new inputs of the message list scroll it to its end.
    Q_INVOKABLE static bool scrollOnChange(int oldCount, const QString& oldLastText, int newCount,
                                           const QString& newLastText);

    // The last message's text in the chat home's message list; empty when there is none.
    Q_INVOKABLE static QString lastTextIn(QObject* messages);
    // The index of the nearest user message before `index`, or -1.
    static int previousUserMessage(const QList<Message>& messages, int index);
    // The id of the nearest user message before row `index` of the chat home's list; empty when none.
    Q_INVOKABLE static QString previousUserMessageIdIn(QObject* messages, int index);

    // The top bar's title: the open conversation's title when it is not blank, else "PVA".
    static QString activeTitle(const std::optional<QString>& activeId, const QList<ConversationItem>& items);
    // The same for QML: an empty id is no open conversation; `conversations` is the full list.
    Q_INVOKABLE static QString activeTitleIn(const QString& activeId, QObject* conversations);
};

}  // namespace pavlune
