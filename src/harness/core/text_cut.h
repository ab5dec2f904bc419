#pragma once

#include <QString>

namespace pavlune {

// `text` when it has at most `limit` UTF-16 code units, else its first `limit` followed by "…": how
// stored records and replies shorten long texts.
QString cutText(const QString& text, qsizetype limit);

}  // namespace pavlune
