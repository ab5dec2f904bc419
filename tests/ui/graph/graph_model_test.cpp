/*
 * Checks how a graph_query reply becomes a GraphModel, and the two free functions that lay out
 * points on a sphere and look up a node by name. The replies are built as JSON in the tests,
 * malformed items included, and parsed by fromReply without a backend. Nodes are referred to by
 * their index in names, so the degrees, ranks, positions, edges and adjacency checked here all
 * depend on which nodes were kept and in what order.
 */
#include "ui/graph/graph_model.h"

#include <cmath>

#include "harness/core/error_text.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

// The degree is a Json rather than a number so that a test can also pass text in its place.
Json node(const char* name, Json degree = 1) {
    return Json{{"name", name}, {"degree", std::move(degree)}};
}

Json edge(const char* s, const char* o) {
    return Json{{"subject", s}, {"predicate", "co-occur"}, {"obj", o}};
}

// Only StateError is turned into text; another exception type escapes and fails the test.
QString failureOf(const Json& reply) {
    try {
        GraphModel::fromReply(reply);
    } catch (const StateError& e) {
        return QString::fromStdString(e.what());
    }
    return "no failure";
}

TEST(GraphModel, ReadsNodesDegreesAndWeightedEdges) {
    // Four nodes survive: the second "a", the empty name and the bare string are dropped. a-b and
    // b-a merge into one edge of weight 2, the self edge, the unknown "zz" and the number 3 go,
    // and c-a and d-b are stored lower index first, as 0-2 and 1-3.
    const Json reply{{"ok", true},
                     {"nodes", Json::array({node("a", 3.9), node("b", "many"), Json{{"name", "c"}}, node("a", 50),
                                            node(""), Json("x"), node("d", -2)})},
                     {"edges", Json::array({edge("a", "b"), edge("b", "a"), edge("a", "a"), edge("a", "zz"),
                                            edge("c", "a"), Json(3), edge("d", "b")})}};
    const GraphModel g = GraphModel::fromReply(reply);
    EXPECT_EQ(g.names, (QStringList{"a", "b", "c", "d"}));
    // 3.9 gives 3, text or a missing degree gives 1, the duplicate "a" is dropped with its degree.
    EXPECT_EQ(g.degrees, (QList<int>{3, 1, 1, -2}));
    ASSERT_EQ(g.edges.size(), 3);
    EXPECT_EQ(g.edges[0].a, 0);
    EXPECT_EQ(g.edges[0].b, 1);
    EXPECT_EQ(g.edges[0].weight, 2);
    EXPECT_EQ(g.edges[1].a, 0);
    EXPECT_EQ(g.edges[1].b, 2);
    EXPECT_EQ(g.edges[2].a, 1);
    EXPECT_EQ(g.edges[2].b, 3);
    EXPECT_EQ(g.maxWeight, 2);
    EXPECT_EQ(g.adjacency.value(0), (QList<int>{1, 2}));
    EXPECT_EQ(g.adjacency.value(1), (QList<int>{0, 3}));
    EXPECT_EQ(g.degreeRanks, (QList<int>{0, 1, 2, 3}));
    EXPECT_EQ(g.positions.size(), 4);
}

TEST(GraphModel, FailuresNameTheirCause) {
    const struct {
        Json reply;
        QString text;
    } cases[] = {
        {Json::array(), "Bad state: graph_query 未返回数据"},
        {Json{{"ok", false}}, "Bad state: graph_query 未返回数据"},
        {Json{{"ok", "true"}, {"nodes", Json::array()}}, "Bad state: graph_query 未返回数据"},
        {Json{{"ok", false}, {"error", "记忆库损坏"}}, "Bad state: 记忆库损坏"},
        {Json{{"ok", true}, {"nodes", "a,b"}}, "图谱数据字段 nodes 不是列表"},
        {Json{{"ok", true}, {"nodes", Json::array()}, {"edges", Json::object()}}, "图谱数据字段 edges 不是列表"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureOf(c.reply), c.text) << c.reply.dump();
    // Missing lists count as empty and are no failure, unlike lists of the wrong type.
    EXPECT_EQ(GraphModel::fromReply(Json{{"ok", true}}).size(), 0);
}

TEST(GraphModel, EqualDegreesRankInNodeOrder) {
    const GraphModel g = GraphModel::fromReply(
        Json{{"ok", true}, {"nodes", Json::array({node("a", 1), node("b", 5), node("c", 1), node("d", 5)})}});
    // The list holds a rank for each node, not nodes in rank order: b and d (degree 5) take 0 and
    // 1, a and c take 2 and 3, which reads 2, 0, 3, 1 by node.
    EXPECT_EQ(g.degreeRanks, (QList<int>{2, 0, 3, 1}));
}

TEST(GraphModel, FibonacciSphereSpreadsPointsOverTheUnitSphere) {
    EXPECT_TRUE(fibonacciSphere(0).isEmpty());
    const QList<V3> one = fibonacciSphere(1);
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0].z, 1);
    const QList<V3> two = fibonacciSphere(2);
    EXPECT_NEAR(two[0].x, 0, 1e-12);
    EXPECT_EQ(two[0].y, 1);
    EXPECT_NEAR(two[0].z, 0, 1e-12);
    EXPECT_EQ(two[1].y, -1);
    EXPECT_NEAR(two[1].x, 0, 1e-12);
    const QList<V3> many = fibonacciSphere(800);
    for (const V3& p : many)
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0, 1e-9);
    // Successive points turn by the golden angle.
    const double golden = M_PI * (3 - std::sqrt(5.0));
    // The remainder brings the angle into the range atan2 returns; at about 2.4 radians it is
    // already there.
    EXPECT_NEAR(std::atan2(many[1].z, many[1].x), std::remainder(golden, 2 * M_PI), 1e-9);
}

TEST(GraphModel, SearchPrefersTheExactName) {
    const QStringList names{"机器学习框架", "学习", "学习率"};
    const struct {
        const char* query;
        int found;
    } cases[] = {{"学习", 1}, {"  学习  ", 1}, {"学习率", 2}, {"框架", 0}, {"机器", 0}, {"", -1}, {"   ", -1}, {"深度", -1}};
    // "学习" finds index 1 although index 0 contains it too; "机器" equals no name and falls back to
    // the name containing it.
    for (const auto& c : cases)
        EXPECT_EQ(findNode(names, c.query), c.found) << c.query;
    EXPECT_EQ(findNode({"Python"}, "python"), -1);
}

}  // namespace
