#pragma once

#include <QString>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

// The fixed texts the pages show for a reply of the wrong shape; each page names the one it uses.
namespace shapeText {
inline const QString kUnexpected = QStringLiteral("后端返回了非预期结构");
inline const QString kUnexpectedShort = QStringLiteral("后端返回非预期结构");
inline const QString kAbnormal = QStringLiteral("后端返回异常");
inline const QString kBadFormat = QStringLiteral("后端返回格式异常");
}  // namespace shapeText

// What came of one control request a page sent: the reply payload as the backend gave it (not every
// reply carries "ok"), or the text of the failure the request raised (not connected, time-out).
struct PageReply {
    Json payload;
    std::optional<QString> failure;

    static PageReply replied(Json payload) { return {std::move(payload), std::nullopt}; }
    static PageReply failed(QString text) { return {Json(), std::move(text)}; }

    bool raised() const { return failure.has_value(); }
    bool isMap() const { return !raised() && payload.is_object(); }
    // A map whose "ok" is the boolean true.
    bool ok() const;
    // The list under `key` of a map reply, if it is one.
    std::optional<Json> listAt(const char* key) const;
    // The maps in the list under `key` (other entries left out); an empty list when there is none.
    Json mapsAt(const char* key) const;
    // The reply's "error" as text; `fallback` when the reply is not a map or has no "error".
    QString errorOr(const QString& fallback) const;
    // What a page shows after its fixed prefix (which ends in "："): the request's failure, the
    // reply's "error", or `shape` for a reply that is not a map or carries no "error". Empty when
    // the reply is ok.
    QString failureText(const QString& shape) const;
};

// What a page shows for a refused change: the reply's "error", `fallback` when it has none, `shape`
// when the reply is not a map, the failure's text when the request raised.
QString refusalText(const PageReply& reply, const QString& fallback, const QString& shape = shapeText::kBadFormat);

// The same for a change a page reports under its own prefix (`fallback`, without "："): a failure the
// request raised reads fallback + "：" + its text.
QString changeRefusalText(const PageReply& reply, const QString& fallback);

// A stored local ISO-8601 time as the pages show it: the first "T" a blank, everything from the
// first "." cut off ("2026-05-01T09:30:12.123" reads "2026-05-01 09:30:12").
QString storedTimeText(const QString& stored);

// The text form of a load that a page failed itself (a reply that is not ok, or lacks its list).
QString badStateText(const QString& message);

}  // namespace pavlune
