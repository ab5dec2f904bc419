/*
 * Shortens long text; the added mark makes a cut result `limit` + 1 units long.
 */
#include "harness/core/text_cut.h"

namespace pavlune {

QString cutText(const QString& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    return text.left(limit) + QStringLiteral("…");
}

}  // namespace pavlune
