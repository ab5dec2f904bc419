#pragma once

#include <QString>

namespace pavlune {

// What replies show in place of a stored gateway token.
inline constexpr const char* kTokenMask = "******";

// The key-store entry that holds the gateway token of `connector`.
QString gatewayTokenReference(const QString& connector);

// `address` as replies and logs may show it: the value of a "token" query parameter masked.
QString shownAddress(const QString& address);

// `text` with every occurrence of `token` (as typed and percent-encoded) masked, for error texts
// that a library made from a request that carried it.
QString scrubbed(const QString& text, const QString& token);

}  // namespace pavlune
