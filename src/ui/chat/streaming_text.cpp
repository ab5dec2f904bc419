/*
 * Feeds a growing text to a view as list rows. setText() sends text that extends the held one to
 * _appendToLast(), which cuts just the last piece again; other text resets the model through
 * split(). A piece's index in _pieces is its row number.
 */
#include "ui/chat/streaming_text.h"

namespace pavlune {

void StreamingText::setText(const QString& text) {
    if (text == _text)
        return;
    // The first text takes the reset path, since there is no last piece to extend yet.
    if (!_pieces.isEmpty() && text.startsWith(_text)) {
        const QString tail = text.mid(_text.size());
        _text = text;
        _appendToLast(tail);
    } else {
        beginResetModel();
        _text = text;
        _pieces = split(text);
        endResetModel();
    }
    emit textChanged();
}

QStringList StreamingText::split(const QString& text) {
    QStringList pieces;
    qsizetype start = 0;
    int breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && ++breaks == kLinesPerPiece) {
            pieces.append(text.mid(start, i - start));
            start = i + 1;
            breaks = 0;
        }
    }
    // The rest is added even when empty: a text ending in its 24th line break gives two pieces,
    // the second "", and an empty text gives one.
    pieces.append(text.mid(start));
    return pieces;
}

void StreamingText::_appendToLast(QStringView tail) {
    const int first = static_cast<int>(_pieces.size()) - 1;
    // The last piece holds fewer than 24 breaks, so cutting it together with the tail gives the
    // same pieces as cutting the whole text.
    const QStringList pieces = split(_pieces[first] + tail.toString());
    _pieces[first] = pieces.front();
    emit dataChanged(index(first), index(first));
    if (pieces.size() == 1)
        return;
    beginInsertRows({}, first + 1, first + static_cast<int>(pieces.size()) - 1);
    _pieces.append(pieces.mid(1));
    endInsertRows();
}

int StreamingText::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_pieces.size());
}

QVariant StreamingText::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _pieces.size() || role != Qt::DisplayRole)
        return {};
    return _pieces[index.row()];
}

QHash<int, QByteArray> StreamingText::roleNames() const {
    return {{Qt::DisplayRole, "piece"}};
}

}  // namespace pavlune
