/*
 * Builds the reply maps handlers return and reads loosely typed payload values without throwing.
 * Every function is static and stateless, so calls need no order; the id reader goes through the
 * integer reader, and the length refusal is an ordinary failure reply.
 */
#include "harness/core/backend_core.h"

#include <cmath>
#include <limits>

namespace pavlune {

Json BackendCore::_ok(const Json& extra) {
    Json reply = {{"ok", true}};
    if (extra.is_object()) {
        // An "ok" key in `extra` overwrites the true set above.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            reply[it.key()] = it.value();
    }
    return reply;
}

Json BackendCore::_err(const QString& message) {
    return {{"ok", false}, {"error", u8(message)}};
}

QString BackendCore::_action(const Json& payload, const QString& fallback) {
    return textAt(payload, "action", fallback);
}

qint64 BackendCore::_asInt(const Json& value, qint64 fallback) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Casting NaN, infinity or a value beyond 64 bits is undefined; 9.2e18 sits just under
        // 2^63, about 9.223e18.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return fallback;
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.is_string()) {
        bool ok = false;
        // Stricter than the number branch: " 42 " gives 42, but the text "7.5" gives the fallback
        // where the number 7.5 gives 7.
        const qint64 parsed = qs(value.get<std::string>()).trimmed().toLongLong(&ok);
        return ok ? parsed : fallback;
    }
    return fallback;
}

double BackendCore::_asDouble(const Json& value, double fallback) {
    if (value.is_number())
        return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double parsed = qs(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? parsed : fallback;
    }
    return fallback;
}

std::optional<Json> BackendCore::_lengthRefusal(const QString& label, const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return std::nullopt;
    // Both `arg` calls bind before the `+`, so a "%1" inside `label` stays literal.
    return _err(label + QStringLiteral("过长（%1 个字符），上限 %2 个字符").arg(text.size()).arg(limit));
}

qint64 BackendCore::_idOf(const Json& payload) {
    return _asInt(u8(textAt(payload, "id", QStringLiteral("0"))), 0);
}

}  // namespace pavlune
