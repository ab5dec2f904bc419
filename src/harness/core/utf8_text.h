#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace pavlune {

// `bytes` decoded as UTF-8 without a leading byte-order mark; nothing when any byte sequence is
// malformed, so a caller refuses the text instead of showing replacement characters.
std::optional<QString> utf8TextOf(const QByteArray& bytes);

}  // namespace pavlune
