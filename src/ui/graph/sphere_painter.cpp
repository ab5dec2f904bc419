/*
 * Paints the turning sphere, sharing each frame between the painting thread and the thread pool. A
 * paint projects the nodes into the controller's frame, hands nodes and then edges to the pool,
 * draws the cached still picture meanwhile, and puts the labels on the node layer before laying
 * edges and layer over the picture. The order matters: labels need the radii that `_addNodes`
 * leaves in `_radii`, and `_front` belongs to the pool between `_startFront` and `_finishFront`.
 * The controller's signals cause a repaint only when `_key` differs from the key last painted.
 */
#include "ui/graph/sphere_painter.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace pavlune {

namespace {

// The node layer is laid in bands of this many rows: a 600-pixel canvas gives every thread of the pool
// a few, so a thread freed late by the edges still finds one, and few sprites are cut at a band's edge.
constexpr int kBandRows = 32;

// Replaces the colour's own alpha rather than multiplying it.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

// Blends all four channels, alpha included: `t` of 0 gives `a` and 1 gives `b`.
QColor mix(const QColor& a, const QColor& b, double t) {
    auto lerp = [t](float x, float y) { return x + (y - x) * static_cast<float>(t); };
    QColor out;
    out.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                lerp(a.alphaF(), b.alphaF()));
    return out;
}

// An ease-out that overshoots a little before it settles: 0 at 0, 1 at 1.
double backOut(double s) {
    // Halfway, `u` is -0.5 and the result 1 - 0.338 + 0.425 = 1.088, already past the end value.
    const double u = s - 1;
    return 1 + 2.70158 * u * u * u + 1.70158 * u * u;
}

// The comparisons are strict, so boxes that merely touch do not overlap.
struct Box {
    double left, top, right, bottom;
    bool overlaps(const Box& o) const { return left < o.right && right > o.left && top < o.bottom && bottom > o.top; }
};

}  // namespace

// The same name gets the same tone for a given palette size, whatever its place in the graph. The
// product wraps at 32 bits, which is well defined for unsigned numbers and part of the hash.
int paletteIndex(const QString& name, int size) {
    if (size <= 0)
        return 0;
    quint32 h = 2166136261u;  // FNV-1a: stable across runs and well spread over short names
    for (QChar c : name) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return static_cast<int>(h % static_cast<quint32>(size));
}

SpherePainter::SpherePainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    _labelFont.setPixelSize(11);
    _labelFont.setWeight(QFont::DemiBold);
    // The theme is not part of `_key`, so the repaint is asked for directly. Resetting
    // `_coloursFor` makes the next paint retake the palette, tones and label style; the node
    // sprites and the still picture hold the old colours and are dropped here.
    connect(&_tokens, &ThemeSet::changed, this, [this] {
        _coloursFor = -1;
        _sprites.clear();
        _still = QImage();
        update();
    });
}

void SpherePainter::setController(GraphPageController* controller) {
    if (_controller == controller)
        return;
    // Cuts the old controller's signals to this item, which would otherwise go on asking for
    // repaints.
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
    _controller = controller;
    if (_controller) {
        connect(_controller, &GraphPageController::viewChanged, this, &SpherePainter::_maybeRepaint);
        connect(_controller, &GraphPageController::stateChanged, this, &SpherePainter::_maybeRepaint);
    }
    emit controllerChanged();
    update();
}

// A centred square of 0.86 of the shorter side: an item of 600 by 500 gets a side of 430 at (85,
// 35).
QRectF SpherePainter::canvas() const {
    const double side = 0.86 * std::min(width(), height());
    return {(width() - side) / 2, (height() - side) / 2, side, side};
}

void SpherePainter::tap(double x, double y) {
    if (!_controller)
        return;
    const QRectF c = canvas();
    // The nodes are projected from the canvas's corner, so the tap is moved to the same origin.
    _controller->tapAt(x - c.left(), y - c.top());
}

// Holds what the picture takes from the controller. A new input to `paint` must be added here, or
// a change to it alone will not repaint. Size and theme are left out because their handlers call
// `update` themselves.
SpherePainter::Key SpherePainter::_key() const {
    if (!_controller)
        return {};
    return {_controller->yaw(),          _controller->pitch(),          _controller->zoom(),
            _controller->selectionAnimation(), _controller->dataGeneration(), _controller->selectedIndex(),
            _controller->searchHit()};
}

void SpherePainter::_maybeRepaint() {
    if (_key() != _paintedKey)
        update();
}

void SpherePainter::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A mere move leaves the picture as it is.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

// An index out of range gives an invalid colour instead of failing, through tone -1.
QColor SpherePainter::_nodeColour(int index) const {
    return _palette.value(_nodeTones.value(index, -1));
}

// Shades are stored in palette order, so a node's tone indexes both lists. The lit colours run
// from 30% to 60% towards white; the division needs `kHighlightSteps` above 1.
void SpherePainter::_takeShades() {
    const QColor white(255, 255, 255);
    const QColor page = _tokens.bg();
    _shades.clear();
    for (const QColor& colour : _palette) {
        Shades shades;
        for (int step = 0; step < kHighlightSteps; ++step)
            shades.lit[step] =
                mix(colour, white, 0.3 + 0.3 * static_cast<double>(step) / (kHighlightSteps - 1));
        shades.rim = mix(colour, page, 0.45);
        _shades.append(shades);
    }
}

// Measuring and eliding happen once per name, until the colours are next retaken. The width is
// that of the elided text, as that is what gets drawn.
const SpherePainter::Label& SpherePainter::_label(const QString& name) {
    auto it = _labels.find(name);
    if (it == _labels.end()) {
        const QFontMetricsF metrics(_labelFont);
        Label label;
        label.text = metrics.elidedText(name, Qt::ElideRight, 100);
        label.width = metrics.horizontalAdvance(label.text);
        it = _labels.insert(name, label);
    }
    return *it;
}

void SpherePainter::paint(QPainter* p) {
    // Recorded even for an empty graph, so later signals are compared with what is really on
    // screen.
    _paintedKey = _key();
    if (!_controller || _controller->nodeCount() == 0) {
        _drawBackdrop(p);
        return;
    }
    const GraphModel& graph = _controller->graph();
    // The palette comes first, since shades and tones are both derived from it. `_labels` goes
    // too, so names of earlier data do not pile up.
    if (_coloursFor != _controller->dataGeneration()) {
        _palette.clear();
        for (const QVariant& c : _tokens.sphereNodes())
            _palette.append(c.value<QColor>());
        _takeShades();
        _nodeTones.clear();
        for (const QString& name : graph.names)
            _nodeTones.append(paletteIndex(name, static_cast<int>(_palette.size())));
        _labels.clear();
        _labelSprites.setStyle(
            {_labelFont, _tokens.text(), _tokens.card(), _tokens.divider(), _tokens.primary()});
        _coloursFor = _controller->dataGeneration();
    }
    const QRectF area = canvas();
    SphereFrame& frame = _controller->frame();
    frame.project(graph.positions, _controller->view(), area.size());
    // The pool lays the nodes and fills the edges while this thread draws the rest; the nodes and
    // labels are on a layer of their own that goes over the edges. The nodes go to the pool first:
    // its threads lay them while this thread gathers the edges. Handed over later, they were queued
    // behind the fill whenever this thread came after the pool's last stretches, and the labels then
    // waited for the whole fill.
    _startFront(p, area, frame);
    _edges.clear();
    _addMesh(frame);
    _addEdges(frame);
    // Edges are gathered in canvas coordinates, so the painter is shifted only while the fill is
    // started. The still picture and the node layer start at the item's corner and need it put
    // back.
    p->save();
    p->translate(area.topLeft());
    _edges.startFill(p);
    p->restore();
    _drawStill(p, area, frame);
    _finishFront(area, frame);
    _layEdgesAndFront(p);
    ++_paints;
    emit painted();
}

void SpherePainter::_drawStill(QPainter* p, const QRectF& area, const SphereFrame& frame) {
    // What does not turn with the sphere is drawn once per size, zoom and theme: its large gradient
    // fills cost more than blitting the result.
    const double ratio = p->device()->devicePixelRatio();
    const QSize pixels = (size() * ratio).toSize();
    // The radius stands for the zoom: at an unchanged size, nothing else alters it.
    if (_still.size() != pixels || _still.devicePixelRatio() != ratio || _stillRadius != frame.radius) {
        // Over an opaque page the image has no alpha to keep, and one without is copied onto the
        // frame rather than blended.
        _still = QImage(pixels, _tokens.bg().alpha() == 255 ? QImage::Format_RGB32
                                                            : QImage::Format_ARGB32_Premultiplied);
        _still.setDevicePixelRatio(ratio);
        _stillRadius = frame.radius;
        QPainter still(&_still);
        _drawBackdrop(&still);
        // The backdrop covers the whole item, while the halo and outline are placed in canvas
        // coordinates, so the shift comes between them.
        still.translate(area.topLeft());
        still.setRenderHint(QPainter::Antialiasing);
        const QColor primary = _tokens.primary();
        const double R = frame.radius;
        QRadialGradient halo(frame.centre, 1.4 * R);
        halo.setColorAt(0, withAlpha(primary, 0.12));
        halo.setColorAt(1, withAlpha(primary, 0));
        still.setPen(Qt::NoPen);
        still.setBrush(halo);
        still.drawEllipse(frame.centre, 1.4 * R, 1.4 * R);
        still.setBrush(Qt::NoBrush);
        still.setPen(QPen(withAlpha(primary, 0.18), 1.1));
        still.drawEllipse(frame.centre, 1.02 * R, 1.02 * R);
        _drawTopHighlight(&still, frame);
    }
    p->drawImage(QPointF(0, 0), _still);
}

// `_front` is allocated anew only when its size or ratio changes, and is not cleared here because
// laying clears each band first. From `startLaying` on, the pool writes its pixels and nothing
// else may touch it.
void SpherePainter::_startFront(const QPainter* p, const QRectF& area, const SphereFrame& frame) {
    const double ratio = p->device()->devicePixelRatio();
    const QSize pixels = (size() * ratio).toSize();
    if (_front.size() != pixels || _front.devicePixelRatio() != ratio) {
        _front = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        _front.setDevicePixelRatio(ratio);
    }
    _nodes.begin(area.topLeft(), ratio);
    _addNodes(frame);
    _nodes.startLaying(_front, kBandRows);
}

void SpherePainter::_finishFront(const QRectF& area, const SphereFrame& frame) {
    // The wait must come before the painter opens, or labels would be drawn on rows still being
    // cleared and laid.
    _nodes.finish();
    QPainter front(&_front);
    front.translate(area.topLeft());
    front.setRenderHint(QPainter::Antialiasing);
    _drawLabels(&front, frame, area.size());
}

void SpherePainter::_layEdgesAndFront(QPainter* p) {
    // The strips below use device rows as painter coordinates, which holds only at a ratio of 1.
    // Otherwise the layer goes over all the edges in one piece.
    if (p->device()->devicePixelRatio() != 1) {
        _edges.paint(p);
        p->drawImage(QPointF(0, 0), _front);
        return;
    }
    // Each strip of edges is followed by the nodes and labels over its rows as soon as the pool has
    // filled it: when the fill ends, only the last strip's rows are left to lay.
    _edges.paint(p, [this, p](int top, int bottom) {
        p->drawImage(QPoint(0, top), _front, QRect(0, top, _front.width(), bottom - top));
    });
}

void SpherePainter::_drawBackdrop(QPainter* p) const {
    const QRectF all = boundingRect();
    p->fillRect(all, _tokens.bg());
    const double shorter = std::min(all.width(), all.height());
    // The glow sits a little above the middle: 18 pixels up on a height of 600.
    const QPointF centre(all.center().x(), all.center().y() - 0.06 * all.height() / 2);
    QRadialGradient glow(centre, 1.15 * shorter);
    const QColor primary = _tokens.primary();
    glow.setColorAt(0, withAlpha(primary, 0.08));
    glow.setColorAt(0.5, withAlpha(primary, 0.02));
    // The outer stop keeps the colour and loses only its alpha, so the glow fades without changing
    // tint.
    glow.setColorAt(1, withAlpha(primary, 0));
    p->fillRect(all, glow);
}

void SpherePainter::_addMesh(const SphereFrame& frame) {
    const SphereView& view = _controller->view();
    const QColor primary = _tokens.primary();
    auto circle = [&](auto pointAt) {
        _meshLine.resize(73);
        for (int k = 0; k <= 72; ++k) {
            // The modulo makes the last of the 73 points use angle 0 exactly, so the circle closes
            // without a rounding gap.
            const double phi = 2 * M_PI * (k % 72) / 72;
            _meshLine[k] = frame.toScreen(view.rotate(pointAt(phi)));
        }
        _edges.addLine(_meshLine, 0.7, primary, 0.06);
    };
    for (double y : {-0.72, -0.24, 0.24, 0.72}) {
        // The radius of the unit sphere's parallel at height `y`: 0.694 at 0.72 and 0.971 at 0.24.
        const double r = std::sqrt(std::max(1 - y * y, 0.0));
        circle([&](double phi) { return V3{r * std::cos(phi), y, r * std::sin(phi)}; });
    }
    // Each angle gives a full circle through both poles, so half a turn of angles covers the
    // sphere; π would repeat the circle of 0.
    for (double lambda : {0.0, M_PI / 4, M_PI / 2, 3 * M_PI / 4})
        circle([&](double phi) {
            return V3{std::cos(lambda) * std::cos(phi), std::sin(phi), -std::sin(lambda) * std::cos(phi)};
        });
}

void SpherePainter::_drawTopHighlight(QPainter* p, const SphereFrame& frame) const {
    const double r = 1.02 * frame.radius;
    const QRectF square(frame.centre.x() - r, frame.centre.y() - r, 2 * r, 2 * r);
    const QColor tint = mix(_tokens.primary(), _tokens.text(), 0.35);
    // The arc starts about 2% of the way across this gradient, nearly clear, and ends just past
    // its middle, so it brightens towards the top.
    QLinearGradient shade(square.left(), 0, square.right(), 0);
    shade.setColorAt(0, withAlpha(tint, 0));
    shade.setColorAt(0.5, withAlpha(tint, 0.22));
    shade.setColorAt(1, withAlpha(tint, 0));
    QPen pen(QBrush(shade), 2.4);
    pen.setCapStyle(Qt::RoundCap);
    p->setPen(pen);
    // Qt counts angles counter-clockwise in 1/16 degrees: -0.9π sweeping 0.42π clockwise on screen.
    p->drawArc(square, static_cast<int>(std::lround(162.0 * 16)), static_cast<int>(std::lround(-75.6 * 16)));
}

void SpherePainter::_addEdges(const SphereFrame& frame) {
    const GraphModel& graph = _controller->graph();
    // At least 1, so a graph without weights divides by no zero, and a double, so the quotient
    // keeps its fraction.
    const double maxWeight = std::max(graph.maxWeight, 1);
    for (const GraphEdge& e : graph.edges) {
        const double w = std::clamp(e.weight / maxWeight, 0.0, 1.0);
        const double zm = (frame.depths[e.a] + frame.depths[e.b]) / 2;
        const double m = (zm + 1) / 2;
        // Strength grows with nearness and weight. At full weight an edge at the very front gets
        // 0.35 and one at the very back 0.05 * 0.32 = 0.016; at a weight of 0.2 the latter falls
        // to 0.009 and is skipped.
        double ea = (0.3 * m * m + 0.05) * (0.55 * w + 0.45);
        if (zm < 0)
            ea *= 0.32;
        if (ea < 0.012)  // too faint to see: skipped before any path is built
            continue;
        const V3& va = frame.rotated[e.a];
        const V3& vb = frame.rotated[e.b];
        const V3 s{va.x + vb.x, va.y + vb.y, va.z + vb.z};
        const double len = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
        // The middle point lies in the direction halfway between the ends, slightly outside the
        // sphere, so the edge bows over the surface. Opposite ends cancel out and leave no
        // direction, so a point beside the first end is used instead of dividing by almost zero.
        const V3 q = len >= 0.001 ? V3{s.x / len * 1.05, s.y / len * 1.05, s.z / len * 1.05} : V3{va.x, va.y + 0.5, va.z};
        _edges.add(frame.points[e.a], frame.toScreen(q), frame.points[e.b], 1.7 * w + 0.45 + 0.6 * m,
                   _nodeColour(e.a), _nodeColour(e.b), ea);
    }
}

void SpherePainter::_addRing(QPointF at, double radius, const QColor& colour, double width) {
    // Half the pen's width lies outside the radius, and the bounds must include it for every row
    // the ring reaches to be painted.
    const double reach = radius + width / 2;
    // Captured by value, because the shape is painted later on a pool thread, after this call has
    // returned.
    _nodes.addPainted(QRectF(at.x() - reach, at.y() - reach, 2 * reach, 2 * reach), [=](QPainter* p) {
        p->setBrush(Qt::NoBrush);
        p->setPen(QPen(colour, width));
        p->drawEllipse(at, radius, radius);
    });
}

void SpherePainter::_addNodes(const SphereFrame& frame) {
    const GraphModel& graph = _controller->graph();
    const int n = graph.size();
    _order.resize(n);
    std::iota(_order.begin(), _order.end(), 0);
    // Far nodes come first so that near ones cover them. The stable sort keeps nodes of equal
    // depth in index order, so they do not swap between frames.
    std::stable_sort(_order.begin(), _order.end(), [&](int l, int r) { return frame.depths[l] < frame.depths[r]; });
    // The selected node grows from 1 to 1.45 times its size, passing about 1.49 halfway through
    // the animation.
    const double pop = 1 + 0.45 * backOut(_controller->selectionAnimation());
    const int selectedIndex = _controller->selectedIndex();
    const QString& hit = _controller->searchHit();
    const double zoom = _controller->view().zoom;
    const QColor white(255, 255, 255);
    const QColor cyan = _tokens.cyan();
    // Stored by node index, not drawing order, because `_drawLabels` looks up a node's radius to
    // place its label beside it.
    _radii.fill(0, n);
    for (int i : _order) {
        const double z = frame.depths[i];
        const bool back = z < 0;
        const bool selected = i == selectedIndex;
        // Size grows with the root of the degree: 1.17 for a degree of 0 or 1, 2 for 36, and the
        // cap of 2.4 from 71 up.
        const double g = std::min(1 + std::sqrt(std::max(graph.degrees[i], 1)) / 6, 2.4);
        const double tz = (z + 1) / 2;
        double r = (2 + 2.6 * tz) * g * zoom;
        if (selected)
            r *= pop;
        _radii[i] = r;
        const QPointF at = frame.points[i];
        const int tone = _nodeTones[i];
        const QColor& col = _palette[tone];
        // The extra 0.1 belongs to the front branch alone: a selected node at the back glows at
        // 0.077 like its neighbours there.
        const double ga = back ? 0.077 : 0.22 * (0.45 + 0.55 * tz) + (selected ? 0.1 : 0);
        // The last argument tells a node's two sprites apart: node 3 passes 6 for its glow and 7
        // for its body.
        _sprites.draw(_nodes, SphereSprites::Kind::Glow, col, col, at, 3.2 * r, ga, 2 * i);
        const int highlight =
            std::clamp(static_cast<int>(std::lround(tz * (kHighlightSteps - 1))), 0, kHighlightSteps - 1);
        const double alpha = back ? 0.34 : 0.72 + 0.28 * tz;
        _sprites.draw(_nodes, SphereSprites::Kind::Body, _shades[tone].lit[highlight], _shades[tone].rim, at,
                      r, alpha, 2 * i + 1);
        if (selected)
            _addRing(at, r + 1.6, withAlpha(white, 0.92), 1.6);
        // An empty search is ruled out first, as every name contains it. On a selected node the
        // ring starts at r + 3.3, clear of the white one that ends at r + 2.4.
        if (!hit.isEmpty() && graph.names[i].contains(hit))
            _addRing(at, r + (selected ? 4.2 : 2.6), withAlpha(cyan, 0.9), 1.8);
    }
}

void SpherePainter::_drawLabels(QPainter* p, const SphereFrame& frame, QSizeF size) {
    const GraphModel& graph = _controller->graph();
    const int selected = _controller->selectedIndex();
    QList<int> order;
    // Labels go to nodes clearly in front and to the eight best ranked by degree, even at the
    // back.
    for (int i = 0; i < graph.size(); ++i)
        if (i != selected && (frame.depths[i] > 0.25 || graph.degreeRanks[i] < 8))
            order.append(i);
    // Order is priority: a label placed earlier blocks later ones, so the nearest come first and
    // rank settles equal depths.
    std::sort(order.begin(), order.end(), [&](int l, int r) {
        if (frame.depths[l] != frame.depths[r])
            return frame.depths[l] > frame.depths[r];
        return graph.degreeRanks[l] < graph.degreeRanks[r];
    });
    // Last, so that it is drawn over the others; it also skips the overlap test and is therefore
    // shown wherever it falls.
    if (selected >= 0 && selected < graph.size())
        order.append(selected);
    const double th = _labelSprites.lineHeight();
    // Placed boxes are filed under each 96-pixel cell they touch, so a new box is compared only
    // with those sharing a cell.
    QHash<qint64, QList<Box>> cells;
    auto cellsOf = [](const Box& b, auto each) {
        // A box from 90 to 200 across and 10 to 30 down touches columns 0 to 2 of row 0, giving
        // keys 0, 100003 and 200006. The cast truncates towards zero, so slightly negative
        // positions share cell 0, which costs extra comparisons but misses no overlap.
        for (int col = static_cast<int>(b.left / 96); col <= static_cast<int>(b.right / 96); ++col)
            for (int row = static_cast<int>(b.top / 96); row <= static_cast<int>(b.bottom / 96); ++row)
                each(qint64(col) * 100003 + row);
    };
    for (int i : order) {
        const bool isSelected = i == selected;
        const double z = frame.depths[i];
        // Front labels run from 0.55 to 1. Those behind share 0.32, below the strength from which
        // a sprite is merely faded, so each is rendered once at that faint step.
        const double alpha = z >= 0 ? 0.55 + 0.45 * std::min(z, 1.0) : 0.32;
        const Label& label = _label(graph.names[i]);
        const QPointF at = frame.points[i];
        const double r = _radii[i];
        double left = at.x() + r + 5;
        // Flips to the node's left when the card would pass the right margin: on a canvas 430
        // wide, a node at 380 with radius 6 and a text of 60 would end at 460, so the card starts
        // at 300 instead.
        if (left + label.width + 9 > size.width() - 2)
            left = at.x() - r - 5 - label.width - 9;
        // The upper margin is applied last, so it wins on a canvas too low for both.
        const double top = std::max(2.0, std::min(at.y() - th / 2, size.height() - th - 4));
        const Box box{left, top, left + label.width + 9, top + th + 4};
        if (!isSelected) {
            bool blocked = false;
            cellsOf(box, [&](qint64 key) {
                // The callback cannot stop the walk over the cells, so once blocked it just
                // returns for the rest.
                if (blocked)
                    return;
                for (const Box& other : cells.value(key))
                    if (box.overlaps(other)) {
                        blocked = true;
                        return;
                    }
            });
            if (blocked)
                continue;
        }
        // Filed only once accepted, so a dropped label does not block the ones after it.
        cellsOf(box, [&](qint64 key) { cells[key].append(box); });
        _labelSprites.draw(p, label.text, label.width, QPointF(box.left, box.top), alpha, isSelected);
    }
}

}  // namespace pavlune
