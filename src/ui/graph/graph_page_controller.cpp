/*
 * Drives the sphere's page: a load replaces the graph, while gestures, searches and the ticker
 * change the view and announce it through signals. Dragging feeds two velocities, which the ticker
 * spends as inertia after release. Whether the ticker runs is decided in one place from the shared
 * state, so code that changes that state calls the sync afterwards. Taps are resolved against the
 * node positions of the last paint, and a selection restarts the pop animation.
 */
#include "ui/graph/graph_page_controller.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "harness/core/error_text.h"
#include "ui/graph/node_detail_controller.h"

namespace pavlune {

namespace {

// In radians, about 80 degrees, so a drag stops short of looking straight down on a pole.
constexpr double kPitchLimit = 1.4;
constexpr double kMinZoom = 0.6;
constexpr double kMaxZoom = 2.4;

// A desktop window that merely lost the focus still shows: only a hidden or suspended application
// stops the sphere.
bool inForeground(Qt::ApplicationState state) {
    return state == Qt::ApplicationActive || state == Qt::ApplicationInactive;
}

}  // namespace

GraphPageController::GraphPageController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent) {
    _ticker.setTimerType(Qt::PreciseTimer);
    _ticker.setInterval(16);
    // A step may end the motion without stopping the timer; the following tick then finds nothing
    // to do and stops it.
    connect(&_ticker, &QTimer::timeout, this, [this] {
        if (needsFrames())
            step();
        else
            syncTicker();
    });
    connect(this, &PageController::shownChanged, this, &GraphPageController::syncTicker);
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { setAppResumed(inForeground(state)); });
}

GraphPageController::~GraphPageController() = default;

void GraphPageController::load() {
    // One load at a time: the reload action is off while one runs, F5 included.
    if (!_loadRunning)
        _load();
}

QCoro::Task<> GraphPageController::_load() {
    _loadRunning = true;
    _loading = true;
    _error.clear();
    emit stateChanged();
    Json payload{{"action", "graph_query"}};
    const std::optional<PageReply> reply = co_await send(QStringLiteral("rpc"), std::move(payload));
    if (!reply)
        co_return;
    _loadRunning = false;
    try {
        if (reply->raised())
            throw StateError(*reply->failure);
        // Assigned only once the whole reply has parsed, so a failed load keeps the previous
        // graph, selection and generation. The selection is an index into the old node order, so a
        // new graph clears it.
        _graph = GraphModel::fromReply(reply->payload);
        ++_generation;
        _selected = -1;
        _selectionAnimation = 1.0;
    } catch (const std::exception& e) {
        _error = QString::fromStdString(e.what());
    }
    _loading = false;
    emit stateChanged();
    emit viewChanged();
}

void GraphPageController::_setView(const SphereView& view) {
    _view = view;
    emit viewChanged();
}

void GraphPageController::resetView() {
    _yawVelocity = _pitchVelocity = 0;
    _setView(SphereView{});
}

void GraphPageController::beginGesture() {
    _lastScale = 1.0;
    _dragging = true;
    syncTicker();
}

void GraphPageController::dragBy(double dx, double dy) {
    const double dYaw = 0.008 * dx;
    const double dPitch = -0.008 * dy;
    SphereView view = _view;
    view.yaw += dYaw;
    view.pitch = std::clamp(view.pitch + dPitch, -kPitchLimit, kPitchLimit);
    // A running average that favours recent moves, so the release speed follows the end of the
    // drag. Steady moves of 10 px (0.08 rad each) give 0.032, then 0.0512, approaching 0.08.
    _yawVelocity = 0.6 * _yawVelocity + 0.4 * dYaw;
    _pitchVelocity = 0.6 * _pitchVelocity + 0.4 * dPitch;
    _setView(view);
}

void GraphPageController::pinchTo(double scale) {
    // Written as negated comparisons so that NaN is turned away too.
    if (!(scale > 0) || !(_lastScale > 0))
        return;
    SphereView view = _view;
    // The scale counts from the gesture's start, so only its change since the last call is
    // applied: 1.2 then 1.5 multiply the zoom by 1.2 and then 1.25, 1.5 in all.
    view.zoom = std::clamp(view.zoom * scale / _lastScale, kMinZoom, kMaxZoom);
    _lastScale = scale;
    _setView(view);
}

void GraphPageController::endGesture() {
    _dragging = false;
    syncTicker();
}

void GraphPageController::wheel(double dy) {
    SphereView view = _view;
    view.zoom = std::clamp(view.zoom - 0.0012 * dy, kMinZoom, kMaxZoom);
    _setView(view);
}

void GraphPageController::_select(int index) {
    _selected = index;
    // Starting from 0 makes frames needed again; at 0.07 a step the animation reaches 1 on the
    // 15th.
    _selectionAnimation = 0;
    emit viewChanged();
    syncTicker();
}

void GraphPageController::tapAt(double x, double y) {
    if (_graph.size() == 0)
        return;
    const int found = pickNode(_frame.points, _frame.depths, _graph.size(), QPointF(x, y));
    if (found >= 0) {
        _select(found);
        emit detailsRequested(found);
    } else if (_selected >= 0) {
        _selected = -1;
        emit viewChanged();
    }
}

bool GraphPageController::searchNode(const QString& query) {
    const int k = findNode(_graph.names, query);
    if (k < 0)
        return false;
    const V3& p = _graph.positions[k];
    _searchHit = query.trimmed();
    // Brings the node to the front: one at x = 1, y = z = 0 gives a yaw of pi/2. The asin argument
    // is clamped because rounding just past 1 would yield NaN.
    _view.yaw = std::atan2(p.x, p.z);
    // Not held to the drag's range: the next drag or inertia step brings it back.
    _view.pitch = -std::asin(std::clamp(p.y, -1.0, 1.0));
    // Leftover inertia would carry the found node away from the front again.
    _yawVelocity = _pitchVelocity = 0;
    _select(k);
    return true;
}

void GraphPageController::submitSearch(const QString& query) {
    if (searchNode(query))
        emit detailsRequested(_selected);
    else
        emit toast(QStringLiteral("未找到匹配“") + query.trimmed() + QStringLiteral("”的节点"));
}

NodeDetailController* GraphPageController::details(int index) {
    if (index < 0 || index >= _graph.size())
        return nullptr;
    QStringList neighbours;
    // At most twelve neighbours, in first-seen order; a node without edges has no entry and yields
    // an empty list.
    for (int n : _graph.adjacency.value(index).mid(0, 12))
        neighbours.append(_graph.names[n]);
    if (_details) {
        _details->close();
        // Deletion waits for the event loop, so callers still on the stack with the old controller
        // can finish.
        _details->deleteLater();
    }
    _details = new NodeDetailController(request(), _graph.names[index], _graph.degrees[index], neighbours, this);
    return _details;
}

void GraphPageController::setAppResumed(bool resumed) {
    if (resumed == _appResumed)
        return;
    _appResumed = resumed;
    emit tickingChanged();
    syncTicker();
}

void GraphPageController::setWindowShown(bool shown) {
    if (shown == _windowShown)
        return;
    _windowShown = shown;
    emit tickingChanged();
    syncTicker();
}

bool GraphPageController::needsFrames() const {
    return _appResumed && _windowShown && shown() && !_dragging && _graph.size() > 0 &&
           (std::abs(_yawVelocity) >= kMinVelocity || std::abs(_pitchVelocity) >= kMinVelocity ||
            _selectionAnimation < 1);
}

void GraphPageController::syncTicker() {
    const bool run = needsFrames();
    // Starting a running timer would restart its interval, so only a change of state touches it
    // and is announced.
    if (run == _ticker.isActive())
        return;
    if (run)
        _ticker.start();
    else
        _ticker.stop();
    emit tickingChanged();
}

void GraphPageController::step() {
    if (_selectionAnimation < 1)
        _selectionAnimation = std::min(1.0, _selectionAnimation + 0.07);
    // The same limit as in the frame check, but both axes must be below it, so a slow axis keeps
    // turning while the other is still fast.
    if (std::abs(_yawVelocity) < kMinVelocity && std::abs(_pitchVelocity) < kMinVelocity) {
        _yawVelocity = _pitchVelocity = 0;
    } else {
        _view.yaw += _yawVelocity;
        _view.pitch = std::clamp(_view.pitch + _pitchVelocity, -kPitchLimit, kPitchLimit);
        // The decay is per frame, not per elapsed time: from 0.08 the speed falls below the limit
        // after about 105 steps, under two seconds at 16 ms each.
        _yawVelocity *= 0.94;
        _pitchVelocity *= 0.94;
    }
    emit viewChanged();
}

}  // namespace pavlune
