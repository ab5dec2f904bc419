#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace pavlune {

// Read-only text as a list of lines, so a view makes one delegate per visible line instead of
// laying out the whole text. A view that keeps appending (a terminal) bounds it by lines and bytes:
// the oldest lines go first and a first line says that older output was dropped. Each line carries
// the kind its appender gave it, for the view's colours.
class TextLines : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // 0: no bound.
    Q_PROPERTY(int maxLines READ maxLines WRITE setMaxLines NOTIFY boundsChanged)
    Q_PROPERTY(qint64 maxBytes READ maxBytes WRITE setMaxBytes NOTIFY boundsChanged)
    Q_PROPERTY(bool dropped READ dropped NOTIFY countChanged)
    // The selected rows, first <= last, both -1 when none: a selection spans lines, which a view of
    // one item per line cannot do on its own.
    Q_PROPERTY(int selectionFirst READ selectionFirst NOTIFY selectionChanged)
    Q_PROPERTY(int selectionLast READ selectionLast NOTIFY selectionChanged)
public:
    // "line" and "kind" in a view: a delegate that is a text item keeps its own "text".
    enum Role { TextRole = Qt::UserRole + 1, KindRole };
    // The kind of the first line once older lines were dropped.
    static constexpr int kDroppedKind = -1;
    static const QString kDroppedText;

    explicit TextLines(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(_lines.size()); }
    int maxLines() const { return _maxLines; }
    void setMaxLines(int lines);
    qint64 maxBytes() const { return _maxBytes; }
    void setMaxBytes(qint64 bytes);
    bool dropped() const { return _dropped; }
    // The bytes the kept lines take (their UTF-16 code units, two bytes each).
    qint64 bytes() const { return _bytes; }
    QString lineAt(int row) const { return row >= 0 && row < count() ? _lines.at(row).text : QString(); }
    int kindAt(int row) const { return row >= 0 && row < count() ? _lines.at(row).kind : 0; }

    // `text` split at line ends ("\n", "\r\n"); a text ending in a line end has no empty last line,
    // and the empty text is no line at all.
    static QStringList splitLines(QStringView text);

    // Replaces every line by those of `text`.
    Q_INVOKABLE void setText(const QString& text);
    // Adds the lines of `text` at the end, each of `kind`, then drops the oldest beyond the bounds.
    Q_INVOKABLE void append(const QString& text, int kind = 0);
    Q_INVOKABLE void clear();
    // Every kept line, joined by "\n".
    Q_INVOKABLE QString joined() const;
    // Puts `joined()` on the clipboard.
    Q_INVOKABLE void copyAll() const;

    int selectionFirst() const { return _selection.first; }
    int selectionLast() const { return _selection.last; }
    // Selects the rows from `anchor` to `current` in either order, clamped to the kept rows.
    Q_INVOKABLE void selectRows(int anchor, int current);
    Q_INVOKABLE void clearSelection();
    // The selected lines joined by "\n"; empty without a selection.
    Q_INVOKABLE QString selectedText() const;
    // Puts `selectedText()` on the clipboard; false (and the clipboard untouched) without a selection.
    Q_INVOKABLE bool copySelection() const;

signals:
    void countChanged();
    void boundsChanged();
    void selectionChanged();

private:
    struct Line {
        QString text;
        int kind = 0;
    };
    struct Selection {
        int first = -1;
        int last = -1;
    };
    void _trim();
    QStringView _newestLines(QStringView text) const;
    QString _joined(int first, int last) const;

    QList<Line> _lines;
    qint64 _bytes = 0;
    int _maxLines = 0;
    qint64 _maxBytes = 0;
    bool _dropped = false;
    Selection _selection;
};

}  // namespace pavlune
