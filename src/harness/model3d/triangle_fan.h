#pragma once

#include <vector>

#include "harness/model3d/vec3.h"

namespace pavlune {

// Turns the corners of one polygon, fed in order, into the fan (k0, k1, k2), (k0, k2, k3), ...
class TriangleFan {
public:
    explicit TriangleFan(std::vector<Tri3>& out) : _out(out) {}

    void add(int corner) {
        if (_count == 0)
            _first = corner;
        else if (_count >= 2)
            _out.push_back({_first, _previous, corner});
        _previous = corner;
        ++_count;
    }

private:
    std::vector<Tri3>& _out;
    int _first = 0;
    int _previous = 0;
    int _count = 0;
};

}  // namespace pavlune
