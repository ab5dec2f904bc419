#include "design/icons.h"

#include <QByteArrayView>
#include <QFile>
#include <QFontDatabase>
#include <algorithm>
#include <vector>

namespace pavlune {

namespace {

// The list ships with the font package; it names every glyph of that same font.
const char* const kCodePoints = "/usr/share/fonts-material-design-icons-iconfont/scss/_variables.scss";
const char* const kTrueTypeFile =
    "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// The list's names, kept one after another in a single block with each one's place and code point
// (all of the font's lie in the private use area, one UTF-16 unit): a table of two thousand small
// strings would hold six times as much for the whole session.
class CodePoints {
public:
    CodePoints() {
        QFile file(QString::fromLatin1(kCodePoints));
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = file.readAll();
        for (qsizetype start = 0; start < text.size();) {
            const qsizetype end = text.indexOf('\n', start);
            const qsizetype next = end < 0 ? text.size() : end + 1;
            add(QByteArrayView(text).sliced(start, next - start));
            start = next;
        }
        _names.squeeze();
        _entries.shrink_to_fit();
        std::sort(_entries.begin(), _entries.end(),
                  [this](const Entry& a, const Entry& b) { return nameOf(a) < nameOf(b); });
    }

    QString glyph(QByteArrayView name) const {
        const auto found = std::lower_bound(
            _entries.begin(), _entries.end(), name,
            [this](const Entry& entry, QByteArrayView wanted) { return nameOf(entry) < wanted; });
        if (found == _entries.end() || nameOf(*found) != name)
            return {};
        return QString(QChar(found->codePoint));
    }

    int size() const { return int(_entries.size()); }

private:
    struct Entry {
        quint32 start;
        quint16 length;
        char16_t codePoint;
    };

    // A line of the list: `"name": e5d2,`.
    void add(QByteArrayView line) {
        const qsizetype open = line.indexOf('"');
        const qsizetype close = open < 0 ? -1 : line.indexOf('"', open + 1);
        const qsizetype colon = close < 0 ? -1 : line.indexOf(':', close);
        const qsizetype comma = colon < 0 ? -1 : line.indexOf(',', colon);
        if (comma < 0)
            return;
        bool ok = false;
        const uint codePoint = line.sliced(colon + 1, comma - colon - 1).trimmed().toUInt(&ok, 16);
        if (!ok || codePoint > 0xffff)
            return;
        _entries.push_back({quint32(_names.size()), quint16(close - open - 1), char16_t(codePoint)});
        _names.append(line.sliced(open + 1, close - open - 1));
    }

    QByteArrayView nameOf(const Entry& entry) const {
        return QByteArrayView(_names).sliced(entry.start, entry.length);
    }

    QByteArray _names;
    std::vector<Entry> _entries;
};

const CodePoints& codePoints() {
    static const CodePoints table;
    return table;
}

}  // namespace

QString Icons::glyph(const QString& name) {
    return codePoints().glyph(name.toLatin1());
}

int Icons::count() {
    return codePoints().size();
}

void Icons::preferTrueTypeFile() {
    [[maybe_unused]] static const bool added =
        QFontDatabase::hasFamily(family()) &&
        QFontDatabase::addApplicationFont(QString::fromLatin1(kTrueTypeFile)) >= 0;
}

}  // namespace pavlune
