#include "harness/model3d/model3d_actions.h"

#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <cstring>
#include <memory>

#include "harness/core/backend_core.h"
#include "harness/core/error_text.h"
#include "harness/core/save_file.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

const QString kNoMesh = QStringLiteral("还没有载入模型；先生成或导入一个模型");

// The bytes of a model file, or why there are none.
struct FileBytes {
    enum Status { read, missing, empty, tooLarge, unreadable };
    Status status = missing;
    QByteArray bytes;
    QString reason;
};

// Reads a regular file of at most `limit` bytes. It is opened without blocking, since a pipe with
// no writer would wait for one, and read no further than the size its status gave before reading,
// so a file that grows meanwhile cannot keep the read going.
FileBytes readModelFile(const QString& path, qint64 limit) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const bool absent = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
        return {absent ? FileBytes::missing : FileBytes::unreadable,
                {},
                QString::fromLocal8Bit(std::strerror(errno))};
    }
    const auto closeLater = qScopeGuard([fd] { ::close(fd); });
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {FileBytes::missing, {}, {}};
    if (status.st_size == 0)
        return {FileBytes::empty, {}, {}};
    if (status.st_size > limit)
        return {FileBytes::tooLarge, {}, {}};
    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<std::size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {FileBytes::unreadable, {}, QString::fromLocal8Bit(std::strerror(errno))};
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    return {got == 0 ? FileBytes::empty : FileBytes::read, std::move(bytes), {}};
}

// What an export writes: the bytes of the file, or the reply text of a failure.
struct Written {
    qint64 bytes = 0;
    QString error;
};

// Serialises the mesh and replaces the file whole, so a failed export leaves the old file or none.
Written writeExport(const Mesh3D& mesh, const QString& format, const QString& stem, const QString& path) {
    QByteArray content;
    try {
        content = format == QLatin1String("obj") ? mesh.toObj(stem) : mesh.toStlBinary(stem);
    } catch (const MeshFormatException& e) {
        return {0, e.message()};
    }
    if (const QString failure = saveFileWhole(path, content); !failure.isEmpty())
        return {0, QStringLiteral("模型导出失败：") + failure};
    return {content.size(), {}};
}

}  // namespace

// The outcome of one import: the parsed file, or the reply text of its failure.
// The reply is built where the file was parsed: its statistics and its view copy walk every
// triangle and vertex, far too long for the event loop on a mesh of a million triangles.
struct Model3dActions::Imported {
    std::optional<Mesh3D> mesh;
    QString name;
    Json reply;
    QString error;
};

Model3dActions::Model3dActions(HarnessStore& store, ResolveFile resolveFile)
    : _store(store), _resolveFile(std::move(resolveFile)) {}

void Model3dActions::registerActions(ActionTable& codeTask) {
    codeTask.on("model3d_primitive", [this](Json payload) { return _model3dPrimitive(std::move(payload)); })
        .on("model3d_import", [this](Json payload) { return _model3dImport(std::move(payload)); })
        .on("model3d_info", [this](Json payload) { return _model3dInfo(std::move(payload)); })
        .on("model3d_export", [this](Json payload) { return _model3dExport(std::move(payload)); });
}

Json Model3dActions::_model3dPayload(const Mesh3D& mesh, const QString& format, const QString& name,
                                     const QString& path) {
    Json reply = BackendCore::_ok({{"name", u8(name)},
                                   {"format", u8(format)},
                                   {"stats", mesh.stats().toJson()},
                                   {"mesh", mesh.toJson()}});
    if (!path.isEmpty())
        reply["path"] = u8(path);
    return reply;
}

QString Model3dActions::exportStem(const QString& name) {
    QString stem;
    bool inRun = false;
    for (const QChar unit : name) {
        const char16_t c = unit.unicode();
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                          c == u'_' || c == u'-' || c == u'.';
        if (kept)
            stem += unit;
        else if (!inRun)
            stem += u'_';
        inRun = !kept;
    }
    while (stem.startsWith(u'_'))
        stem.remove(0, 1);
    while (stem.endsWith(u'_'))
        stem.chop(1);
    return stem.isEmpty() ? QStringLiteral("pavlune-model") : stem;
}

void Model3dActions::_setCurrent(const Mesh3D& mesh, const QString& name) {
    _mesh = mesh;
    _name = name;
}

QCoro::Task<Json> Model3dActions::_model3dPrimitive(Json payload) {
    const QString kind = textAt(payload, "kind", QStringLiteral("deer")).toLower();
    const double scale = BackendCore::_asDouble(valueAt(payload, "scale"), 1);
    // Written so that NaN is refused too.
    if (!(scale > 0 && scale <= 100))
        co_return BackendCore::_err(QStringLiteral("scale 需在 0~100 之间"));
    if (kind == QLatin1String("cube") || kind == QLatin1String("box"))
        _setCurrent(Mesh3D::box(scale, scale, scale), QStringLiteral("cube"));
    else if (kind == QLatin1String("deer"))
        _setCurrent(Mesh3D::deer(scale), QStringLiteral("pavune-deer"));
    else
        co_return BackendCore::_err(QStringLiteral("未知图元：") + kind +
                                    QStringLiteral("（支持 cube / deer）"));
    co_return _model3dPayload(*_mesh, QStringLiteral("procedural"), _name);
}

Model3dActions::Imported Model3dActions::_readAndParse(QString path, QString resolved, bool withView) {
    const FileBytes file = readModelFile(resolved, kImportLimit);
    switch (file.status) {
        case FileBytes::missing:
            return {{}, {}, {}, QStringLiteral("模型文件不存在：") + path};
        case FileBytes::empty:
            return {{}, {}, {}, QStringLiteral("模型文件为空：") + path};
        case FileBytes::tooLarge:
            return {{}, {}, {}, QStringLiteral("模型超过 64MB 上限")};
        case FileBytes::unreadable:
            return {{},
                    {},
                    {},
                    QStringLiteral("模型文件无法读取：") + path + QStringLiteral("（") + file.reason +
                        QStringLiteral("）")};
        case FileBytes::read:
            break;
    }
    try {
        const std::string_view bytes(file.bytes.constData(), static_cast<std::size_t>(file.bytes.size()));
        MeshLoadResult loaded = Mesh3D::parseBytes(resolved, bytes);
        const QString name = QFileInfo(resolved).fileName();
        Json reply = withView ? _model3dPayload(loaded.mesh, loaded.format, name, resolved)
                              : BackendCore::_ok({{"name", u8(name)},
                                                  {"format", u8(loaded.format)},
                                                  {"stats", loaded.mesh.stats().toJson()}});
        return {std::move(loaded.mesh), name, std::move(reply), {}};
    } catch (const MeshFormatException& e) {
        return {{}, {}, {}, e.message()};
    } catch (...) {
        return {{}, {}, {}, QStringLiteral("解析失败：") + currentErrorText()};
    }
}

QCoro::Task<Model3dActions::Imported> Model3dActions::_import(QString path, bool withView) {
    const QString resolved = _resolveFile(path);
    // A file of up to 64 MiB is read and parsed off the event loop; the work shares no state. The
    // future hands its result over by copy: a shared one, so that the reply of a large mesh is neither
    // copied nor freed on the loop.
    const std::shared_ptr<Imported> shared = co_await QtConcurrent::run(
        [](QString asked, QString file, bool view) {
            return std::make_shared<Imported>(_readAndParse(std::move(asked), std::move(file), view));
        },
        path, resolved, withView);
    if (shared->mesh)
        _setCurrent(*shared->mesh, shared->name);
    co_return std::move(*shared);
}

QCoro::Task<Json> Model3dActions::_model3dImport(Json payload) {
    const QString path = textAt(payload, "path").trimmed();
    if (path.isEmpty())
        co_return BackendCore::_err(QStringLiteral("缺少模型路径"));
    Imported imported = co_await _import(path, true);
    if (!imported.mesh)
        co_return BackendCore::_err(imported.error);
    co_return std::move(imported.reply);
}

QCoro::Task<Json> Model3dActions::_model3dInfo(Json payload) {
    const QString path = textAt(payload, "path").trimmed();
    if (!path.isEmpty()) {
        Imported imported = co_await _import(path, false);
        if (!imported.mesh)
            co_return BackendCore::_err(imported.error);
        co_return std::move(imported.reply);
    }
    if (!_mesh)
        co_return BackendCore::_err(kNoMesh);
    co_return BackendCore::_ok({{"name", u8(_name)}, {"stats", _mesh->stats().toJson()}});
}

QCoro::Task<Json> Model3dActions::_model3dExport(Json payload) {
    if (!_mesh)
        co_return BackendCore::_err(kNoMesh);
    const QString format = textAt(payload, "format", QStringLiteral("obj")).toLower();
    const QString folder = _store.sub(QStringLiteral("models3d"));
    QDir().mkpath(folder);
    const QString stem = exportStem(textAt(payload, "name", _name));
    if (format != QLatin1String("obj") && format != QLatin1String("stl"))
        co_return BackendCore::_err(QStringLiteral("不支持的导出格式：") + format +
                                    QStringLiteral("（支持 obj / stl）"));
    const QString path = folder + QLatin1Char('/') + stem + QLatin1Char('.') + format;
    // A large mesh takes a moment to write out; the work has its own copy of the mesh.
    const Written written = co_await QtConcurrent::run(writeExport, *_mesh, format, stem, path);
    if (!written.error.isEmpty())
        co_return BackendCore::_err(written.error);
    co_return BackendCore::_ok(
        {{"format", u8(format)}, {"path", u8(path)}, {"bytes", written.bytes}, {"name", u8(stem)}});
}

}  // namespace pavlune
