/*
 * Turns Markdown into a flat list of blocks with md4c and serves one contiguous range of them as
 * the rows of a Qt list model. md4c reports nested blocks, spans and text through callbacks; the
 * builder keeps the nesting as depths, bullets and a tight flag on each block, so a view needs no
 * tree. Text reaches the model either at once through setMarkdown or by a background parse through
 * setSource, and both end in _take, which swaps the whole list under a model reset. The range
 * moves separately through setRange, which MarkdownBlockWindow calls to make and drop blocks, so a
 * row is a block's number less first().
 */
#include "ui/chat/markdown_document.h"

#include <md4c.h>

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace pavlune {

namespace {

// md4c hands over a pointer and a length, with no terminating null, so the size must go along.
QString fromUtf8(const MD_CHAR* text, MD_SIZE size) {
    return QString::fromUtf8(text, static_cast<qsizetype>(size));
}

// Walks md4c's callbacks and flattens the tree into blocks.
class BlockBuilder {
public:
    QList<MarkdownBlock> blocks;

    // Every callback returns 0, as any other value makes md4c stop parsing.
    int enterBlock(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
            case MD_BLOCK_QUOTE:
                ++_quoteDepth;
                break;
            case MD_BLOCK_UL:
                _lists.append({false, 0, static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0, 0});
                break;
            case MD_BLOCK_OL: {
                const auto* ordered = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
                // Numbering goes on from the number typed first: a list that opens with "3." shows
                // "3." and then "4.".
                _lists.append({true, static_cast<int>(ordered->start), ordered->is_tight != 0, 0});
                break;
            }
            case MD_BLOCK_LI:
                _enterItem(static_cast<MD_BLOCK_LI_DETAIL*>(detail));
                break;
            case MD_BLOCK_HR:
                _push(MarkdownBlock::Kind::rule);
                break;
            case MD_BLOCK_H:
                _open(MarkdownBlock::Kind::heading).level =
                    static_cast<int>(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
                break;
            case MD_BLOCK_CODE:
                _open(MarkdownBlock::Kind::code).language =
                    _language(static_cast<MD_BLOCK_CODE_DETAIL*>(detail));
                break;
            case MD_BLOCK_HTML:
            // A raw HTML block becomes a paragraph; text() escapes its tags so that they show as
            // typed.
            case MD_BLOCK_P:
                _open(MarkdownBlock::Kind::paragraph);
                break;
            case MD_BLOCK_TABLE:
                _push(MarkdownBlock::Kind::table);
                _table = blocks.size() - 1;
                break;
            case MD_BLOCK_TR:
                // Each row starts empty and leaveBlock adds one string per cell, an empty one for
                // an empty cell, so the columns stay in line.
                if (_table >= 0)
                    blocks[_table].cells.append(QStringList());
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                _enterCell(static_cast<MD_BLOCK_TD_DETAIL*>(detail));
                break;
            default:
                break;
        }
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type) {
        switch (type) {
            case MD_BLOCK_QUOTE:
                --_quoteDepth;
                break;
            case MD_BLOCK_UL:
            case MD_BLOCK_OL:
                _closeLeaf();
                _lists.removeLast();
                break;
            // The text of a tight item gets no paragraph callbacks, so the paragraph that _target
            // opened for it has to be closed here.
            case MD_BLOCK_LI:
                _closeLeaf();
                break;
            case MD_BLOCK_H:
            case MD_BLOCK_P:
            case MD_BLOCK_CODE:
            case MD_BLOCK_HTML:
                _closeLeaf();
                break;
            case MD_BLOCK_TH:
            case MD_BLOCK_TD:
                if (_table >= 0 && !blocks[_table].cells.isEmpty())
                    blocks[_table].cells.last().append(_cell);
                _inCell = false;
                break;
            case MD_BLOCK_TABLE:
                _table = -1;
                break;
            default:
                break;
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type) {
        _inline(type, true);
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type) {
        _inline(type, false);
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size) {
        // Code is kept raw and apart from the rich text: escaping it would put entities such as
        // "&lt;" into the code itself.
        if (_leaf >= 0 && blocks[_leaf].kind == MarkdownBlock::Kind::code) {
            blocks[_leaf].code += fromUtf8(text, size);
            return 0;
        }
        QString& out = _target();
        switch (type) {
            // MarkdownBlockWindow splits the html on exactly this string to estimate its lines, so
            // a different spelling of the tag would throw off its heights.
            case MD_TEXT_BR:
                out += QStringLiteral("<br>");
                break;
            case MD_TEXT_SOFTBR:
                out += QLatin1Char(' ');
                break;
            case MD_TEXT_NULLCHAR:
                out += QChar(0xFFFD);
                break;
            case MD_TEXT_ENTITY:
                out += _entity(fromUtf8(text, size));
                break;
            case MD_TEXT_HTML:
                // Raw HTML of a reply is shown as the text it is; a block keeps its line breaks.
                out +=
                    fromUtf8(text, size).toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
                break;
            default:
                out += fromUtf8(text, size).toHtmlEscaped();
                break;
        }
        return 0;
    }

private:
    // One entry per open list, the innermost last. `next` is the number of the coming item and
    // `items` counts those already entered.
    struct ListState {
        bool ordered;
        int next;
        bool tight;
        int items;
    };

    // Adds a block with the nesting of the moment. The first block pushed after an item opens
    // takes its bullet and tight flag and clears them, so a second paragraph in the item is
    // indented alike but has no bullet. The returned reference holds only until the next append,
    // which may move the list's elements.
    MarkdownBlock& _push(MarkdownBlock::Kind kind) {
        _closeLeaf();
        MarkdownBlock block;
        block.kind = kind;
        block.quoteDepth = _quoteDepth;
        block.listDepth = static_cast<int>(_lists.size());
        block.bullet = std::exchange(_bullet, QString());
        block.tight = std::exchange(_tight, false);
        blocks.append(block);
        return blocks.last();
    }

    // Like _push, but the block becomes the leaf that text and spans flow into until _closeLeaf.
    // Rules and tables take no such text and are pushed without becoming one.
    MarkdownBlock& _open(MarkdownBlock::Kind kind) {
        MarkdownBlock& block = _push(kind);
        _leaf = blocks.size() - 1;
        return block;
    }

    // Trims the open block and ends it; without one it does nothing, so callers may close freely.
    void _closeLeaf() {
        if (_leaf < 0)
            return;
        MarkdownBlock& block = blocks[_leaf];
        if (block.kind == MarkdownBlock::Kind::code) {
            // md4c ends each code line with a newline. "a\nb\n" becomes "a\nb", which the window's
            // estimate counts as two lines; the last newline would add a third.
            static const QRegularExpression trailing(QStringLiteral("\\s+$"));
            block.code.remove(trailing);
        } else {
            // Only breaks written by text() are cut here: a "<br>" typed in the reply was escaped
            // to "&lt;br&gt;" and stays.
            block.html = block.html.trimmed();
            while (block.html.endsWith(QLatin1String("<br>")))
                block.html.chop(4);
        }
        _leaf = -1;
    }

    // The text of a tight list item comes without a paragraph of its own.
    QString& _target() {
        // Cells come first, as their text is gathered in _cell and joins the table when the cell
        // is left.
        if (_inCell)
            return _cell;
        if (_leaf < 0)
            _open(MarkdownBlock::Kind::paragraph);
        return blocks[_leaf].html;
    }

    void _enterItem(const MD_BLOCK_LI_DETAIL* detail) {
        // In a tight list the text of the outer item is still open when a nested item starts; left
        // open, it would swallow the nested item's text.
        _closeLeaf();
        if (_lists.isEmpty())
            return;
        ListState& list = _lists.last();
        // A tight list's items follow each other closely; so does its first item when the list
        // itself sits in an item of a tight list.
        const bool inTightItem = _lists.size() > 1 && _lists[_lists.size() - 2].tight;
        // For "- a" with "- x" nested in it and then "- b", all tight: a is the first item of an
        // outermost list and gets false, x gets true through the list around it, and b gets true
        // as a later item.
        _tight = list.tight && (list.items > 0 || inTightItem);
        ++list.items;
        if (detail && detail->is_task)
            _bullet = (detail->task_mark == ' ') ? QStringLiteral("☐") : QStringLiteral("☑");
        else if (list.ordered)
            _bullet = QString::number(list.next) + QLatin1Char('.');
        else
            _bullet = QStringLiteral("•");
        // Task items count too, so in an ordered list the item after a box has the number it would
        // have had without the box.
        ++list.next;
    }

    void _enterCell(const MD_BLOCK_TD_DETAIL* detail) {
        _inCell = true;
        _cell.clear();
        // Alignments are taken from the header row alone, while the table has just one row, which
        // leaves one entry per column.
        if (_table < 0 || blocks[_table].cells.size() != 1)
            return;
        int alignment = Qt::AlignLeft;
        if (detail && detail->align == MD_ALIGN_CENTER)
            alignment = Qt::AlignHCenter;
        else if (detail && detail->align == MD_ALIGN_RIGHT)
            alignment = Qt::AlignRight;
        blocks[_table].alignments.append(alignment);
    }

    // `lang` is the first word after the fence: "```cpp title" gives "cpp". Indented code and bare
    // fences give an empty string.
    static QString _language(const MD_BLOCK_CODE_DETAIL* detail) {
        if (!detail || detail->lang.size == 0)
            return {};
        return fromUtf8(detail->lang.text, detail->lang.size);
    }

    // Only well-formed references reach the rich text; anything else stays visible as typed.
    static QString _entity(const QString& entity) {
        static const QRegularExpression wellFormed(
            QStringLiteral("^&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|[A-Za-z][A-Za-z0-9]{1,31});$"));
        // "&amp;" passes as it is and the rich text decodes it; "&x;" has too short a name and
        // becomes "&amp;x;", which shows as "&x;".
        return wellFormed.match(entity).hasMatch() ? entity : entity.toHtmlEscaped();
    }

    void _inline(MD_SPANTYPE type, bool enter) {
        const char* tag = nullptr;
        switch (type) {
            case MD_SPAN_STRONG:
                tag = "b";
                break;
            case MD_SPAN_EM:
                tag = "i";
                break;
            case MD_SPAN_DEL:
                tag = "s";
                break;
            case MD_SPAN_CODE:
                tag = "code";
                break;
            // A link is shown underlined only: the span's detail, which holds its target, is not
            // passed on to the builder.
            case MD_SPAN_A:
            case MD_SPAN_U:
            case MD_SPAN_WIKILINK:
                tag = "u";
                break;
            default:
                return;  // images: their alt text flows on as plain text
        }
        // A span can be the first thing in a tight item, in which case this opens the item's
        // paragraph before the tag is written.
        QString& out = _target();
        out += enter ? QStringLiteral("<%1>").arg(QLatin1String(tag))
                     : QStringLiteral("</%1>").arg(QLatin1String(tag));
    }

    int _quoteDepth = 0;
    QList<ListState> _lists;
    QString _bullet;
    bool _tight = false;
    // Indexes into `blocks`, -1 for none; pointers would dangle when an append moves the elements.
    qsizetype _leaf = -1;
    qsizetype _table = -1;
    bool _inCell = false;
    QString _cell;
};

BlockBuilder* builderOf(void* userdata) {
    return static_cast<BlockBuilder*>(userdata);
}

// The words of the text callbacks; every block ends with a space, a line break is one.
int appendText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* userdata) {
    QString& out = *static_cast<QString*>(userdata);
    if (type == MD_TEXT_BR || type == MD_TEXT_SOFTBR)
        out += QLatin1Char(' ');
    else if (type == MD_TEXT_NULLCHAR)
        out += QChar(0xFFFD);
    else
        out += fromUtf8(text, size);
    return 0;
}

// The text is taken by value so that it lives in the coroutine's frame across the wait; a
// reference could outlive the caller's string.
QCoro::Task<QList<MarkdownBlock>> parsedInBackground(QString markdown) {
    co_return co_await QtConcurrent::run(&MarkdownDocument::parse, markdown);
}

}  // namespace

// Uses no state of a document, only a local builder handed to the callbacks as user data, which
// lets it run on a worker thread.
QList<MarkdownBlock> MarkdownDocument::parse(const QString& markdown) {
    const QByteArray text = markdown.toUtf8();
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* user) {
        return builderOf(user)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* user) {
        return builderOf(user)->leaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void*, void* user) { return builderOf(user)->enterSpan(type); };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* user) { return builderOf(user)->leaveSpan(type); };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* user) {
        return builderOf(user)->text(type, chars, size);
    };
    BlockBuilder builder;
    md_parse(text.constData(), static_cast<MD_SIZE>(text.size()), &parser, &builder);
    return builder.blocks;
}

// The words without any markup, on one line: "# Hi" followed by the items "- a" and "- b" gives
// "Hi a b". simplified() folds the spaces that nested blocks add one after another, and the line
// breaks within code.
QString MarkdownDocument::plainText(const QString& markdown) {
    const QByteArray text = markdown.toUtf8();
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void* user) {
        *static_cast<QString*>(user) += QLatin1Char(' ');
        return 0;
    };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = appendText;
    QString words;
    md_parse(text.constData(), static_cast<MD_SIZE>(text.size()), &parser, &words);
    return words.simplified();
}

QString MarkdownDocument::kindName(MarkdownBlock::Kind kind) {
    switch (kind) {
        case MarkdownBlock::Kind::heading:
            return QStringLiteral("heading");
        case MarkdownBlock::Kind::code:
            return QStringLiteral("code");
        case MarkdownBlock::Kind::table:
            return QStringLiteral("table");
        case MarkdownBlock::Kind::rule:
            return QStringLiteral("rule");
        case MarkdownBlock::Kind::paragraph:
            break;
    }
    return QStringLiteral("paragraph");
}

// Parses on the calling thread, so the blocks are there on return.
void MarkdownDocument::setMarkdown(const QString& markdown) {
    if (markdown == _markdown && !_blocks.isEmpty())
        return;
    // A background parse still under way for another text finds a different _source when it ends
    // and drops its blocks.
    _source = markdown;
    _take(markdown, parse(markdown));
}

void MarkdownDocument::setSource(const QString& source) {
    // The same text is parsed again only while there is nothing to show for it.
    if (source == _source && (_ready || !_blocks.isEmpty()))
        return;
    _source = source;
    emit sourceChanged();
    // With `this` as the context, the callback is not run once the document is destroyed.
    QCoro::connect(parsedInBackground(source), this, [this, source](QList<MarkdownBlock> blocks) {
        // A later text's parse is under way: its blocks take the place of these.
        if (source == _source)
            _take(source, std::move(blocks));
    });
}

// The range is left as it was and applies to the new blocks.
void MarkdownDocument::_take(const QString& markdown, QList<MarkdownBlock> blocks) {
    beginResetModel();
    _markdown = markdown;
    _blocks = std::move(blocks);
    _ready = true;
    endResetModel();
    // Comes after the reset has ended: MarkdownBlockWindow answers this signal by reading the new
    // blocks and calling setRange, whose row changes must not fall inside a reset.
    emit markdownChanged();
    emit shownChanged();
}

void MarkdownDocument::setShown(int shown) {
    setRange(_first, shown);
}

// Shows the blocks from `first` up to, but not including, `shown`. Where the old and new ranges
// overlap, only the ends change and the rows in between keep their delegates: from 0–5 to 2–8,
// rows 0 and 1 go, then rows 3 to 5 come.
void MarkdownDocument::setRange(int first, int shown) {
    first = std::max(first, 0);
    shown = std::max(shown, first);
    // From 0–5 to 10–12, rows 0 to 4 are removed, the empty range is set down at 10, and _moveBack
    // then inserts rows 0 and 1.
    if (first >= this->shown() || std::min(shown, count()) <= this->first()) {
        // No block stays: every row goes before the new ones come.
        _moveBack(this->first());
        _first = first;
        _shown = first;
    }
    _moveFront(first);
    _moveBack(shown);
    emit shownChanged();
}

void MarkdownDocument::_moveFront(int first) {
    const int before = this->first();
    const int after = std::min(first, shown());
    if (after > before) {
        beginRemoveRows({}, 0, after - before - 1);
        // The field changes between the begin and end calls, as rowCount() is worked out from it
        // and must match what the views are told.
        _first = first;
        endRemoveRows();
    } else if (after < before) {
        beginInsertRows({}, 0, before - after - 1);
        _first = first;
        endInsertRows();
    }
    _first = first;
}

void MarkdownDocument::_moveBack(int shown) {
    const int first = this->first();
    const int before = this->shown();
    // Rows are counted for blocks that exist, while _shown keeps the number asked for. The
    // unbounded window asks for the largest int.
    const int after = std::max(std::min(shown, count()), first);
    if (after > before) {
        beginInsertRows({}, before - first, after - first - 1);
        _shown = shown;
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows({}, after - first, before - first - 1);
        _shown = shown;
        endRemoveRows();
    }
    _shown = shown;
}

// A flat list: only the root has rows.
int MarkdownDocument::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown() - first();
}

QVariant MarkdownDocument::data(const QModelIndex& index, int role) const {
    const int number = first() + index.row();
    if (!index.isValid() || number >= shown())
        return {};
    const MarkdownBlock& block = _blocks[number];
    switch (role) {
        case KindRole:
            return kindName(block.kind);
        case LevelRole:
            return block.level;
        case HtmlRole:
            return block.html;
        case LanguageRole:
            return block.language;
        case CodeRole:
            return block.code;
        case QuoteDepthRole:
            return block.quoteDepth;
        case ListDepthRole:
            return block.listDepth;
        case BulletRole:
            return block.bullet;
        case CellsRole: {
            QVariantList rows;
            for (const QStringList& row : block.cells)
                rows.append(row);
            return rows;
        }
        case AlignmentsRole: {
            QVariantList alignments;
            for (int alignment : block.alignments)
                alignments.append(alignment);
            return alignments;
        }
        case NumberRole:
            // The number in the whole document, not the row: it stays the same when blocks are
            // added or dropped at the front, and it is what the window's measured() and gapAbove()
            // index by.
            return number;
        default:
            return {};
    }
}

QHash<int, QByteArray> MarkdownDocument::roleNames() const {
    return {{KindRole, "kind"},           {LevelRole, "level"},
            {HtmlRole, "html"},           {LanguageRole, "language"},
            {CodeRole, "code"},           {QuoteDepthRole, "quoteDepth"},
            {ListDepthRole, "listDepth"}, {BulletRole, "bullet"},
            {CellsRole, "cells"},         {AlignmentsRole, "alignments"},
            {NumberRole, "number"}};
}

}  // namespace pavlune
