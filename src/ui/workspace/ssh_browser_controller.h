#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <memory>

#include "services/sandbox/ssh_workspace.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// One remote folder's entries as the browser's list shows them.
class RemoteEntryModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("held by the remote browser")
public:
    enum Role { NameRole = Qt::UserRole + 1, DirRole, SubtitleRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(QList<SshDirEntry> entries);
    const QList<SshDirEntry>& entries() const { return _entries; }

private:
    QList<SshDirEntry> _entries;
};

// The read-only remote browser of the SSH workspace: lists a folder over SFTP on a connection of
// its own, goes into a folder, up one level and reloads; it never changes anything on the host.
// When loads overlap, the one started last decides what shows.
class SshBrowserController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the workspace page")
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY changed)
    Q_PROPERTY(QString hostLine READ hostLine CONSTANT)
    Q_PROPERTY(pavlune::RemoteEntryModel* entries READ entries CONSTANT)
public:
    SshBrowserController(SshWorkspaceConfig settings, std::shared_ptr<SshWorkspace> service, PageRequest request,
                         QObject* parent = nullptr);

    const QString& path() const { return _path; }
    bool loading() const { return _loading; }
    const QString& error() const { return _error; }
    bool canGoUp() const { return !_loading && !_path.isEmpty() && _path != QLatin1String("/"); }
    QString hostLine() const;
    RemoteEntryModel* entries() { return &_entries; }

    // Lists `path` ("" for the login folder).
    Q_INVOKABLE void load(const QString& path);
    Q_INVOKABLE void reload() { load(_path); }
    Q_INVOKABLE void goUp();
    // A tap on entry `row`: folders open, files do nothing.
    Q_INVOKABLE void open(int row);

signals:
    void changed();

private:
    QCoro::Task<> _load(QString path, quint64 ticket);

    SshWorkspaceConfig _settings;
    std::shared_ptr<SshWorkspace> _service;
    QString _path;
    bool _loading = true;
    QString _error;
    RemoteEntryModel _entries;
    quint64 _latest = 0;
};

}  // namespace pavlune
