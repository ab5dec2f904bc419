/*
 * Checks that appending to a TrajectorySnapshot answers a new value and leaves the earlier one as
 * it was, that the constructor copies its cells, and that the JSON text is exact down to key
 * order.
 */
#include "harness/tools/trajectory_snapshot.h"

#include "support/test_support.h"

using namespace pavlune;

TEST(TrajectorySnapshotTest, AppendAnswersANewSnapshotAndLeavesTheOldOne) {
    const TrajectorySnapshot start("2+3", {{TrajectoryCellKind::user, "2+3", Json::object()}});
    const TrajectorySnapshot withTool = start.append(TrajectoryCellKind::tool, "evaluate(2+3)");
    const TrajectorySnapshot done = withTool.append(TrajectoryCellKind::result, "5");

    // Read after both appends, so growing a list shared with start would show here as a size of 3
    // instead of 1.
    EXPECT_EQ(start.cells().size(), 1);
    EXPECT_EQ(withTool.cells().size(), 2);
    EXPECT_EQ(done.cells().size(), 3);
    EXPECT_EQ(done.goal(), "2+3");
    EXPECT_EQ(
        done.toJson().dump(),
        R"x({"goal":"2+3","cells":[{"kind":"user","text":"2+3"},{"kind":"tool","text":"evaluate(2+3)"},)x"
        R"x({"kind":"result","text":"5"}]})x");
}

TEST(TrajectorySnapshotTest, ConstructorKeepsItsOwnCopyOfTheCells) {
    QList<TrajectoryCell> cells = {{TrajectoryCellKind::context, "facts", Json{{"source", "memory"}}}};
    const TrajectorySnapshot snapshot("goal", cells);
    cells.append({TrajectoryCellKind::message, "later", Json::object()});
    cells[0].text = "changed";
    ASSERT_EQ(snapshot.cells().size(), 1);
    // The meta object is written because it has a key; a cell with an empty one, like the user
    // cell above, has no meta in its JSON.
    EXPECT_EQ(snapshot.toJson().dump(),
              R"({"goal":"goal","cells":[{"kind":"context","text":"facts","meta":{"source":"memory"}}]})");
}

TEST(TrajectorySnapshotTest, ProbeSnapshotJson) {
    const TrajectorySnapshot probe = TrajectorySnapshot("probe").append(TrajectoryCellKind::message, "ok");
    EXPECT_EQ(probe.toJson().dump(), R"({"goal":"probe","cells":[{"kind":"message","text":"ok"}]})");
    EXPECT_EQ(TrajectorySnapshot("empty").toJson().dump(), R"({"goal":"empty","cells":[]})");
}
