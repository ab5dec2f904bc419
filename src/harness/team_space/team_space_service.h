#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

#include "harness/core/action_table.h"
#include "harness/core/json.h"

namespace pavlune {

class ConfinedFolder;
class HarnessStore;

// The "team_space" topic: local team spaces with members and roles, a shared file area per space
// ("team/<id>" in the data folder) and an append-only audit log. Every request names its acting
// member ("actor"); the service grants or refuses by that member's role in the space.
//
// Each request reads the space records afresh and rewrites them without waiting in between, so
// overlapping requests cannot undo each other's changes. Shared files are opened by the kernel below
// the space folder's descriptor: links that stay inside the area are followed, links leading out
// are refused like "..", also ones made while a request runs. Writes replace a file durably.
class TeamSpaceService {
public:
    // Most bytes a preview reads and most characters a write takes.
    static constexpr qint64 kTextLimit = 2 * 1024 * 1024;
    // At most this many audit entries are answered, the newest first.
    static constexpr int kAuditLimit = 200;

    explicit TeamSpaceService(HarnessStore& store);

    void registerTopics(TopicTable& topics) const;

    // One request of the topic; the payload's "action" picks the operation ("list" when absent).
    QCoro::Task<Json> handle(Json payload) const;

private:
    // Apart from the constructor: clang-tidy 16 takes the reference parameters of a function that
    // holds coroutine lambdas for coroutine parameters.
    void _fillActions();
    struct Request;
    using SpaceAction = QCoro::Task<Json> (TeamSpaceService::*)(Request request) const;
    // Finds the request's space, then runs `action` on it; "团队空间不存在" when there is none.
    ActionTable::Handler _inSpace(SpaceAction action) const;
    QCoro::Task<Json> _withSpace(SpaceAction action, Json payload) const;

    Json _list() const;
    QCoro::Task<Json> _create(Json payload) const;
    QCoro::Task<Json> _update(Request request) const;
    QCoro::Task<Json> _delete(Request request) const;
    QCoro::Task<Json> _members(Request request) const;
    QCoro::Task<Json> _setRole(Request request) const;
    QCoro::Task<Json> _files(Request request) const;
    QCoro::Task<Json> _read(Request request) const;
    QCoro::Task<Json> _write(Request request) const;
    QCoro::Task<Json> _deleteFile(Request request) const;
    Json _audit(const Json& payload) const;

    // Puts `request`'s changed space back in its place and writes the list.
    void _save(const Request& request) const;
    QCoro::Task<> _auditLog(QString spaceId, QString actor, QString action, QString target, bool ok,
                            QString detail) const;
    // The file area of the space, opened below the data folder; nothing when it does not exist.
    // Throws ConfinementError when it leads out of the team folder.
    std::optional<ConfinedFolder> _area(const QString& spaceId, bool create) const;
    QString _fullPath(const QString& spaceId, const QString& below) const;

    HarnessStore& _store;
    ActionTable _actions;
};

}  // namespace pavlune
