/*
 * Turns a request's goal and its recorded steps into JSON, and extends the record by building a
 * new snapshot rather than changing the existing one.
 */
#include "harness/tools/trajectory_snapshot.h"

namespace pavlune {

QString trajectoryCellKindName(TrajectoryCellKind kind) {
    switch (kind) {
        case TrajectoryCellKind::user:
            return QStringLiteral("user");
        case TrajectoryCellKind::context:
            return QStringLiteral("context");
        case TrajectoryCellKind::tool:
            return QStringLiteral("tool");
        case TrajectoryCellKind::result:
            return QStringLiteral("result");
        case TrajectoryCellKind::message:
            return QStringLiteral("message");
    }
    // Reached for a value outside the enumerators, which gets an empty name.
    return {};
}

Json TrajectoryCell::toJson() const {
    Json json = {{"kind", u8(trajectoryCellKindName(kind))}, {"text", u8(text)}};
    // A meta that is not an object, such as an array, is left out just like an empty one.
    if (meta.is_object() && !meta.empty())
        json["meta"] = meta;
    return json;
}

TrajectorySnapshot::TrajectorySnapshot(QString goal, QList<TrajectoryCell> cells)
    : _goal(std::move(goal)), _cells(std::move(cells)) {}

// Works on a copy of the list, so holders of the current snapshot keep seeing their own steps. The
// new cell has an empty meta and therefore serializes without "meta".
TrajectorySnapshot TrajectorySnapshot::append(TrajectoryCellKind kind, const QString& text) const {
    QList<TrajectoryCell> cells = _cells;
    cells.append(TrajectoryCell{kind, text, Json::object()});
    return TrajectorySnapshot(_goal, std::move(cells));
}

Json TrajectorySnapshot::toJson() const {
    Json cells = Json::array();
    for (const TrajectoryCell& cell : _cells)
        cells.push_back(cell.toJson());
    return {{"goal", u8(_goal)}, {"cells", std::move(cells)}};
}

}  // namespace pavlune
