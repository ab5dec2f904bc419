#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// One work trace as its card shows it.
struct TraceCard {
    bool chat = false;
    QString time;  // "03-07 09:05", or "时间未知"
    QString text;  // the main text, "(空内容)" when empty
    QString reply; // "回复：" + the reply of a chat turn; empty otherwise
    QString meta;  // "引擎 x · 来源 y", each part only when set

    static TraceCard of(const Json& trace);
};

// The trace's "ts" when it is a number, else 0.
double traceTime(const Json& trace);

// The traces, newest first, for a virtualised list: a card's texts are made only when the view
// asks for that row, so 50,000 traces cost the list only the rows on screen.
class TraceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the traces page owns its list")
public:
    enum Role { ChatRole = Qt::UserRole + 1, TimeRole, TextRole, ReplyRole, MetaRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Keeps the maps of `list` (other elements skipped), newest first; equal times keep their order.
    void reset(const Json& list);
    void clear();

private:
    std::vector<Json> _traces;
    // The view asks each role of a row in turn: the row's card is made once for all of them.
    mutable int _cachedRow = -1;
    mutable TraceCard _cached;
};

}  // namespace pavlune
