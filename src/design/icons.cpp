#include "design/icons.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

namespace pavlune {

namespace {

// The list ships with the font package; it names every glyph of that same font.
const char* const kCodePoints = "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss";

QHash<QString, QString> readCodePoints() {
    QHash<QString, QString> glyphs;
    QFile file(QString::fromLatin1(kCodePoints));
    if (!file.open(QIODevice::ReadOnly))
        return glyphs;
    static const QRegularExpression entry(QStringLiteral(R"re("([a-z0-9_]+)":\s*([0-9a-f]+),)re"));
    const QString text = QString::fromUtf8(file.readAll());
    for (auto it = entry.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        bool ok = false;
        const char32_t codePoint = match.captured(2).toUInt(&ok, 16);
        if (ok)
            glyphs.insert(match.captured(1), QString::fromUcs4(&codePoint, 1));
    }
    return glyphs;
}

const QHash<QString, QString>& glyphs() {
    static const QHash<QString, QString> table = readCodePoints();
    return table;
}

}  // namespace

QString Icons::glyph(const QString& name) {
    return glyphs().value(name);
}

int Icons::count() {
    return static_cast<int>(glyphs().size());
}

}  // namespace pavlune
