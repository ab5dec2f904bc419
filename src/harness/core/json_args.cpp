/*
 * Reads arguments strictly by JSON kind on top of valueAt, so a missing key or wrong kind gives an
 * empty result, while an entry nested too deep still throws JsonTooDeep.
 */
#include "harness/core/json_args.h"

#include <cmath>
#include <limits>

namespace pavlune {

std::optional<qint64> truncatedOf(const Json& value) {
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    // Must come before the integer test, which also accepts unsigned numbers: 2^63 would wrap to a
    // negative there instead of clamping.
    if (value.is_number_unsigned()) {
        const auto number = value.get<quint64>();
        return number > quint64(largest) ? largest : qint64(number);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (!value.is_number_float())
        return std::nullopt;
    const double number = value.get<double>();
    // NaN fails both range comparisons below and would reach a cast that is undefined for it.
    if (std::isnan(number))
        return 0;
    // 2^63 is the first double past the range; its negative is the range's own end.
    if (number >= 9223372036854775808.0)
        return largest;
    if (number <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    // In range by now, so the cast is defined: -2.7 gives -2.
    return qint64(std::trunc(number));
}

std::optional<qint64> truncatedAt(const Json& object, const char* key) {
    return truncatedOf(valueAt(object, key));
}

Json objectAt(const Json& object, const char* key) {
    Json value = valueAt(object, key);
    return value.is_object() ? value : Json::object();
}

Json arrayAt(const Json& object, const char* key) {
    Json value = valueAt(object, key);
    return value.is_array() ? value : Json::array();
}

QStringList textsAt(const Json& object, const char* key) {
    QStringList texts;
    const Json value = valueAt(object, key);
    if (value.is_array()) {
        for (const Json& item : value)
            texts.append(textOf(item));
    }
    return texts;
}

}  // namespace pavlune
