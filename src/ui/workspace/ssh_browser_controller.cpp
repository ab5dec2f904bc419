#include "ui/workspace/ssh_browser_controller.h"

#include "ui/workspace/workspace_rules.h"

namespace pavlune {

int RemoteEntryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_entries.size());
}

QVariant RemoteEntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= _entries.size())
        return {};
    const SshDirEntry& e = _entries[index.row()];
    switch (role) {
    case NameRole:
        return e.name;
    case DirRole:
        return e.isDir;
    case SubtitleRole:
        return e.isDir ? QStringLiteral("目录")
                       : workspaceRules::sizeText(e.size) + QStringLiteral(" · ") + workspaceRules::timeText(e.mtime);
    default:
        return {};
    }
}

QHash<int, QByteArray> RemoteEntryModel::roleNames() const {
    return {{NameRole, "name"}, {DirRole, "isDir"}, {SubtitleRole, "subtitle"}};
}

void RemoteEntryModel::reset(QList<SshDirEntry> entries) {
    beginResetModel();
    _entries = std::move(entries);
    endResetModel();
}

SshBrowserController::SshBrowserController(SshWorkspaceConfig settings, std::shared_ptr<SshWorkspace> service,
                                           PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _settings(std::move(settings)), _service(std::move(service)) {}

QString SshBrowserController::hostLine() const {
    return _settings.user + QLatin1Char('@') + _settings.host + QLatin1Char(':') + QString::number(_settings.port) +
           QStringLiteral(" · 真实 sftp 浏览，仅供查看；Agent 写文件仍走本地沙箱目录。");
}

void SshBrowserController::load(const QString& path) {
    _loading = true;
    _error.clear();
    emit changed();
    _load(path, ++_latest);
}

void SshBrowserController::goUp() {
    if (canGoUp())
        load(workspaceRules::parentPath(_path));
}

void SshBrowserController::open(int row) {
    if (row < 0 || row >= _entries.entries().size() || !_entries.entries()[row].isDir)
        return;
    load(workspaceRules::joinPath(_path, _entries.entries()[row].name));
}

QCoro::Task<> SshBrowserController::_load(QString path, quint64 ticket) {
    const Lifeline::Watch alive = watch();
    std::shared_ptr<SshWorkspace> service = _service;
    std::optional<SshListing> listing;
    QString failure;
    try {
        listing = co_await service->listDir(_settings, path);
    } catch (const std::exception& e) {
        failure = SshWorkspace::describeError(e);
    }
    // A page that closed, or a newer load, makes this result stale.
    if (!alive.alive() || ticket != _latest)
        co_return;
    _loading = false;
    if (listing) {
        _path = listing->path;
        _entries.reset(std::move(listing->entries));
    } else {
        _error = failure;
    }
    emit changed();
}

}  // namespace pavlune
