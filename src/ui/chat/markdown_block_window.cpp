#include "ui/chat/markdown_block_window.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace pavlune {

namespace {

// The indents of MarkdownView: a quote's bar and a list's bullet column.
constexpr qreal kQuoteIndent = 13;
constexpr qreal kListIndent = 18;
// How long one turn of the loop may spend making blocks.
constexpr qint64 kTurnMs = 6;

// Sizes and positions closer than a hundredth of a pixel are the same.
bool near(qreal a, qreal b) {
    return std::abs(a - b) < 0.01;
}

QFont sized(QFont font, int pixels) {
    font.setPixelSize(pixels);
    return font;
}

int headingPixels(const MarkdownBlock& block) {
    if (block.kind != MarkdownBlock::Kind::heading)
        return 14;
    return block.level == 2 ? 18 : block.level == 3 ? 16 : 14;
}

// The wrapped lines of a block's rich text at `width`.
int textLines(const QString& html, const QFontMetricsF& metrics, qreal width) {
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    int lines = 0;
    for (const QString& line : html.split(QStringLiteral("<br>"))) {
        const qreal advance = metrics.horizontalAdvance(QString(line).remove(tag));
        lines += std::max(1, static_cast<int>(std::ceil(advance / width)));
    }
    return lines;
}

}  // namespace

qreal MarkdownBlockWindow::estimate(const MarkdownBlock& block, qreal width) {
    const qreal inner = std::max(width - block.quoteDepth * kQuoteIndent - block.listDepth * kListIndent, 40.0);
    const QFont font = QGuiApplication::font();
    switch (block.kind) {
        case MarkdownBlock::Kind::rule:
            return 9;
        case MarkdownBlock::Kind::code: {
            // The header, the lines and the body's margins.
            const QFontMetricsF mono(sized(QFont(QStringLiteral("monospace")), 13));
            return 32 + (block.code.count(QLatin1Char('\n')) + 1) * mono.lineSpacing() + 24;
        }
        case MarkdownBlock::Kind::table:
            // One line and the cell's margins and rule per row.
            return static_cast<qreal>(block.cells.size()) * (QFontMetricsF(sized(font, 14)).lineSpacing() + 13) + 1;
        case MarkdownBlock::Kind::heading:
        case MarkdownBlock::Kind::paragraph:
            break;
    }
    const QFontMetricsF metrics(sized(font, headingPixels(block)));
    return textLines(block.html, metrics, inner) * metrics.lineSpacing();
}

void MarkdownBlockWindow::setDocument(MarkdownDocument* document) {
    if (document == _document)
        return;
    if (_document)
        disconnect(_document, nullptr, this, nullptr);
    _document = document;
    if (_document)
        connect(_document, &MarkdownDocument::markdownChanged, this, &MarkdownBlockWindow::_blocksChanged);
    emit documentChanged();
    _blocksChanged();
}

void MarkdownBlockWindow::setWidth(qreal width) {
    if (near(width, _width))
        return;
    _width = width;
    emit widthChanged();
    // Every block wraps anew: the heights measured at the old width no longer hold.
    _estimateAll();
    _later();
}

void MarkdownBlockWindow::setSpacing(qreal spacing) {
    if (near(spacing, _spacing))
        return;
    _spacing = spacing;
    emit spacingChanged();
    _later();
}

void MarkdownBlockWindow::setGap(qreal gap) {
    if (near(gap, _gap))
        return;
    _gap = gap;
    emit gapsChanged();
    _estimateAll();
    _later();
}

void MarkdownBlockWindow::setTightGap(qreal gap) {
    if (near(gap, _tightGap))
        return;
    _tightGap = gap;
    emit gapsChanged();
    _estimateAll();
    _later();
}

qreal MarkdownBlockWindow::gapAbove(int block) const {
    if (!_document || block <= 0 || block >= _document->count())
        return 0;
    return _document->blocks()[block].tight ? _tightGap : _gap;
}

void MarkdownBlockWindow::setExpectedHeight(qreal height) {
    if (near(height, _expectedHeight))
        return;
    _expectedHeight = height;
    emit expectedHeightChanged();
}

void MarkdownBlockWindow::setBounded(bool bounded) {
    if (bounded == _bounded)
        return;
    _bounded = bounded;
    emit boundedChanged();
    _layOut();
}

void MarkdownBlockWindow::setViewTop(qreal top) {
    if (near(top, _viewTop))
        return;
    _viewTop = top;
    emit viewChanged();
    _later();
}

void MarkdownBlockWindow::setViewHeight(qreal height) {
    if (near(height, _viewHeight))
        return;
    _viewHeight = height;
    emit viewChanged();
    _later();
}

void MarkdownBlockWindow::measured(int block, qreal height) {
    if (block < 0 || block >= _heights.size() || near(_heights[block], height))
        return;
    _heights[block] = height;
    _later();
}

void MarkdownBlockWindow::_blocksChanged() {
    _estimateAll();
    _scaleTo(_expectedHeight);
    _layOut();
}

void MarkdownBlockWindow::_scaleTo(qreal height) {
    qreal estimated = 0;
    for (qreal block : _heights)
        estimated += block;
    const qreal gaps = std::max(static_cast<qreal>(_heights.size()) - 1, 0.0) * _spacing;
    if (height <= gaps || estimated <= 0)
        return;
    // Within reason: the streamed text of a reply of tables and code can differ a lot from its blocks.
    const qreal factor = std::clamp((height - gaps) / estimated, 0.25, 4.0);
    for (qreal& block : _heights)
        block *= factor;
}

void MarkdownBlockWindow::_estimateAll() {
    _heights.clear();
    if (!_document)
        return;
    _heights.reserve(_document->count());
    for (const MarkdownBlock& block : _document->blocks())
        _heights.append(estimate(block, _width) + gapAbove(static_cast<int>(_heights.size())));
}

void MarkdownBlockWindow::_later() {
    if (_pending)
        return;
    _pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _pending = false;
            _layOut();
        },
        Qt::QueuedConnection);
}

std::pair<int, int> MarkdownBlockWindow::_blocksIn(qreal from, qreal to) const {
    const int count = static_cast<int>(_heights.size());
    int first = count;
    int last = count;
    qreal y = 0;
    for (int i = 0; i < count; ++i) {
        if (first == count && y + _heights[i] >= from)
            first = i;
        if (y > to) {
            last = i;
            break;
        }
        y += _heights[i] + _spacing;
    }
    return {first, std::max(first, last)};
}

void MarkdownBlockWindow::_layOut() {
    if (!_document)
        return;
    if (!_bounded) {
        _document->setRange(0, std::numeric_limits<int>::max());
        _setSpace(0, 0);
        _setReady(_document->ready());
        return;
    }
    // A view past the end shows the end: the reply just turned from its streamed text, which is
    // taller or shorter than the blocks' estimate, is seen at its end.
    qreal total = -_spacing;
    for (qreal height : _heights)
        total += height + _spacing;
    const qreal top = std::max(std::min(_viewTop, total - _viewHeight), 0.0);
    const auto [viewFirst, viewLast] = _blocksIn(top, top + _viewHeight);
    // Half a view more on either side, so a scroll finds its next blocks made.
    const auto [first, last] = _blocksIn(top - _viewHeight / 2, top + _viewHeight * 1.5);

    // The made blocks outside the window go at once; the missing ones are made a few per turn of
    // the loop, those in view first: a block of rich text, code or a table takes a millisecond or
    // more to make, and a reply that lands with dozens of them near the view would otherwise hold
    // the loop for all of them in one go.
    int made = std::max(_document->first(), first);
    int madeEnd = std::min(_document->shown(), last);
    if (madeEnd <= made)
        made = madeEnd = viewFirst;
    QElapsedTimer turn;
    turn.start();
    do {
        if (madeEnd < viewLast)
            ++madeEnd;
        else if (made > viewFirst)
            --made;
        else if (madeEnd < last)
            ++madeEnd;
        else if (made > first)
            --made;
        else
            break;
        _document->setRange(made, madeEnd);
    } while (turn.elapsed() < kTurnMs);
    _document->setRange(made, madeEnd);
    if (made != first || madeEnd != last)
        _later();

    qreal above = 0;
    qreal below = 0;
    for (int i = 0; i < made; ++i)
        above += _heights[i] + _spacing;
    for (int i = madeEnd; i < static_cast<int>(_heights.size()); ++i)
        below += _heights[i] + _spacing;
    // The made blocks stand a gap from the space on either side, which the column gives them.
    _setSpace(made > 0 ? above - _spacing : 0, madeEnd < _heights.size() ? below - _spacing : 0);
    // The streamed text gives way once the blocks in view are made, and does not come back when a
    // scroll later shows blocks still to be made.
    _setReady(_document->ready() && (_ready || (made <= viewFirst && madeEnd >= viewLast)));
}

void MarkdownBlockWindow::_setSpace(qreal topSpace, qreal bottomSpace) {
    if (near(topSpace, _topSpace) && near(bottomSpace, _bottomSpace))
        return;
    _topSpace = topSpace;
    _bottomSpace = bottomSpace;
    emit spaceChanged();
}

void MarkdownBlockWindow::_setReady(bool ready) {
    if (ready == _ready)
        return;
    _ready = ready;
    emit readyChanged();
}

}  // namespace pavlune
