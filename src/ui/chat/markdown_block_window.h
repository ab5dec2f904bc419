#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <utility>

#include "ui/chat/markdown_document.h"

namespace pavlune {

// Which blocks of a reply are made: those in and near the part of the reply that its scrolling
// view shows, so a reply of thousands of lines costs a frame no more than a short one. The others
// stand in as space of their measured height (or, before they were ever made, an estimate from the
// font's metrics), above and below the made ones. Missing blocks are made a few milliseconds' worth
// per turn of the event loop, those in view first.
//
// Positions are in the reply's own coordinates, from the top of its first block. Without a bounded
// view every block is made.
class MarkdownBlockWindow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pavlune::MarkdownDocument* document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)
    // The height the reply is known to take when its blocks land (the text it streamed): the
    // estimates are scaled to it, so the reply keeps its height when it turns into blocks and a
    // list scrolled to its end stays there.
    Q_PROPERTY(qreal expectedHeight READ expectedHeight WRITE setExpectedHeight NOTIFY expectedHeightChanged)
    // The space above a block: `gap` after a paragraph break, `tightGap` within a tight list, none
    // above the first block. A made block's measured height includes it.
    Q_PROPERTY(qreal gap READ gap WRITE setGap NOTIFY gapsChanged)
    Q_PROPERTY(qreal tightGap READ tightGap WRITE setTightGap NOTIFY gapsChanged)
    // Whether a view limits what is made; viewTop and viewHeight say what it shows.
    Q_PROPERTY(bool bounded READ bounded WRITE setBounded NOTIFY boundedChanged)
    Q_PROPERTY(qreal viewTop READ viewTop WRITE setViewTop NOTIFY viewChanged)
    Q_PROPERTY(qreal viewHeight READ viewHeight WRITE setViewHeight NOTIFY viewChanged)
    // The space of the blocks above and below the made ones, the gaps between them included.
    Q_PROPERTY(qreal topSpace READ topSpace NOTIFY spaceChanged)
    Q_PROPERTY(qreal bottomSpace READ bottomSpace NOTIFY spaceChanged)
    // The blocks of the latest text are there and those in view are made; it stays so while the
    // view moves.
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
public:
    using QObject::QObject;

    MarkdownDocument* document() const { return _document; }
    void setDocument(MarkdownDocument* document);
    qreal width() const { return _width; }
    void setWidth(qreal width);
    qreal spacing() const { return _spacing; }
    void setSpacing(qreal spacing);
    qreal gap() const { return _gap; }
    void setGap(qreal gap);
    qreal tightGap() const { return _tightGap; }
    void setTightGap(qreal gap);
    Q_INVOKABLE qreal gapAbove(int block) const;
    qreal expectedHeight() const { return _expectedHeight; }
    void setExpectedHeight(qreal height);
    bool bounded() const { return _bounded; }
    void setBounded(bool bounded);
    qreal viewTop() const { return _viewTop; }
    void setViewTop(qreal top);
    qreal viewHeight() const { return _viewHeight; }
    void setViewHeight(qreal height);
    qreal topSpace() const { return _topSpace; }
    qreal bottomSpace() const { return _bottomSpace; }
    bool ready() const { return _ready; }

    // A made block's height as laid out; it stands for the block while the block is not made.
    Q_INVOKABLE void measured(int block, qreal height);
    // The height a block is expected to take at `width` before it is laid out.
    static qreal estimate(const MarkdownBlock& block, qreal width);

signals:
    void documentChanged();
    void widthChanged();
    void spacingChanged();
    void expectedHeightChanged();
    void gapsChanged();
    void boundedChanged();
    void viewChanged();
    void spaceChanged();
    void readyChanged();

private:
    void _blocksChanged();
    void _estimateAll();
    void _scaleTo(qreal height);
    // Views move many times a frame while scrolled: the window follows once per turn of the loop.
    void _later();
    void _layOut();
    // The blocks from the first that reaches down to `from` to the last that starts above `to`.
    std::pair<int, int> _blocksIn(qreal from, qreal to) const;
    void _setSpace(qreal topSpace, qreal bottomSpace);
    void _setReady(bool ready);

    QPointer<MarkdownDocument> _document;
    qreal _width = 0;
    qreal _spacing = 0;
    qreal _expectedHeight = 0;
    qreal _gap = 0;
    qreal _tightGap = 0;
    bool _bounded = false;
    qreal _viewTop = 0;
    qreal _viewHeight = 0;
    qreal _topSpace = 0;
    qreal _bottomSpace = 0;
    bool _ready = false;
    bool _pending = false;
    QList<qreal> _heights;
};

}  // namespace pavlune
