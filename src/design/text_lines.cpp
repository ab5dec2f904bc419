/*
 * Holds text as rows and keeps `_bytes` in step with them. `setText` and `append` split their
 * input into lines, tell the views through the model's reset or insert calls, and leave the bounds
 * to `_trim`, which removes old rows and puts a note in the first one. The selection is a pair of
 * row numbers, so it is cleared before a replacement or a trim moves the rows.
 */
#include "design/text_lines.h"

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>

namespace pavlune {

// Takes a row and counts towards both bounds like other lines.
const QString TextLines::kDroppedText = QStringLiteral("…（更早的输出已丢弃）");

namespace {

// Line ends are not counted; the size is widened before the multiplication.
qint64 bytesOf(const QString& text) { return qint64(text.size()) * 2; }

}  // namespace

TextLines::TextLines(QObject* parent) : QAbstractListModel(parent) {}

int TextLines::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TextLines::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count())
        return {};
    const Line& line = _lines.at(index.row());
    switch (role) {
    case TextRole:
    case Qt::DisplayRole:
        return line.text;
    case KindRole:
        return line.kind;
    default:
        return {};
    }
}

QHash<int, QByteArray> TextLines::roleNames() const { return {{TextRole, "line"}, {KindRole, "kind"}}; }

void TextLines::setMaxLines(int lines) {
    // A negative bound becomes 0, which means none.
    lines = std::max(lines, 0);
    if (lines == _maxLines)
        return;
    _maxLines = lines;
    emit boundsChanged();
    // A tighter bound takes effect at once; a looser one brings no dropped line back.
    _trim();
}

void TextLines::setMaxBytes(qint64 bytes) {
    bytes = std::max<qint64>(bytes, 0);
    if (bytes == _maxBytes)
        return;
    _maxBytes = bytes;
    emit boundsChanged();
    _trim();
}

QStringList TextLines::splitLines(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        qsizetype cut = end;
        // The check against `start` keeps an empty line from taking a character of the line
        // before. "a\r\nb\n" gives "a" and "b"; "a\n\nb" gives "a", "" and "b".
        if (cut > start && text.at(cut - 1) == u'\r')
            --cut;
        lines.append(text.mid(start, cut - start).toString());
        start = end + 1;
    }
    return lines;
}

void TextLines::setText(const QString& text) {
    clearSelection();
    beginResetModel();
    _lines.clear();
    _bytes = 0;
    _dropped = false;
    const QStringList lines = splitLines(text);
    _lines.reserve(lines.size());
    for (const QString& line : lines) {
        _bytes += bytesOf(line);
        _lines.append({line, 0});
    }
    endResetModel();
    // Trims only after the reset has ended, since `_trim` announces its own row changes and those
    // must not nest inside a reset.
    _trim();
    emit countChanged();
}

void TextLines::append(const QString& text, int kind) {
    const QStringList lines = splitLines(_newestLines(text));
    if (lines.isEmpty())
        return;
    beginInsertRows({}, count(), count() + int(lines.size()) - 1);
    _lines.reserve(_lines.size() + lines.size());
    for (const QString& line : lines) {
        _bytes += bytesOf(line);
        _lines.append({line, kind});
    }
    endInsertRows();
    _trim();
    emit countChanged();
}

// The end of `text` that holds every line the bounds can keep and one more (the trim then drops
// that one and notes the loss exactly as it would have for the whole text), so a reply far larger
// than the view is not split into lines only to be dropped again.
QStringView TextLines::_newestLines(QStringView text) const {
    if (_maxLines <= 0 && _maxBytes <= 0)
        return text;
    // A closing line end finishes the last line and starts no empty one, as in `splitLines`.
    qsizetype end = text.endsWith(u'\n') ? text.size() - 1 : text.size();
    int lines = 0;
    qint64 bytes = 0;
    while (end > 0) {
        const qsizetype start = text.lastIndexOf(u'\n', end - 1) + 1;
        const qsizetype length = end - start - (end > start && text.at(end - 1) == u'\r' ? 1 : 0);
        ++lines;
        bytes += qint64(length) * 2;
        // With `_maxLines` 2, "a\nb\nc\nd\n" is cut to "b\nc\nd\n": three lines, one over the
        // bound, so `_trim` still sees an excess.
        if ((_maxLines > 0 && lines > _maxLines) || (_maxBytes > 0 && bytes > _maxBytes))
            return text.sliced(start);
        if (start == 0)
            break;
        end = start - 1;
    }
    return text;
}

void TextLines::clear() {
    clearSelection();
    if (_lines.isEmpty() && !_dropped)
        return;
    beginResetModel();
    _lines.clear();
    _bytes = 0;
    _dropped = false;
    endResetModel();
    emit countChanged();
}

// Works out the whole drop first, then removes it as one range. With `_maxLines` 3 and the rows a,
// b, c, d, the note makes five lines, so two go and the note, c and d remain. Appending e then
// makes four with the note already counted, so only c goes.
void TextLines::_trim() {
    const auto over = [this] {
        return (_maxLines > 0 && count() > _maxLines) || (_maxBytes > 0 && _bytes > _maxBytes);
    };
    if (!over())
        return;
    // The note takes the first row; what goes is counted from the line after it.
    const int first = _dropped ? 1 : 0;
    qint64 bytes = _bytes;
    int lines = count();
    // Room for a note not yet shown is set aside before choosing what to drop, or adding it would
    // exceed the bounds again.
    if (!_dropped) {
        bytes += bytesOf(kDroppedText);
        ++lines;
    }
    // Rows are about to move: a selection would point at other lines.
    clearSelection();
    int drop = 0;
    // The newest line stays, even alone over the bounds.
    while (first + drop < count() - 1 &&
           ((_maxLines > 0 && lines - drop > _maxLines) || (_maxBytes > 0 && bytes > _maxBytes))) {
        bytes -= bytesOf(_lines.at(first + drop).text);
        ++drop;
    }
    if (drop > 0) {
        // The range is inclusive at both ends, hence the -1.
        beginRemoveRows({}, first, first + drop - 1);
        _lines.remove(first, drop);
        endRemoveRows();
    }
    if (!_dropped) {
        beginInsertRows({}, 0, 0);
        _lines.prepend({kDroppedText, kDroppedKind});
        endInsertRows();
        _dropped = true;
    }
    // The running total already has the dropped lines taken off and a new note added.
    _bytes = bytes;
}

QString TextLines::joined() const {
    return _joined(0, count() - 1);
}

QString TextLines::_joined(int first, int last) const {
    QString text;
    qsizetype size = 0;
    // One extra per line leaves room for the separators, so the text is built in one allocation.
    // An empty range, such as 0 to -1, gives an empty text.
    for (int i = first; i <= last; ++i)
        size += _lines.at(i).text.size() + 1;
    text.reserve(size);
    for (int i = first; i <= last; ++i) {
        if (i > first)
            text += u'\n';
        text += _lines.at(i).text;
    }
    return text;
}

void TextLines::copyAll() const {
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(joined());
}

void TextLines::selectRows(int anchor, int current) {
    // Clamping needs at least one row: with none, the upper limit would be -1, below the lower
    // one.
    if (count() == 0) {
        clearSelection();
        return;
    }
    anchor = std::clamp(anchor, 0, count() - 1);
    current = std::clamp(current, 0, count() - 1);
    // Dragging upwards works too: anchor 5 and current 2 select rows 2 to 5.
    const Selection chosen{std::min(anchor, current), std::max(anchor, current)};
    if (chosen.first == _selection.first && chosen.last == _selection.last)
        return;
    _selection = chosen;
    emit selectionChanged();
}

void TextLines::clearSelection() {
    if (_selection.first < 0)
        return;
    _selection = {};
    emit selectionChanged();
}

QString TextLines::selectedText() const {
    return _selection.first < 0 ? QString() : _joined(_selection.first, _selection.last);
}

bool TextLines::copySelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (_selection.first < 0 || !clipboard)
        return false;
    clipboard->setText(selectedText());
    return true;
}

}  // namespace pavlune
