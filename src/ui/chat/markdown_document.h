#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <limits>

namespace pavlune {

// One block of a rendered reply. Inline markup is kept as Qt rich text (bold, italic, strike,
// underline for links, <code> for inline code) with every text of the reply escaped.
struct MarkdownBlock {
    enum class Kind { paragraph, heading, code, table, rule };

    Kind kind = Kind::paragraph;
    int level = 0;             // heading level, 1–6
    QString html;              // paragraph and heading text
    QString language;          // code: the info string's first word, empty when none
    QString code;              // code: the text, trailing white space removed
    int quoteDepth = 0;        // how many block quotes hold the block
    int listDepth = 0;         // how many lists hold the block
    QString bullet;            // the first block of a list item: "•", "1." or a task box
    // It opens an item of a tight list (no blank line between its items), so it stands closer to
    // the block before it than a new paragraph does.
    bool tight = false;
    QList<QStringList> cells;  // table: rows of cells, the head row first
    QList<int> alignments;     // table: per column, a Qt::Alignment
};

// A reply's Markdown in the GitHub dialect as a list of blocks for the message bubble. Model output
// is not trusted: raw HTML shows as its text, images show their alt text and are never fetched,
// links are drawn underlined and carry no address, so nothing can be opened from a reply.
//
// The rows are the blocks from `first` to `shown`, so that a view makes only the blocks it shows.
class MarkdownDocument : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString markdown READ markdown WRITE setMarkdown NOTIFY markdownChanged)
    // The same text parsed on the thread pool: a long reply is never parsed on the event loop. The
    // blocks replace the previous ones when the parse of the latest text lands.
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY markdownChanged)
    Q_PROPERTY(int count READ count NOTIFY markdownChanged)
    Q_PROPERTY(int first READ first NOTIFY shownChanged)
    Q_PROPERTY(int shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(bool complete READ complete NOTIFY shownChanged)
public:
    enum Role {
        KindRole = Qt::UserRole,
        LevelRole,
        HtmlRole,
        LanguageRole,
        CodeRole,
        QuoteDepthRole,
        ListDepthRole,
        BulletRole,
        CellsRole,
        AlignmentsRole,
        NumberRole  // the block's place in the whole reply
    };

    using QAbstractListModel::QAbstractListModel;

    static QList<MarkdownBlock> parse(const QString& markdown);
    // The reply's words without its marks, on one line: what assistive technology reads.
    static QString plainText(const QString& markdown);
    static QString kindName(MarkdownBlock::Kind kind);

    const QString& markdown() const { return _markdown; }
    void setMarkdown(const QString& markdown);
    const QString& source() const { return _source; }
    void setSource(const QString& source);
    // The blocks of the latest text are there.
    bool ready() const { return _ready; }
    int count() const { return static_cast<int>(_blocks.size()); }
    int first() const { return std::min(_first, shown()); }
    // Where the offered blocks end; all of them unless limited.
    int shown() const { return std::min(_shown, count()); }
    void setShown(int shown);
    // Offers the blocks from `first` up to `shown`, inserting and removing rows only at the ends
    // that moved, so the blocks that stay keep their items.
    void setRange(int first, int shown);
    bool complete() const { return first() == 0 && shown() == count(); }
    const QList<MarkdownBlock>& blocks() const { return _blocks; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void markdownChanged();
    void sourceChanged();
    void shownChanged();

private:
    void _take(const QString& markdown, QList<MarkdownBlock> blocks);
    void _moveFront(int first);
    void _moveBack(int shown);

    QString _markdown;
    QString _source;
    QList<MarkdownBlock> _blocks;
    bool _ready = false;
    int _first = 0;
    int _shown = std::numeric_limits<int>::max();
};

}  // namespace pavlune
