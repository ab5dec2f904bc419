#pragma once

#include <QString>

#include "harness/core/json.h"

namespace pavlune {

// A point or a vector of three doubles.
struct Vec3 {
    double x = 0;
    double y = 0;
    double z = 0;

    Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator*(double k) const { return {x * k, y * k, z * k}; }
    bool operator==(const Vec3&) const = default;

    Vec3 cross(const Vec3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    double dot(const Vec3& o) const { return x * o.x + y * o.y + z * o.z; }
    double length() const;

    // {x, y, z} as numbers.
    Json toJson() const;
    // "1.000,-0.500,0.000": each component with three decimals, joined by "," without blanks.
    QString text() const;
};

// A triangle as three indices into its mesh's vertex list, in winding order.
struct Tri3 {
    int a = 0;
    int b = 0;
    int c = 0;

    bool operator==(const Tri3&) const = default;
};

}  // namespace pavlune
