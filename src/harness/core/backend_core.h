#pragma once

#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// The reply convention shared by every handler of the backend: replies are maps, {"ok": true, ...}
// on success and {"ok": false, "error": a Chinese message} on failure; payload values are read
// leniently and never throw.
struct BackendCore {
    // {"ok": true} followed by the entries of `extra` (an object) in their order.
    static Json _ok(const Json& extra = Json::object());
    // {"ok": false, "error": message}.
    static Json _err(const QString& message);
    // The payload's "action" as text, or `fallback` when the key is absent.
    static QString _action(const Json& payload, const QString& fallback = {});
    // A number without its fraction, or a text that reads as an integer; else `fallback`.
    static qint64 _asInt(const Json& value, qint64 fallback);
    // A number, or a text that reads as a number; else `fallback`.
    static double _asDouble(const Json& value, double fallback);
    // The payload's "id" read as decimal text ("0" when absent): 7 and "7" give 7; 7.5 or "x" give 0.
    static qint64 _idOf(const Json& payload);

    // The longest name or title a record keeps, in UTF-16 code units. Every later write of its
    // collection carries the record along, so a huge title would be rewritten again and again.
    static constexpr qsizetype kNameLimit = 200;
    // The refusal of a `text` longer than `limit`: label + "过长（N 个字符），上限 " + limit + " 个字符";
    // nothing when it fits.
    static std::optional<Json> _lengthRefusal(const QString& label, const QString& text,
                                              qsizetype limit = kNameLimit);
};

}  // namespace pavlune
