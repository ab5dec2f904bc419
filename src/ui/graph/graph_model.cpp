/*
 * Turns a graph query's reply into the arrays the sphere draws from, and finds nodes by text.
 * Nodes are read first, each taking the next index, and edges are then resolved to those indices
 * by name. Names, degrees, ranks and positions share that index, so the arrays must stay the same
 * length and order. Neighbour lists, ranks and positions are finished last, once the nodes and
 * edges are known.
 */
#include "ui/graph/graph_model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "harness/core/error_text.h"
#include "ui/page_host/page_reply.h"

namespace pavlune {

namespace {

const QString kNoData = QStringLiteral("graph_query 未返回数据");

// The list under `key` (absent or null reads as empty); another type fails the load.
Json listAt(const Json& payload, const char* key) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null())
        return Json::array();
    if (!it->is_array())
        throw StateError(QStringLiteral("图谱数据字段 %1 不是列表").arg(QLatin1String(key)));
    return *it;
}

// A missing or non-numeric degree counts as 1. The value is clamped before the cast because
// converting a double outside int's range is undefined: 3e9 becomes 2147483647.
int degreeOf(const Json& node) {
    const auto it = node.find("degree");
    if (it == node.end() || !it->is_number())
        return 1;
    const double value = it->get<double>();
    if (!std::isfinite(value))
        return 1;
    return static_cast<int>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

QList<int> distinct(const QList<int>& values) {
    QList<int> out;
    for (int v : values)
        if (!out.contains(v))
            out.append(v);
    return out;
}

}  // namespace

GraphModel GraphModel::fromReply(const Json& reply) {
    const Json payload = reply.is_object() ? reply : Json::object();
    if (!isTrueAt(payload, "ok")) {
        const auto error = payload.find("error");
        throw StateError(badStateText(error == payload.end() ? kNoData : textOf(*error)));
    }
    GraphModel graph;
    QHash<QString, int> indexOf;
    for (const Json& node : listAt(payload, "nodes")) {
        if (!node.is_object())
            continue;
        const QString name = textAt(node, "name");
        // The first node of a name wins; a second would make the name's index ambiguous for the
        // edges.
        if (name.isEmpty() || indexOf.contains(name))
            continue;
        indexOf.insert(name, graph.size());
        graph.names.append(name);
        graph.degrees.append(degreeOf(node));
    }
    QHash<quint64, int> pairIndex;
    for (const Json& edge : listAt(payload, "edges")) {
        if (!edge.is_object())
            continue;
        const int s = indexOf.value(textAt(edge, "subject"), -1);
        const int o = indexOf.value(textAt(edge, "obj"), -1);
        if (s < 0 || o < 0 || s == o)
            continue;
        const int lo = std::min(s, o);
        const int hi = std::max(s, o);
        // With the smaller index in the high half, both directions share a key: 2 to 5 and 5 to 2
        // both give (2 << 32) | 5, so they end as one edge of weight 2.
        const quint64 key = (quint64(lo) << 32) | quint64(hi);
        const auto seen = pairIndex.constFind(key);
        if (seen == pairIndex.constEnd()) {
            pairIndex.insert(key, static_cast<int>(graph.edges.size()));
            graph.edges.append({lo, hi, 1});
        } else {
            ++graph.edges[*seen].weight;
        }
        // Repeated pairs append again here; the duplicates are dropped once all edges are read.
        graph.adjacency[lo].append(hi);
        graph.adjacency[hi].append(lo);
    }
    for (const GraphEdge& e : graph.edges)
        graph.maxWeight = std::max(graph.maxWeight, e.weight);
    for (auto it = graph.adjacency.begin(); it != graph.adjacency.end(); ++it)
        *it = distinct(*it);
    // Equal degrees keep their node order, so the labelled top eight are stable across reloads.
    QList<int> order(graph.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int l, int r) { return graph.degrees[l] > graph.degrees[r]; });
    // Inverts the order into a rank per node: degrees 2, 5, 5 give the order 1, 2, 0 and the ranks
    // 2, 0, 1.
    graph.degreeRanks = QList<int>(graph.size(), 0);
    for (int rank = 0; rank < order.size(); ++rank)
        graph.degreeRanks[order[rank]] = rank;
    graph.positions = fibonacciSphere(graph.size());
    return graph;
}

QList<V3> fibonacciSphere(int count) {
    if (count < 1)
        return {};
    if (count == 1)
        return {V3{0, 0, 1}};
    QList<V3> points;
    points.reserve(count);
    const double golden = M_PI * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // Five points get the heights 1, 0.5, 0, -0.5 and -1. A single point would divide by zero,
        // hence its own case above.
        const double y = 1.0 - 2.0 * i / (count - 1);
        const double r = std::sqrt(std::max(1.0 - y * y, 0.0));
        const double theta = i * golden;
        points.append({r * std::cos(theta), y, r * std::sin(theta)});
    }
    return points;
}

int findNode(const QStringList& names, const QString& query) {
    const QString q = query.trimmed();
    if (q.isEmpty())
        return -1;
    // Only remembered, since an exact match further on must win: "ab" in "abc", "ab" finds index
    // 1.
    int partial = -1;
    for (int i = 0; i < names.size(); ++i) {
        if (names[i] == q)
            return i;
        if (partial < 0 && names[i].contains(q))
            partial = i;
    }
    return partial;
}

}  // namespace pavlune
