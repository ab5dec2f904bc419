#pragma once

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "harness/core/action_table.h"
#include "harness/core/json.h"

namespace pavlune {

class HarnessStore;

// The two read-outs of the chat memory (the "turns" collection) that the screens show: the diary,
// turns grouped by local calendar day with a day's deletion, and the keyword graph of terms linked
// by co-occurrence. Keeps no state: every request reads "turns.json" afresh.
class MemoryDiary {
public:
    static constexpr const char* kTurnsFile = "turns.json";
    // Bounds that keep the graph drawable by the screen.
    static constexpr int kMaxNodes = 800;
    static constexpr int kMaxEdges = 2400;

    explicit MemoryDiary(const HarnessStore& store);

    // Installs "memory_event" and the rpc action "graph_query".
    void registerTopics(TopicTable& topics, ActionTable& rpc) const;

    // The "memory_event" topic: "diary" (the default) and "delete_day".
    QCoro::Task<Json> _memoryEvent(Json payload) const;
    // The "graph_query" action of "rpc".
    QCoro::Task<Json> _graphQuery() const;

    // The local calendar day (YYYY-MM-DD) of a record's "ts"; the day of `now` when "ts" is not a
    // number. Throws std::range_error when the instant lies outside the representable dates.
    static QString dayKey(const Json& record, const QDateTime& now);
    // The distinct terms of `text` in order of first occurrence: runs of two or more CJK ideographs
    // (U+4E00..U+9FA5) and runs of three or more Latin letters, case kept.
    static QStringList terms(const QString& text);

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    static Json _diary(const Json& turns);
    QCoro::Task<Json> _deleteDay(Json payload, Json turns) const;
    bool _turnsFileDamaged() const;

    const HarnessStore& _store;
    ActionTable _actions;
};

}  // namespace pavlune
