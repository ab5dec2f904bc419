#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QStringList>

namespace pavlune {

// A streamed reply's plain text in pieces of a few dozen lines, so that a new token lays out only
// the last piece: text that grows at its end changes the last row (and adds rows as pieces fill);
// any other change starts over. Pieces split at a line break, which belongs to neither side.
class StreamingText : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
public:
    static constexpr int kLinesPerPiece = 24;

    using QAbstractListModel::QAbstractListModel;

    const QString& text() const { return _text; }
    void setText(const QString& text);
    const QStringList& pieces() const { return _pieces; }
    // `text` cut after every `kLinesPerPiece` line breaks, the breaks dropped.
    static QStringList split(const QString& text);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void textChanged();

private:
    void _appendToLast(QStringView tail);

    QString _text;
    QStringList _pieces;
};

}  // namespace pavlune
