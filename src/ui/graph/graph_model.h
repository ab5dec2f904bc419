#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "harness/core/json.h"

namespace pavlune {

// A point in the sphere's space: x to the right, y upward in layout terms, z toward the viewer.
struct V3 {
    double x = 0;
    double y = 0;
    double z = 0;
};

// One connected pair of nodes (a < b); weight is how many reply edges joined them.
struct GraphEdge {
    int a = 0;
    int b = 0;
    int weight = 1;
};

// The keyword graph as the sphere shows it: unique node names with their degrees, weighted
// undirected edges, each node's neighbours in first-seen order, the degree ranking and the layout.
struct GraphModel {
    QStringList names;
    QList<int> degrees;
    QList<V3> positions;
    QList<GraphEdge> edges;
    QHash<int, QList<int>> adjacency;
    QList<int> degreeRanks;
    int maxWeight = 1;

    int size() const { return static_cast<int>(names.size()); }

    // The graph of a "graph_query" reply payload. Throws StateError with the page's text when the
    // reply is not ok or its lists are of another type; odd elements are skipped silently.
    static GraphModel fromReply(const Json& payload);
};

// `count` points spread evenly over the unit sphere: node 0 at the top, the last at the bottom,
// successive nodes turned by the golden angle.
QList<V3> fibonacciSphere(int count);

// The node a search finds: the name equal to the trimmed query, else the first that contains it
// (case-sensitive); -1 for none or a blank query.
int findNode(const QStringList& names, const QString& query);

}  // namespace pavlune
