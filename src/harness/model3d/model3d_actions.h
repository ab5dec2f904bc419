#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <functional>
#include <optional>

#include "harness/core/action_table.h"
#include "harness/core/json.h"
#include "harness/model3d/mesh3d.h"

namespace pavlune {

class HarnessStore;

// The 3D actions of "code_task": one current mesh for the 3D studio, made from a primitive or read
// from a file, reported and exported into the data folder's "models3d". The mesh and its name are
// kept in memory only and change only when a primitive or an import succeeds.
class Model3dActions {
public:
    // The largest file an import reads.
    static constexpr qint64 kImportLimit = 64LL * 1024 * 1024;

    // Where a file named by the caller lies: absolute paths as they are, others in the sandbox folder.
    using ResolveFile = std::function<QString(const QString& path)>;

    Model3dActions(HarnessStore& store, ResolveFile resolveFile);

    // Installs "model3d_primitive", "model3d_import", "model3d_info" and "model3d_export".
    void registerActions(ActionTable& codeTask);

    QCoro::Task<Json> _model3dPrimitive(Json payload);
    QCoro::Task<Json> _model3dImport(Json payload);
    QCoro::Task<Json> _model3dInfo(Json payload);
    QCoro::Task<Json> _model3dExport(Json payload);

    // {ok, name, format, stats, mesh, path (only when given)}.
    static Json _model3dPayload(const Mesh3D& mesh, const QString& format, const QString& name,
                                const QString& path = {});

    // The export file stem: runs of characters other than ASCII letters, digits, "_", "-" and "."
    // become one "_", "_" at either end is removed, and nothing left gives "pavlune-model".
    static QString exportStem(const QString& name);

private:
    struct Imported;

    // Reads and parses the file off the event loop; on success the mesh becomes current. The reply
    // carries the view copy of the mesh when `withView` is set.
    QCoro::Task<Imported> _import(QString path, bool withView);
    // Reads and parses the model file `resolved` (asked for as `path`) and builds the reply; runs on
    // the thread pool.
    static Imported _readAndParse(QString path, QString resolved, bool withView);
    void _setCurrent(const Mesh3D& mesh, const QString& name);

    HarnessStore& _store;
    ResolveFile _resolveFile;
    std::optional<Mesh3D> _mesh;
    QString _name;
};

}  // namespace pavlune
