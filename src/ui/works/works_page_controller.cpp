/*
 * Scans the workspace and the sandbox folder for works, lists them and creates the controller of
 * the page that a work or file opens. A scan fills _works, _error and _loading together, and
 * body() derives from these three which view is shown. Opened controllers are children of this one
 * and live until dispose() or until this object goes.
 */
#include "ui/works/works_page_controller.h"

#include <QFileInfo>

#include "harness/core/size_text.h"
#include "services/persona_store.h"
#include "ui/page_host/off_loop.h"
#include "ui/works/work_pages.h"
#include "ui/works/works_text.h"

namespace pavlune {

// The settings are kept as a reference, so the store must outlive this controller.
WorksPageController::WorksPageController(PersonaStore& settings, QString sandboxFolder, PathOpener opener,
                                         PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _settings(settings), _sandboxFolder(std::move(sandboxFolder)),
      _opener(std::move(opener)) {}

QString WorksPageController::body() const {
    // The order matters: a new scan shows as loading even while the previous error is still
    // stored, and a failed scan shows its error although its list is empty.
    if (_loading)
        return QStringLiteral("loading");
    if (!_error.isEmpty())
        return QStringLiteral("error");
    return _works.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QString WorksPageController::summary() const {
    return QStringLiteral("来自工作区与内置沙箱的真实目录，共 %1 件").arg(_works.size());
}

QVariantList WorksPageController::works() const {
    QVariantList rows;
    for (const PvaWork& work : _works) {
        const QString subtitle = workTimeText(work.lastModified) + QStringLiteral(" · ") +
                                 QString::number(work.fileCount) + QStringLiteral(" 个文件 · ") +
                                 sizeText(work.totalBytes);
        rows << QVariantMap{{"name", work.name},
                            {"kind", workKindName(work)},
                            {"tag", workKindTag(work)},
                            {"path", work.path},
                            {"subtitle", subtitle}};
    }
    return rows;
}

QCoro::Task<> WorksPageController::scan() {
    // The ticket marks this scan as the latest, the watch tells whether the controller still
    // exists. Both are taken before the wait.
    const NewestReply::Ticket ticket = _scans.next();
    const Lifeline::Watch alive = watch();
    _loading = true;
    emit changed();
    // Read here, on the event loop, so the scan off the loop gets a plain string and doesn't touch
    // the store.
    const QString root = _settings.workspaceRoot().value_or(QString());
    QList<PvaWork> found;
    QString failure;
    try {
        // Thousands of files are looked at: the loop runs on meanwhile.
        found = co_await offLoop(&WorksRegistry::scan, root, _sandboxFolder);
    } catch (const std::exception& error) {
        failure = QStringLiteral("扫描失败：") + QString::fromUtf8(error.what());
    }
    // An overtaken scan leaves without writing; _loading stays set until the newest scan clears
    // it.
    if (!alive.alive() || !ticket.current())
        co_return;
    // After a failure `found` is empty, so the works of the previous scan are dropped and not
    // shown beside the error.
    _works = std::move(found);
    _error = failure;
    _loading = false;
    emit changed();
}

// An empty map means there is no page to show, either for an index outside the list or for a
// website without its file.
QVariantMap WorksPageController::open(int index) {
    if (index < 0 || index >= _works.size())
        return {};
    const PvaWork& work = _works.at(index);
    if (work.kind != PvaWorkKind::website) {
        auto* files = new WorkFilesController(work, request(), this);
        files->load();
        return {{"page", QStringLiteral("files")}, {"controller", QVariant::fromValue<QObject*>(files)}};
    }
    // Checked again because the file may have been deleted since the scan.
    if (!work.entryPath || !QFileInfo(*work.entryPath).isFile()) {
        emit toast(QStringLiteral("未找到可打开的 HTML 文件"), true);
        return {};
    }
    auto* web = new WorkWebController(work, *work.entryPath, _opener, request(), this);
    return {{"page", QStringLiteral("web")}, {"controller", QVariant::fromValue<QObject*>(web)}};
}

// Returned while the read is still running; the page follows it through the changed signal.
QObject* WorksPageController::preview(const QString& path) {
    auto* preview = new FilePreviewController(path, request(), this);
    preview->load();
    return preview;
}

// Only page controllers that are children of this one are accepted; null and foreign objects are
// ignored. The page is closed first and deleted later from the event loop, so code still running
// on it can finish.
void WorksPageController::dispose(QObject* controller) {
    if (auto* page = qobject_cast<PageController*>(controller); page && page->parent() == this) {
        page->close();
        page->deleteLater();
    }
}

}  // namespace pavlune
