#include "harness/model3d/vec3.h"

#include <charconv>
#include <cmath>

namespace pavlune {

double Vec3::length() const {
    return std::sqrt(dot(*this));
}

Json Vec3::toJson() const {
    return {{"x", x}, {"y", y}, {"z", z}};
}

QString Vec3::text() const {
    // to_chars is exact and ignores the process locale, which Qt sets from the environment.
    char buffer[3 * 340];
    char* end = buffer + sizeof buffer;
    char* out = buffer;
    for (const double v : {x, y, z}) {
        if (out != buffer)
            *out++ = ',';
        out = std::to_chars(out, end, v, std::chars_format::fixed, 3).ptr;
    }
    return QString::fromLatin1(buffer, out - buffer);
}

}  // namespace pavlune
