/*
 * Turns the page's gestures into view angles and its commands into backend requests. Gestures and
 * ticks change the angles or zoom at once and emit viewChanged. A load or export instead starts a
 * coroutine that hands a step to the shared action guard; the step sends its payload and awaits
 * the reply, and for a load _apply then replaces the mesh and its statistics. The timer depends on
 * _started, _autoRotate and shown() together, so a change to one of them has to be followed by
 * _syncTimer.
 */
#include "ui/model3d/model3d_page_controller.h"

#include <algorithm>

#include "ui/model3d/model3d_rules.h"
#include "ui/page_host/off_loop.h"

namespace pavlune {

using namespace model3dRules;

namespace {

const QString kTopic = QStringLiteral("code_task");
const QString kNotReady = QStringLiteral("后端未就绪：");
const QString kImportFailed = QStringLiteral("导入失败：");
const QString kExportFailed = QStringLiteral("导出失败：");
// Radians per tick and per dragged pixel: at 33 ms a tick, a full turn takes about 524 ticks, some
// 17 s, and a drag of 100 pixels turns the view by 1.2.
constexpr double kStep = 0.012;

// The failure a page shows for a reply that is not ok: its own "error", `fallback` without one.
QString refusal(const PageReply& reply, const QString& fallback) {
    // A reply that is not a map has no "error" to look up, so it gets the fixed text and
    // `fallback` goes unused.
    return reply.isMap() ? reply.errorOr(fallback) : shapeText::kUnexpected;
}

}  // namespace

Model3dPageController::Model3dPageController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent),
      _actions(watch(), [this] { emit changed(); }, [this](const QString& text) { _setError(text); }) {
    _timer.setInterval(kTickMs);
    connect(&_timer, &QTimer::timeout, this, &Model3dPageController::tick);
    // Hiding the page stops the tick and showing it again resumes it, from the yaw reached so far.
    connect(this, &PageController::shownChanged, this, &Model3dPageController::_syncTimer);
}

QStringList Model3dPageController::statsLines() const {
    return model3dRules::statsLines(_stats, _truncated, _triangleCount);
}

QString Model3dPageController::emptyCaption() const {
    return busy() ? QStringLiteral("加载中…") : QStringLiteral("还没有模型");
}

void Model3dPageController::_setError(const QString& text) {
    _error = text;
    emit changed();
}

// The tick runs only while the view turns by itself: a still view wakes nothing and draws nothing.
void Model3dPageController::_syncTimer() {
    if (_started && _autoRotate && shown())
        _timer.start();
    else
        _timer.stop();
}

void Model3dPageController::start() {
    if (_started)
        return;
    // Set before _syncTimer, which reads it; it also keeps a second call from loading the deer
    // over the current mesh.
    _started = true;
    _syncTimer();
    loadPrimitive(QStringLiteral("deer"));
}

void Model3dPageController::tick() {
    if (!_autoRotate || !shown())
        return;
    _yaw += kStep;
    emit viewChanged();
}

void Model3dPageController::drag(double dx, double dy) {
    _autoRotate = false;
    _yaw += dx * kStep;
    // The limit stays just short of a quarter turn (about 1.571), so a drag cannot tip the model
    // over. From -0.35, dy = 100 gives 0.85, while dy = 200 would give 2.05 and is held at 1.5.
    _pitch = std::clamp(_pitch + dy * kStep, -1.5, 1.5);
    _syncTimer();
    emit viewChanged();
}

void Model3dPageController::pinch(double scale) {
    // Only 60% of the pinch's change counts: a scale of 1.5 multiplies the zoom by 1.3, a scale of
    // 0.5 by 0.7.
    _zoom = std::clamp(_zoom * ((scale - 1) * 0.6 + 1), 0.35, 4.5);
    emit viewChanged();
}

void Model3dPageController::toggleAutoRotate() {
    _autoRotate = !_autoRotate;
    _syncTimer();
    emit viewChanged();
}

void Model3dPageController::resetView() {
    _pitch = kPitch;
    _yaw = kYaw;
    _zoom = 1.0;
    emit viewChanged();
}

void Model3dPageController::loadPrimitive(const QString& kind) {
    loadPrimitiveNow(kind);
}

void Model3dPageController::importModel(const QString& typed) {
    const QString path = typed.trimmed();
    if (!path.isEmpty())
        importNow(path);
}

void Model3dPageController::exportAs(const QString& format) {
    exportNow(format);
}

QCoro::Task<> Model3dPageController::loadPrimitiveNow(QString kind) {
    return _loadMesh(kNotReady, Json{{"action", "model3d_primitive"}, {"kind", u8(kind)}});
}

QCoro::Task<> Model3dPageController::importNow(QString path) {
    return _loadMesh(kImportFailed, Json{{"action", "model3d_import"}, {"path", u8(path)}});
}

// The guarded steps are made outside the coroutines: g++ 12 destroys a closure made inside a
// co_await expression twice.
ActionGuard::Action Model3dPageController::_meshStep(QString failText, Json payload) {
    // The closure owns copies and passes copies on, so the coroutine it starts does not depend on
    // the closure staying alive.
    return [this, failText, payload] { return _requestMesh(failText, payload); };
}

ActionGuard::Action Model3dPageController::_exportStep(QString format) {
    return [this, format] { return _requestExport(format); };
}

QCoro::Task<> Model3dPageController::_loadMesh(QString failText, Json payload) {
    co_await _actions.run(failText, _meshStep(failText, std::move(payload)));
}

QCoro::Task<> Model3dPageController::_requestMesh(QString failText, Json payload) {
    _error.clear();
    emit changed();
    std::optional<PageReply> reply = co_await send(kTopic, std::move(payload));
    if (!reply)
        co_return;
    // A raised failure is shown behind `failText`; a reply that arrived but is not ok goes on to
    // _apply, which shows its own error.
    if (reply->raised()) {
        _error = failText + *reply->failure;
        co_return;
    }
    co_await _apply(std::move(*reply));
}

QCoro::Task<> Model3dPageController::_apply(PageReply reply) {
    if (!reply.ok()) {
        _error = refusal(reply, QStringLiteral("操作失败"));
        co_return;
    }
    // A large mesh's view copy holds many numbers: they are read, and the reply freed, off the loop.
    Json mesh;
    if (const auto it = reply.payload.find("mesh"); it != reply.payload.end())
        mesh = std::move(*it);
    // The page may be destroyed while the mesh is being read. The watch lives in the coroutine's
    // frame, so it can be asked before a member is touched again.
    const Lifeline::Watch page = watch();
    const bool meshIsMap = mesh.is_object();
    // The count and the flag are read here because the mesh is moved away in the call below.
    const Json countValue = meshIsMap ? valueAt(mesh, "triangle_count") : Json();
    const bool truncated = meshIsMap && isTrueAt(mesh, "truncated");
    MeshGeometry geometry = co_await offLoop(&geometryOf, std::move(mesh));
    if (!page.alive())
        co_return;
    _mesh = std::move(geometry);
    const Json stats = valueAt(reply.payload, "stats");
    _stats = stats.is_object() ? stats : Json::object();
    _format = textAt(reply.payload, "format");
    _name = textAt(reply.payload, "name");
    // Without a numeric count in the reply, the faces are counted: three corner indices make a
    // triangle, so 36 indices give 12.
    _triangleCount = countValue.is_number() ? countValue.get<qint64>()
                                            : static_cast<qint64>(_mesh.faces().size() / 3);
    _truncated = truncated;
    _error.clear();
    // Emitted once, after the last member is set, so that bindings do not see the new mesh beside
    // the old statistics.
    emit meshChanged();
}

QCoro::Task<> Model3dPageController::exportNow(QString format) {
    co_await _actions.run(kExportFailed, _exportStep(std::move(format)));
}

// `format` is taken by value because it is needed again after the await, to word the toast.
QCoro::Task<> Model3dPageController::_requestExport(QString format) {
    const Json payload{{"action", "model3d_export"}, {"format", u8(format)}};
    std::optional<PageReply> reply = co_await send(kTopic, payload);
    if (!reply)
        co_return;
    if (reply->raised())
        _error = kExportFailed + *reply->failure;
    else if (!reply->ok())
        _error = refusal(*reply, QStringLiteral("导出失败"));
    else
        emit toast(exportedText(reply->payload, format));
}

}  // namespace pavlune
