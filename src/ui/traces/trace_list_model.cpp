/*
 * Turns backend trace objects into rows a QML list can show, newest first. reset() sorts and
 * stores the raw JSON; data() builds a TraceCard when a row is read and keeps that one card for
 * the row's other roles. Both reset() and clear() drop the kept card together with the rows it
 * came from.
 */
#include "ui/traces/trace_list_model.h"

#include <algorithm>

#include "ui/persona/schedule_controller.h"

namespace pavlune {

double traceTime(const Json& trace) {
    const auto it = trace.find("ts");
    return it != trace.end() && it->is_number() ? it->get<double>() : 0.0;
}

TraceCard TraceCard::of(const Json& trace) {
    TraceCard card;
    card.chat = textAt(trace, "kind") == QStringLiteral("chat");
    card.time = execTimeText(traceTime(trace));
    // Logged work names its task; a trace without one, and every chat turn, shows its text.
    const bool hasTask = trace.contains("task") && !trace.at("task").is_null();
    // An empty task still counts as a task: {"task": ""} gives the placeholder, not the trace's
    // text, while a null task falls back to the text.
    const QString main = card.chat || !hasTask ? textAt(trace, "text") : textAt(trace, "task");
    card.text = main.isEmpty() ? QStringLiteral("(空内容)") : main;
    const QString reply = textAt(trace, "reply");
    if (card.chat && !reply.isEmpty())
        card.reply = QStringLiteral("回复：") + reply;
    QStringList meta;
    if (const QString engine = textAt(trace, "engine"); !engine.isEmpty())
        meta << QStringLiteral("引擎 ") + engine;
    if (const QString source = textAt(trace, "source"); !source.isEmpty())
        meta << QStringLiteral("来源 ") + source;
    card.meta = meta.join(QStringLiteral(" · "));
    return card;
}

int TraceListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is one of its rows, and a row has no children.
    return parent.isValid() ? 0 : int(_traces.size());
}

QVariant TraceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || size_t(index.row()) >= _traces.size())
        return {};
    if (_cachedRow != index.row()) {
        _cached = TraceCard::of(_traces[size_t(index.row())]);
        _cachedRow = index.row();
    }
    const TraceCard& card = _cached;
    switch (role) {
    case ChatRole:
        return card.chat;
    case TimeRole:
        return card.time;
    case TextRole:
        return card.text;
    case ReplyRole:
        return card.reply;
    case MetaRole:
        return card.meta;
    default:
        return {};
    }
}

QHash<int, QByteArray> TraceListModel::roleNames() const {
    return {{ChatRole, "chat"}, {TimeRole, "time"}, {TextRole, "text"}, {ReplyRole, "reply"}, {MetaRole, "meta"}};
}

void TraceListModel::reset(const Json& list) {
    std::vector<Json> traces;
    for (const Json& element : list) {
        if (element.is_object())
            traces.push_back(element);
    }
    // Sorted before the reset begins, so the view sees just the swap. Traces without a numeric
    // "ts" count as 0 and sink below positive times: 5, none, 9 becomes 9, 5, none.
    std::stable_sort(traces.begin(), traces.end(),
                     [](const Json& a, const Json& b) { return traceTime(a) > traceTime(b); });
    beginResetModel();
    _traces = std::move(traces);
    // Row numbers now name other traces; a kept index would let data() return the old card for
    // that row.
    _cachedRow = -1;
    endResetModel();
}

void TraceListModel::clear() {
    beginResetModel();
    _traces.clear();
    _cachedRow = -1;
    endResetModel();
}

}  // namespace pavlune
