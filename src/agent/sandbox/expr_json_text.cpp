#include "agent/sandbox/expr_json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace pavlune {

namespace {

// Writes `value`; `indent` < 0 writes compact text.
void write(std::string& out, const Json& value, int indent, int level) {
    const auto newline = [&](int depth) {
        if (indent < 0)
            return;
        out += '\n';
        out.append(size_t(depth * indent), ' ');
    };
    if (value.is_number_float()) {
        const double real = value.get<double>();
        if (!std::isfinite(real))
            throw std::domain_error("结果含有非有限数（Infinity 或 NaN），无法写成 JSON");
        out += realText(real);
    } else if (value.is_array() || value.is_object()) {
        const bool isObject = value.is_object();
        out += isObject ? '{' : '[';
        if (value.empty()) {
            out += isObject ? '}' : ']';
            return;
        }
        bool first = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            newline(level + 1);
            if (isObject) {
                out += Json(it.key()).dump();
                out += indent < 0 ? ":" : ": ";
            }
            write(out, it.value(), indent, level + 1);
        }
        newline(level);
        out += isObject ? '}' : ']';
    } else {
        out += value.dump();
    }
}

}  // namespace

std::string realText(double value) {
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    const std::string scientific(buffer, end);  // e.g. "-1.5e+22": shortest digits that read back
    const size_t e = scientific.find('e');
    const bool negative = scientific[0] == '-';
    std::string digits = scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0));
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::atoi(scientific.c_str() + e + 1);

    std::string text = negative ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        const int point = exponent + 1;  // digits before the decimal point
        const int count = int(digits.size());
        if (point <= 0) {
            text += "0." + std::string(size_t(-point), '0') + digits;
        } else if (point >= count) {
            text += digits + std::string(size_t(point - count), '0') + ".0";
        } else {
            text += digits.substr(0, size_t(point)) + "." + digits.substr(size_t(point));
        }
    } else {
        text += digits.substr(0, 1);
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        text += (exponent < 0 ? "e-" : "e+") + std::to_string(std::abs(exponent));
    }
    return text;
}

QString exprJsonText(const Json& value) {
    std::string out;
    write(out, value, 2, 0);
    return qs(out);
}

QString exprKeyText(const Json& value) {
    if (value.is_string())
        return qs(value.get<std::string>());
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        const double real = value.get<double>();
        return std::isnan(real) ? QStringLiteral("NaN")
               : real > 0       ? QStringLiteral("Infinity")
                                : QStringLiteral("-Infinity");
    }
    std::string out;
    write(out, value, -1, 0);
    return qs(out);
}

}  // namespace pavlune
