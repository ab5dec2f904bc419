#pragma once

#include <QByteArray>

#include "harness/core/json.h"

namespace pavlune::test {

// An array nested `depth` levels deep, built without recursion.
inline Json deepArray(int depth) {
    Json value = Json::array();
    for (int level = 1; level < depth; ++level) {
        Json outer = Json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// The text of `depth` nested arrays: "[[[…]]]".
inline QByteArray deepArrayText(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

}  // namespace pavlune::test
