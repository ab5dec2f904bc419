#pragma once

#include <QtQml/qqmlregistration.h>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include "ui/model3d/mesh_geometry.h"
#include "ui/page_host/action_guard.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// The 3D modelling page "3D 建模": one mesh at a time, kept by the backend's "code_task" (a deer or a
// cube made there, a file imported from the sandbox folder, exports into "models3d"); the page holds
// the view copy each reply carries (at most the backend's 20,000 triangles), its statistics and the
// view's angles, turned by a 33 ms tick while auto-rotation is on and by drags and pinches.
class Model3dPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the 3D page's controller")
    // A MeshGeometry for the mesh view; a new one for every new mesh.
    Q_PROPERTY(QVariant geometry READ geometry NOTIFY meshChanged)
    Q_PROPERTY(bool hasMesh READ hasMesh NOTIFY meshChanged)
    Q_PROPERTY(QString name READ name NOTIFY meshChanged)
    Q_PROPERTY(QString format READ format NOTIFY meshChanged)
    Q_PROPERTY(QStringList statsLines READ statsLines NOTIFY meshChanged)
    Q_PROPERTY(qint64 triangleCount READ triangleCount NOTIFY meshChanged)
    Q_PROPERTY(bool truncated READ truncated NOTIFY meshChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // The view card's caption while there is no mesh.
    Q_PROPERTY(QString emptyCaption READ emptyCaption NOTIFY changed)
    Q_PROPERTY(double pitch READ pitch NOTIFY viewChanged)
    Q_PROPERTY(double yaw READ yaw NOTIFY viewChanged)
    Q_PROPERTY(double zoom READ zoom NOTIFY viewChanged)
    Q_PROPERTY(bool autoRotate READ autoRotate NOTIFY viewChanged)
public:
    static constexpr int kTickMs = 33;
    static constexpr double kPitch = -0.35;
    static constexpr double kYaw = 0.7;

    explicit Model3dPageController(PageRequest request, QObject* parent = nullptr);

    QVariant geometry() const { return QVariant::fromValue(_mesh); }
    bool hasMesh() const { return !_mesh.isEmpty(); }
    QString name() const { return _name; }
    QString format() const { return _format; }
    QStringList statsLines() const;
    qint64 triangleCount() const { return _triangleCount; }
    bool truncated() const { return _truncated; }
    bool busy() const { return _actions.anyBusy(); }
    QString error() const { return _error; }
    QString emptyCaption() const;
    double pitch() const { return _pitch; }
    double yaw() const { return _yaw; }
    double zoom() const { return _zoom; }
    bool autoRotate() const { return _autoRotate; }
    bool ticking() const { return _timer.isActive(); }

    // The page has shown: the tick starts and the deer is made.
    Q_INVOKABLE void start();
    // "deer" or "cube"; nothing while busy.
    Q_INVOKABLE void loadPrimitive(const QString& kind);
    // The import dialog's text; blank text sends nothing, nor does anything while busy.
    Q_INVOKABLE void importModel(const QString& typed);
    // "obj" or "stl"; nothing while busy.
    Q_INVOKABLE void exportAs(const QString& format);
    // A drag of dx, dy pixels since its last step: auto-rotation stops, the view turns.
    Q_INVOKABLE void drag(double dx, double dy);
    // A pinch's scale since the gesture began, applied to the current zoom on every step.
    Q_INVOKABLE void pinch(double scale);
    Q_INVOKABLE void toggleAutoRotate();
    // Back to the first angles and zoom; auto-rotation stays as it is.
    Q_INVOKABLE void resetView();
    // One auto-rotation step.
    void tick();

    QCoro::Task<> loadPrimitiveNow(QString kind);
    QCoro::Task<> importNow(QString path);
    QCoro::Task<> exportNow(QString format);

signals:
    void changed();
    void meshChanged();
    void viewChanged();
    // A message for 4 s.
    void toast(const QString& text);

private:
    // Sends one request whose reply, when ok, carries a mesh; a thrown failure shows `failText`.
    QCoro::Task<> _loadMesh(QString failText, Json payload);
    QCoro::Task<> _requestMesh(QString failText, Json payload);
    ActionGuard::Action _meshStep(QString failText, Json payload);
    ActionGuard::Action _exportStep(QString format);
    QCoro::Task<> _requestExport(QString format);
    // The reply's mesh, stats, format and name become the page's; a failure keeps the shown mesh.
    QCoro::Task<> _apply(PageReply reply);
    void _setError(const QString& text);
    void _syncTimer();

    MeshGeometry _mesh;
    Json _stats = Json::object();
    QString _format;
    QString _name;
    qint64 _triangleCount = 0;
    bool _truncated = false;
    QString _error;
    double _pitch = kPitch;
    double _yaw = kYaw;
    double _zoom = 1.0;
    bool _autoRotate = true;
    bool _started = false;
    QTimer _timer;
    ActionGuard _actions;
};

}  // namespace pavlune
