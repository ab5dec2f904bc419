#include "design/dialog_rules.h"

namespace pavlune {

namespace {

bool isBlank(QChar c) {
    return c.isSpace() || c == QChar(0xFEFF);
}

}  // namespace

QString DialogRules::promptResult(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

}  // namespace pavlune
