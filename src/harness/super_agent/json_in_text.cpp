/*
 * Cuts a JSON candidate out of a reply by plain searches, without parsing it; the caller must
 * still check that the result is JSON.
 */
#include "harness/super_agent/json_in_text.h"

namespace pavlune {

namespace {

const QString kFence = QStringLiteral("```");

}  // namespace

std::optional<QString> fencedBlock(const QString& text) {
    const qsizetype open = text.indexOf(kFence);
    if (open < 0)
        return std::nullopt;
    qsizetype start = open + kFence.size();
    if (QStringView(text).mid(start).startsWith(QLatin1String("json")))
        start += 4;
    // No closing fence after the first one means none after any later one either.
    const qsizetype close = text.indexOf(kFence, start);
    // A reply cut off inside its block ends here.
    if (close < 0)
        return std::nullopt;
    return text.mid(start, close - start).trimmed();
}

std::optional<QString> outerBraces(const QString& text) {
    const qsizetype open = text.indexOf('{');
    const qsizetype close = text.lastIndexOf('}');
    // Without "}" `close` is -1, below any found `open`; "} {" gives 0 < 2 and also fails.
    if (open < 0 || close < open)
        return std::nullopt;
    return text.mid(open, close - open + 1);
}

// A "reply" that is present but empty still hides "error".
QString replyTextOf(const Json& reply) {
    const Json text = valueAt(reply, "reply");
    return text.is_null() ? textAt(reply, "error") : textOf(text);
}

}  // namespace pavlune
