#pragma once

#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QTimer>

#include "ui/graph/graph_model.h"
#include "ui/graph/node_detail_controller.h"
#include "ui/graph/sphere_geometry.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// The knowledge-graph page: loads the keyword graph, keeps the sphere's view (rotation, zoom,
// inertia, selection and its pop animation), turns gestures into view changes, searches nodes and
// opens a node's detail sheet. The frame ticker runs only while something moves, no drag is in
// progress and the application is in the foreground.
class GraphPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(int nodeCount READ nodeCount NOTIFY stateChanged)
    Q_PROPERTY(int dataGeneration READ dataGeneration NOTIFY stateChanged)
    Q_PROPERTY(double yaw READ yaw NOTIFY viewChanged)
    Q_PROPERTY(double pitch READ pitch NOTIFY viewChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY viewChanged)
    Q_PROPERTY(double selectionAnimation READ selectionAnimation NOTIFY viewChanged)
    Q_PROPERTY(QString searchHit READ searchHit NOTIFY viewChanged)
    Q_PROPERTY(bool ticking READ ticking NOTIFY tickingChanged)
    // The page's window shows and is not minimised (the view says so).
    Q_PROPERTY(bool windowShown READ windowShown WRITE setWindowShown NOTIFY tickingChanged)
public:
    static constexpr double kMinVelocity = 1.2e-4;

    explicit GraphPageController(PageRequest request, QObject* parent = nullptr);
    ~GraphPageController() override;

    bool loading() const { return _loading; }
    const QString& error() const { return _error; }
    int nodeCount() const { return _graph.size(); }
    int dataGeneration() const { return _generation; }
    const GraphModel& graph() const { return _graph; }
    const SphereView& view() const { return _view; }
    double yaw() const { return _view.yaw; }
    double pitch() const { return _view.pitch; }
    double zoom() const { return _view.zoom; }
    double yawVelocity() const { return _yawVelocity; }
    double pitchVelocity() const { return _pitchVelocity; }
    bool dragging() const { return _dragging; }
    int selectedIndex() const { return _selected; }
    double selectionAnimation() const { return _selectionAnimation; }
    const QString& searchHit() const { return _searchHit; }
    bool ticking() const { return _ticker.isActive(); }
    bool windowShown() const { return _windowShown; }
    void setWindowShown(bool shown);

    // Where every node landed at the last paint; the painter refills it, the tap reads it.
    SphereFrame& frame() { return _frame; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void resetView();

    // Gestures over the canvas: a drag or pinch starts, moves by (dx, dy) px with one pointer or
    // scales by `scale` (relative to its start) with two, and ends; a wheel turn of `dy` (positive
    // scrolls down, which zooms out); a tap at a canvas point.
    Q_INVOKABLE void beginGesture();
    Q_INVOKABLE void dragBy(double dx, double dy);
    Q_INVOKABLE void pinchTo(double scale);
    Q_INVOKABLE void endGesture();
    Q_INVOKABLE void wheel(double dy);
    Q_INVOKABLE void tapAt(double x, double y);

    // Selects and turns to the node a search finds; false (nothing changed) when none.
    bool searchNode(const QString& query);
    // The search field's Enter: the found node's details, or the not-found notice.
    Q_INVOKABLE void submitSearch(const QString& query);

    // A new detail sheet's controller for node `index` (the page keeps the newest one).
    Q_INVOKABLE pavlune::NodeDetailController* details(int index);

    // The application came to the foreground or left it; the sphere goes on from where it stopped.
    void setAppResumed(bool resumed);
    bool needsFrames() const;
    void syncTicker();
    // One frame of the selection's pop animation and of the inertia.
    void step();

signals:
    void stateChanged();
    void viewChanged();
    void tickingChanged();
    // A node was tapped or found: the view opens its detail sheet.
    void detailsRequested(int index);
    void toast(const QString& text);

private:
    QCoro::Task<> _load();
    bool _loadRunning = false;
    void _setView(const SphereView& view);
    void _select(int index);

    GraphModel _graph;
    SphereView _view;
    SphereFrame _frame;
    double _lastScale = 1.0;
    double _yawVelocity = 0;
    double _pitchVelocity = 0;
    bool _dragging = false;
    bool _appResumed = true;
    bool _windowShown = true;
    int _selected = -1;
    double _selectionAnimation = 1.0;
    int _generation = 0;
    bool _loading = true;
    QString _error;
    QString _searchHit;
    QTimer _ticker;
    QPointer<NodeDetailController> _details;
};

}  // namespace pavlune
