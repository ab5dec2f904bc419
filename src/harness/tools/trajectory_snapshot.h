#pragma once

#include <QList>
#include <QString>

#include "harness/core/json.h"

namespace pavlune {

enum class TrajectoryCellKind { user, context, tool, result, message };

QString trajectoryCellKindName(TrajectoryCellKind kind);

// One step of what the agent did for a message.
struct TrajectoryCell {
    TrajectoryCellKind kind = TrajectoryCellKind::message;
    QString text;
    Json meta = Json::object();

    // {"kind", "text"}, plus "meta" when it holds anything.
    Json toJson() const;
};

// The steps taken for one request, oldest first. A value: appending answers a new snapshot.
class TrajectorySnapshot {
public:
    explicit TrajectorySnapshot(QString goal, QList<TrajectoryCell> cells = {});

    const QString& goal() const { return _goal; }
    const QList<TrajectoryCell>& cells() const { return _cells; }

    TrajectorySnapshot append(TrajectoryCellKind kind, const QString& text) const;

    // {"goal", "cells": [cell, ...]}.
    Json toJson() const;

private:
    QString _goal;
    QList<TrajectoryCell> _cells;
};

}  // namespace pavlune
