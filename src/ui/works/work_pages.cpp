/*
 * Backs the pages opened from a work: its file list, its web entry and the preview of one file.
 * The two load() coroutines move the blocking file access off the event loop, and open() waits for
 * the opener in the same manner. All three take a watch before they suspend and test it before
 * they touch a member, because the page may be gone when they resume. Each then updates its state
 * completely and emits one changed signal.
 */
#include "ui/works/work_pages.h"

#include <QDir>
#include <QFileInfo>

#include "ui/page_host/off_loop.h"
#include "ui/works/file_preview.h"
#include "ui/works/works_text.h"

namespace pavlune {

namespace {

// The rows of a work's file list with each file's size and time; blocking.
QVariantList fileRows(const QString& folder) {
    QVariantList rows;
    for (const QString& path : WorksRegistry::listFiles(folder)) {
        // A file can vanish between the walk and this look at it; it then keeps its row, with 0
        // bytes and no time.
        const QFileInfo info(path);
        const bool known = info.exists();
        const QString subtitle = QString::number(known ? info.size() : 0) + QStringLiteral(" B · ") +
                                 (known ? workTimeText(info.lastModified()) : QString());
        rows << QVariantMap{{"path", path}, {"title", pathBelow(path, folder)}, {"subtitle", subtitle}};
    }
    return rows;
}

}  // namespace

WorkFilesController::WorkFilesController(PvaWork work, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _work(std::move(work)) {}

QCoro::Task<> WorkFilesController::load() {
    const Lifeline::Watch alive = watch();
    // The path is handed over as an argument, so the work done off the loop doesn't use the
    // controller.
    QVariantList rows = co_await offLoop(&fileRows, _work.path);
    if (!alive.alive())
        co_return;
    _files = std::move(rows);
    _loading = false;
    emit changed();
}

WorkWebController::WorkWebController(PvaWork work, QString entryPath, PathOpener opener, PageRequest request,
                                     QObject* parent)
    : PageController(std::move(request), parent), _work(std::move(work)), _entryPath(std::move(entryPath)),
      _opener(std::move(opener)) {
    // Nothing the agent made opens by itself: the page waits for the button.
    _status = QFileInfo(_entryPath).isFile()
                  ? QStringLiteral("内嵌 WebView 不可用：本程序不内嵌网页；按下方按钮用系统默认程序打开：") + _entryPath
                  : QStringLiteral("HTML 文件已不存在：") + _entryPath;
}

// Both paths are resolved first, so links and ".." can't hide where the entry really lies;
// canonicalFilePath() is empty for a missing path. The "/" added to the folder keeps a sibling
// out: "/w/site-old/a.html" starts with "/w/site" but not with "/w/site/".
QString WorkWebController::confinedEntry(const QString& entryPath, const QString& workFolder) {
    const QString folder = QFileInfo(workFolder).canonicalFilePath();
    const QFileInfo entry(entryPath);
    const QString real = entry.canonicalFilePath();
    if (folder.isEmpty() || real.isEmpty() || !real.startsWith(folder + '/'))
        return {};
    return QFileInfo(real).isFile() ? real : QString();
}

QCoro::Task<> WorkWebController::open() {
    // A second press while the opener is still busy does nothing.
    if (_opening)
        co_return;
    // Resolved anew at each press, since the file may have been moved or replaced since the page
    // was made. The resolved path is what the opener gets.
    const QString entry = confinedEntry(_entryPath, _work.path);
    if (entry.isEmpty()) {
        _status = QFileInfo(_entryPath).exists() ? QStringLiteral("系统打开失败：只打开作品目录里的普通文件；文件路径：") + _entryPath
                                                 : QStringLiteral("HTML 文件已不存在：") + _entryPath;
        emit changed();
        co_return;
    }
    const Lifeline::Watch alive = watch();
    _opening = true;
    emit changed();
    // A copy in the coroutine's own frame, which keeps the callable alive during the wait even if
    // the controller is destroyed.
    const PathOpener opener = _opener;
    const OpenOutcome outcome = co_await opener(entry);
    if (!alive.alive())
        co_return;
    _opening = false;
    // A program that ran to its end without success is reported with its exit code and error
    // output. One that didn't start or didn't finish has no useful exit code, so the opener's
    // error is shown with the path.
    if (outcome.opened())
        _status = QStringLiteral("已用系统默认程序打开：") + entry;
    else if (outcome.started && outcome.finished)
        _status = QStringLiteral("系统打开失败（exit=%1）：").arg(outcome.exitCode) + outcome.standardError;
    else
        _status = QStringLiteral("系统打开失败：") + outcome.error + QStringLiteral("；文件路径：") + entry;
    emit changed();
}

FilePreviewController::FilePreviewController(QString path, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _path(std::move(path)) {}

QString FilePreviewController::title() const { return _path.section('/', -1); }

QCoro::Task<> FilePreviewController::load() {
    const Lifeline::Watch alive = watch();
    FilePreview preview = co_await offLoop(&readFilePreview, _path);
    if (!alive.alive())
        co_return;
    // When there is no text, the message tells why. An empty file leaves both empty.
    _text = preview.text.value_or(QString());
    _message = preview.message;
    _loading = false;
    emit changed();
}

}  // namespace pavlune
