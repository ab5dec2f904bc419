/*
 * Answers the "team_space" topic: spaces are records in one stored list, each with its members and
 * their roles, and a space's files lie in the store's folder team/<id>. An action about one
 * existing space first passes through _withSpace, which reads the list, finds the record and the
 * actor's role and hands them over as a Request. The action then checks the role itself, changes
 * its copy of the record and writes the whole list back. File actions go through a ConfinedFolder
 * opened by _area, after safeBelow has checked the requested path's text. Most outcomes worth
 * tracing are added to a second collection by _auditLog, which _audit reads back.
 */
#include "harness/team_space/team_space_service.h"

#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <system_error>
#include <utility>
#include <vector>

#include "harness/core/backend_core.h"
#include "harness/core/confined_folder.h"
#include "harness/core/time_util.h"
#include "harness/core/utf8_text.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// Records are read under this bare name but written to it plus ".json"; both forms must keep
// naming the same list.
const char* const kCollection = "team_spaces";
const char* const kAuditCollection = "team_audit";
// The order carries no rank. In this code "runner" and "viewer" have the same rights: they may
// list members and files and read a file, while writing takes "owner" or "editor".
const std::array<const char*, 4> kRoles = {"owner", "editor", "runner", "viewer"};
// What stands for the role of an actor who is not a member, in the texts that name the role.
const char* const kNoRole = "非成员";
const char* const kOutOfBounds = "路径越界，已拒绝";
const char* const kNoFile = "文件不存在";
const char* const kNotMember = "不是该空间成员";
// A listing follows links inside the area; these bound what links to folders can multiply.
constexpr int kListDepth = 64;
// Counts entries met over the whole walk, folders and skipped links included, not just the files
// that end up in the listing.
constexpr int kListEntries = 100000;

bool isRole(const QString& role) {
    return std::any_of(kRoles.begin(), kRoles.end(), [&](const char* known) { return role == known; });
}

// The actor's role in the space: the first member of that name; nothing for a non-member.
std::optional<QString> roleOf(const Json& space, const QString& actor) {
    // A member record without a role counts as "viewer", so being listed is enough to read. An
    // empty result means something else: the actor is no member at all.
    const Json members = valueAt(space, "members");
    if (!members.is_array())
        return std::nullopt;
    for (const Json& member : members) {
        if (member.is_object() && textAt(member, "name") == actor)
            return textAt(member, "role", "viewer");
    }
    return std::nullopt;
}

// An empty role equals neither text, so a non-member is refused here without a test of its own.
bool canWrite(const std::optional<QString>& role) {
    return role == "owner" || role == "editor";
}

// The object elements of the space's member list, as copies to change.
Json memberCopies(const Json& space) {
    // Elements that are not objects are dropped, so saving a changed member list also leaves them
    // out of the record.
    Json copies = Json::array();
    const Json members = valueAt(space, "members");
    if (members.is_array()) {
        for (const Json& member : members) {
            if (member.is_object())
                copies.push_back(member);
        }
    }
    return copies;
}

// A requested path as a path below the space's area: backslashes read as "/", trimmed; nothing
// for an empty path, an absolute one or one with "..".
std::optional<QString> safeBelow(QString path) {
    // Backslashes are turned first so that the later tests see them: "\etc" becomes "/etc" and is
    // refused, " docs\a.txt " becomes "docs/a.txt". The test for ".." looks at the text, not at
    // path parts, so a plain name such as "a..b" is refused too. Links are not looked at here;
    // that is left to ConfinedFolder.
    path = path.replace('\\', '/').trimmed();
    if (path.isEmpty() || path.startsWith('/') || path.contains(".."))
        return std::nullopt;
    return path;
}

QString spaceIdOf(const Json& entry) {
    return textAt(entry, "space_id");
}

// Coroutines below take these instead of lambdas with reference parameters, which clang-tidy 16
// takes for coroutine parameters.
std::optional<size_t> positionOf(const Json& records, const char* key, const QString& value) {
    // Gives an index rather than an iterator, because _withSpace keeps it in a Request that is
    // moved on and _save applies it to a copy of the list.
    for (size_t i = 0; i < records.size(); ++i) {
        if (textAt(records[i], key) == value)
            return i;
    }
    return std::nullopt;
}

void removeNamed(Json& members, const QString& name) {
    Json kept = Json::array();
    // Drops every member of that name, not just the first; a name that is not there leaves the
    // list as it was. The name is compared before the element is moved from.
    for (Json& member : members) {
        if (textAt(member, "name") != name)
            kept.push_back(std::move(member));
    }
    members = std::move(kept);
}

void sortByPath(Json& files) {
    // QString compares by code unit, so capitals come before small letters: "B.txt" stands ahead
    // of "a.txt".
    std::sort(files.begin(), files.end(),
              [](const Json& a, const Json& b) { return textAt(a, "path") < textAt(b, "path"); });
}

// The errors that mean there is no file to read at the path: nothing there, a plain file used as a
// folder on the way, a folder in the file's place, or links that never end. Other errors, such as
// a denied access, are not covered, and _read passes them on.
bool isMissing(const std::system_error& error) {
    const int code = error.code().value();
    return code == ENOENT || code == ENOTDIR || code == EISDIR || code == ELOOP;
}

// One object is shared by all levels of the recursion in listFiles, so the entry count and the
// collected files belong to the whole walk, while `ancestors` grows and shrinks with the current
// path.
struct Listing {
    Json files = Json::array();
    int entries = 0;
    // The folders on the way down, so a link back to one of them is not entered again.
    std::vector<std::pair<dev_t, ino_t>> ancestors;
};

// Every plain file below `below`, links that stay inside followed.
void listFiles(const ConfinedFolder& area, const QString& below, Listing& listing) {
    for (const ConfinedEntry& entry : area.list(below)) {
        // The count is never lowered, so once it passes the limit each outer level also returns at
        // its next entry and the whole walk ends.
        if (++listing.entries > kListEntries)
            return;
        const QString path = below.isEmpty() ? entry.name : below + "/" + entry.name;
        // For a link this is the status of the link itself, so it is replaced below by the
        // target's before the kind of entry is judged.
        struct stat status = entry.status;
        if (entry.isLink()) {
            // A link without a reachable target, or with one that the area refuses, is skipped on
            // its own; the exception must not leave the loop, or one such link would fail the
            // listing of the whole space.
            try {
                const std::optional<struct stat> target = area.status(path);
                if (!target)
                    continue;
                status = *target;
            } catch (const ConfinementError&) {
                continue;
            }
        }
        if (S_ISREG(status.st_mode)) {
            // Whole milliseconds, the rest cut off: 12 s and 345678901 ns give 12345. The seconds
            // are widened before the multiplication.
            const qint64 millis = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
            listing.files.push_back(
                {{"path", u8(path)}, {"size", qint64(status.st_size)}, {"modified", u8(localIsoAt(millis))}});
        } else if (S_ISDIR(status.st_mode)) {
            // Device and inode together name a folder whatever path led to it. A link in "docs"
            // that points to "docs" has the same pair as its parent and is skipped, though its
            // path "docs/link" is new.
            const std::pair<dev_t, ino_t> folder{status.st_dev, status.st_ino};
            const auto& seen = listing.ancestors;
            if (int(seen.size()) >= kListDepth || std::find(seen.begin(), seen.end(), folder) != seen.end())
                continue;
            listing.ancestors.push_back(folder);
            listFiles(area, path, listing);
            // Taken off again so that only folders above the current one block an entry: a folder
            // linked from two sibling folders is listed under both.
            listing.ancestors.pop_back();
        }
    }
}

}  // namespace

// What _withSpace has found out for one action. `space` is a copy of `spaces[position]`, so a
// change to it reaches the stored list only through _save. `role` is empty for an actor who is not
// a member. The actions take it by value, so it lives in their coroutine frame across each
// co_await.
struct TeamSpaceService::Request {
    Json payload;
    Json spaces;
    size_t position = 0;
    Json space;
    QString id;
    QString actor;
    std::optional<QString> role;
};

TeamSpaceService::TeamSpaceService(HarnessStore& store)
    : _store(store), _actions(QStringLiteral("未知团队空间动作："), QStringLiteral("list")) {
    // The handlers keep `this`, so the service must stay at its address and outlive any call
    // through the table.
    _fillActions();
}

void TeamSpaceService::_fillActions() {
    // "list" and "create" have no space to look up, and "audit" needs only the id, so the entries
    // of a deleted space can still be read. The actions wrapped in _inSpace fail early when the id
    // is unknown.
    _actions.on("list", [this](const Json&) { return replyNow(_list()); })
        .on("create", [this](Json payload) { return _create(std::move(payload)); })
        .on("update", _inSpace(&TeamSpaceService::_update))
        .on("delete", _inSpace(&TeamSpaceService::_delete))
        .on("members", _inSpace(&TeamSpaceService::_members))
        .on("set_role", _inSpace(&TeamSpaceService::_setRole))
        .on("files", _inSpace(&TeamSpaceService::_files))
        .on("read", _inSpace(&TeamSpaceService::_read))
        .on("write", _inSpace(&TeamSpaceService::_write))
        .on("delete_file", _inSpace(&TeamSpaceService::_deleteFile))
        .on("audit", [this](const Json& payload) { return replyNow(_audit(payload)); });
}

void TeamSpaceService::registerTopics(TopicTable& topics) const {
    topics.add("team_space", _actions);
}

QCoro::Task<Json> TeamSpaceService::handle(Json payload) const {
    return _actions.dispatch(std::move(payload));
}

ActionTable::Handler TeamSpaceService::_inSpace(SpaceAction action) const {
    // A plain lambda, not a coroutine: it only starts _withSpace, whose by-value parameters are
    // kept in its own frame, so nothing depends on the lambda once the call has been made.
    return [this, action](Json payload) { return _withSpace(action, std::move(payload)); };
}

QCoro::Task<Json> TeamSpaceService::_withSpace(SpaceAction action, Json payload) const {
    Request request;
    request.id = textAt(payload, "id");
    request.actor = textAt(payload, "actor", QStringLiteral("我"));
    // The actions that change this list write it back before their first co_await. A suspension
    // between this read and that write would let another request save its own change, which the
    // older copy held here would then overwrite.
    request.spaces = _store.readRecordsNow(kCollection);
    const std::optional<size_t> found = positionOf(request.spaces, "id", request.id);
    if (!found)
        co_return BackendCore::_err(QStringLiteral("团队空间不存在"));
    request.position = *found;
    request.space = request.spaces[*found];
    request.role = roleOf(request.space, request.actor);
    // Moved last, since the id and the actor are read from the payload above.
    request.payload = std::move(payload);
    co_return co_await (this->*action)(std::move(request));
}

// Writes the full list with this one record replaced. It relies on `position` still matching
// `spaces`, so nothing may be added to or erased from `spaces` ahead of the call.
void TeamSpaceService::_save(const Request& request) const {
    Json spaces = request.spaces;
    spaces[request.position] = request.space;
    _store.writeJsonNow(QString(kCollection) + ".json", spaces);
}

Json TeamSpaceService::_list() const {
    return {{"ok", true},
            {"spaces", _store.readRecordsNow(kCollection)},
            {"local_only", true},
            {"note", "本机协作空间；跨设备实时同步未配置，可通过快照备份迁移。"}};
}

QCoro::Task<Json> TeamSpaceService::_create(Json payload) const {
    const QString name = textAt(payload, "name").trimmed();
    if (name.isEmpty())
        co_return BackendCore::_err(QStringLiteral("团队空间名称不能为空"));
    const QString actor = textAt(payload, "actor", QStringLiteral("我")).trimmed();
    Json spaces = _store.readRecordsNow(kCollection);
    if (positionOf(spaces, "name", name))
        co_return BackendCore::_err(QStringLiteral("同名团队空间已存在"));
    const QString id = prefixedId(QStringLiteral("team"));
    // An actor that is blank after trimming gets the same name that _withSpace assumes for a
    // request without an actor, so such a caller owns the space it has just created.
    const Json owner = {{"name", u8(actor.isEmpty() ? QStringLiteral("我") : actor)}, {"role", "owner"}};
    // "dir" is only stored and shown: _area builds the path from the id and does not read this
    // field.
    const Json space = {{"id", u8(id)},
                        {"name", u8(name)},
                        {"description", u8(textAt(payload, "description").trimmed())},
                        {"members", Json::array({owner})},
                        {"created_at", u8(localIsoNow())},
                        {"dir", u8("team/" + id)}};
    spaces.push_back(space);
    _store.writeJsonNow(QString(kCollection) + ".json", spaces);
    // Called only to make the folder. A space can do without it: _files then lists nothing, and
    // _write makes the folder when it is needed.
    _area(id, true);
    co_await _auditLog(id, actor, "create", name, true, QStringLiteral("创建团队空间"));
    co_return Json{{"ok", true}, {"space", space}};
}

QCoro::Task<Json> TeamSpaceService::_update(Request request) const {
    // An empty role also differs from "owner", so this one test turns away non-members as well;
    // the other owner checks work the same way.
    if (request.role != "owner")
        co_return BackendCore::_err(QStringLiteral("只有 owner 可修改空间设置"));
    // Only fields present in the payload change. A blank name is refused, while a blank
    // description is accepted and clears the old one.
    if (request.payload.contains("name")) {
        const QString name = textOf(request.payload["name"]).trimmed();
        if (name.isEmpty())
            co_return BackendCore::_err(QStringLiteral("名称不能为空"));
        request.space["name"] = u8(name);
    }
    if (request.payload.contains("description"))
        request.space["description"] = u8(textOf(request.payload["description"]).trimmed());
    _save(request);
    co_return Json{{"ok", true}, {"space", request.space}};
}

QCoro::Task<Json> TeamSpaceService::_delete(Request request) const {
    if (request.role != "owner")
        co_return BackendCore::_err(QStringLiteral("只有 owner 可删除空间"));
    request.spaces.erase(request.spaces.begin() + qsizetype(request.position));
    // Written directly rather than through _save, which would put the erased record back over
    // whichever one has moved into its position.
    _store.writeJsonNow(QString(kCollection) + ".json", request.spaces);
    co_await _auditLog(request.id, request.actor, "delete", request.id, true, QStringLiteral("删除空间记录（文件保留）"));
    co_return Json{{"ok", true},
                   {"deleted", u8(request.id)},
                   {"note", u8("空间记录已删除；磁盘文件保留在 team/" + request.id + "，避免误删。")}};
}

QCoro::Task<Json> TeamSpaceService::_members(Request request) const {
    if (!request.role)
        co_return BackendCore::_err(kNotMember);
    const QString op = textAt(request.payload, "op", QStringLiteral("list"));
    // Any member may list; the owner check comes after this branch, so it guards only the
    // operations that change members.
    if (op == "list") {
        const Json members = valueAt(request.space, "members", Json::array());
        co_return Json{{"ok", true}, {"members", members}, {"my_role", u8(*request.role)}};
    }
    if (request.role != "owner")
        co_return BackendCore::_err(QStringLiteral("只有 owner 可管理成员"));
    Json members = memberCopies(request.space);
    const QString name = textAt(request.payload, "name").trimmed();
    if (op == "add") {
        if (name.isEmpty())
            co_return BackendCore::_err(QStringLiteral("成员名不能为空"));
        if (positionOf(members, "name", name))
            co_return BackendCore::_err(QStringLiteral("成员已存在"));
        QString role = textAt(request.payload, "role", QStringLiteral("viewer"));
        // An unknown role becomes "viewer", the least a member can have, instead of failing the
        // request; _setRole refuses such a role.
        members.push_back({{"name", u8(name)}, {"role", u8(isRole(role) ? role : QStringLiteral("viewer"))}});
    } else if (op == "remove") {
        removeNamed(members, name);
    } else {
        // Leaves before the save and the audit entry, so an unknown operation changes nothing.
        co_return BackendCore::_err("未知成员操作：" + op);
    }
    request.space["members"] = members;
    _save(request);
    co_await _auditLog(request.id, request.actor, "members_" + op, name, true, QStringLiteral("成员变更"));
    co_return Json{{"ok", true}, {"members", members}};
}

QCoro::Task<Json> TeamSpaceService::_setRole(Request request) const {
    if (request.role != "owner")
        co_return BackendCore::_err(QStringLiteral("只有 owner 可调整角色"));
    const QString name = textAt(request.payload, "name");
    const QString role = textAt(request.payload, "role");
    if (!isRole(role))
        co_return BackendCore::_err(QStringLiteral("角色只能是 owner/editor/runner/viewer"));
    Json members = memberCopies(request.space);
    bool found = false;
    // Runs on after a match so that records sharing a name get the same role; roleOf looks only at
    // the first of them.
    for (Json& member : members) {
        if (textAt(member, "name") == name) {
            member["role"] = u8(role);
            found = true;
        }
    }
    if (!found)
        co_return BackendCore::_err(QStringLiteral("成员不存在"));
    request.space["members"] = members;
    _save(request);
    co_await _auditLog(request.id, request.actor, "set_role", name, true, "角色改为 " + role);
    co_return Json{{"ok", true}, {"members", members}};
}

QCoro::Task<Json> TeamSpaceService::_files(Request request) const {
    if (!request.role)
        co_return BackendCore::_err(kNotMember);
    Listing listing;
    try {
        // A space whose folder does not exist is no error: the listing stays empty and the reply
        // is still ok.
        if (const std::optional<ConfinedFolder> area = _area(request.id, false))
            listFiles(*area, QString(), listing);
    } catch (const ConfinementError&) {
        co_return BackendCore::_err(kOutOfBounds);
    }
    sortByPath(listing.files);
    co_return Json{{"ok", true}, {"files", std::move(listing.files)}, {"my_role", u8(*request.role)}};
}

QCoro::Task<Json> TeamSpaceService::_read(Request request) const {
    if (!request.role)
        co_return BackendCore::_err(kNotMember);
    // Kept as it was sent, so the audit entry of a refused read shows the path that was asked for,
    // not a normalized one.
    const QString given = textAt(request.payload, "path");
    const std::optional<QString> below = safeBelow(given);
    QByteArray bytes;
    // A co_await is not allowed inside a catch handler, so the handlers only set these flags and
    // the refusals are logged after the try block. A missing file needs no audit entry and is
    // answered from within.
    bool refused = !below;
    bool hardLinked = false;
    if (below) {
        try {
            const std::optional<ConfinedFolder> area = _area(request.id, false);
            if (!area)
                co_return BackendCore::_err(kNoFile);
            // A file with another name may be a file from anywhere on the disk: it is not shown.
            bytes = area->read(*below, kTextLimit, ConfinedFolder::HardLinks::Refused);
        } catch (const HardLinkError&) {
            hardLinked = true;
        } catch (const ConfinementError&) {
            refused = true;
        } catch (const std::system_error& error) {
            // Only a missing file becomes a reply; a real I/O failure goes on to the caller
            // instead of being reported as "no such file".
            if (!isMissing(error))
                throw;
            co_return BackendCore::_err(kNoFile);
        }
    }
    if (hardLinked) {
        co_await _auditLog(request.id, request.actor, "read", given, false, QStringLiteral("硬链接被拒绝"));
        co_return BackendCore::_err(QString::fromUtf8(HardLinkError::kText));
    }
    if (refused) {
        co_await _auditLog(request.id, request.actor, "read", given, false, QStringLiteral("路径越界被拒绝"));
        co_return BackendCore::_err(kOutOfBounds);
    }
    if (bytes.size() > kTextLimit)
        co_return BackendCore::_err(QStringLiteral("文件超过 2MB，请用沙箱工具处理"));
    const std::optional<QString> text = utf8TextOf(bytes);
    if (!text)
        co_return BackendCore::_err(QStringLiteral("不是 UTF-8 文本，拒绝预览"));
    // `below` surely has a value here: without one, `refused` was set at the start and the method
    // has already replied.
    co_await _auditLog(request.id, request.actor, "read", _fullPath(request.id, *below), true,
                       QString::number(bytes.size()) + " 字节");
    co_return Json{{"ok", true}, {"text", u8(*text)}, {"size", qint64(bytes.size())}};
}

QCoro::Task<Json> TeamSpaceService::_write(Request request) const {
    const QString given = textAt(request.payload, "path");
    // The role is checked before the path, so an actor without the right learns nothing about
    // whether the path would do. The attempt is logged as failed.
    if (!canWrite(request.role)) {
        const QString role = request.role.value_or(kNoRole);
        co_await _auditLog(request.id, request.actor, "write", given, false, "角色 " + role + " 无写权限");
        co_return BackendCore::_err("当前角色（" + role + "）无写权限");
    }
    const std::optional<QString> below = safeBelow(given);
    if (!below)
        co_return BackendCore::_err(kOutOfBounds);
    const QString text = textAt(request.payload, "text");
    if (text.size() > kTextLimit)
        co_return BackendCore::_err(QStringLiteral("文本超过 2MB"));
    try {
        // With `true`, _area either throws or returns a folder, never nothing, so the result is
        // used without a test.
        _area(request.id, true)->write(*below, text.toUtf8());
    } catch (const ConfinementError&) {
        co_return BackendCore::_err(kOutOfBounds);
    }
    co_await _auditLog(request.id, request.actor, "write", _fullPath(request.id, *below), true,
                       QString::number(text.size()) + " 字符");
    co_return Json{{"ok", true}, {"path", u8(*below)}};
}

QCoro::Task<Json> TeamSpaceService::_deleteFile(Request request) const {
    if (!canWrite(request.role))
        co_return BackendCore::_err("当前角色（" + request.role.value_or(kNoRole) + "）无删除权限");
    const std::optional<QString> below = safeBelow(textAt(request.payload, "path"));
    if (!below)
        co_return BackendCore::_err(kOutOfBounds);
    try {
        const std::optional<ConfinedFolder> area = _area(request.id, false);
        const std::optional<struct stat> status = area ? area->status(*below, false) : std::nullopt;
        // A missing area, a missing entry and a folder all get the same reply, so this action
        // never removes a folder. Past this line `area` has a value, as the status could only come
        // from it.
        if (!status || S_ISDIR(status->st_mode))
            co_return BackendCore::_err(kNoFile);
        area->remove(*below);
    } catch (const ConfinementError&) {
        co_return BackendCore::_err(kOutOfBounds);
    }
    co_await _auditLog(request.id, request.actor, "delete_file", _fullPath(request.id, *below), true,
                       QStringLiteral("删除文件"));
    co_return Json{{"ok", true}, {"deleted", u8(textAt(request.payload, "path"))}};
}

Json TeamSpaceService::_audit(const Json& payload) const {
    const RecordsView entries = _store.view(kAuditCollection);
    // These are pointers to entries, not copies, so `entries` has to stay in scope until the loop
    // below has copied what the reply needs.
    const std::vector<const Json*> ofSpace = entries.where(spaceIdOf, textAt(payload, "id"));
    Json newest = Json::array();
    // Walks from the end and stops at the limit, so the latest entries in stored order come first:
    // of a, b, c with a limit of 2, the reply holds c, b.
    for (auto it = ofSpace.rbegin(); it != ofSpace.rend() && int(newest.size()) < kAuditLimit; ++it)
        newest.push_back(**it);
    return {{"ok", true}, {"audit", std::move(newest)}};
}

// The texts are taken by value because the coroutine may suspend in the insert; references could
// outlive what the caller passed. Callers await it before replying, so the entry has been handled
// by the time the answer goes out.
QCoro::Task<> TeamSpaceService::_auditLog(QString spaceId, QString actor, QString action, QString target, bool ok,
                                          QString detail) const {
    Json entry = {{"space_id", u8(spaceId)}, {"actor", u8(actor)},   {"action", u8(action)},
                  {"target", u8(target)},    {"ok", ok},              {"detail", u8(detail)},
                  {"ts", u8(localIsoNow())}};
    co_await _store.insert(QString(kAuditCollection), std::move(entry));
}

// Three outcomes: a ConfinementError for an id that is not a single folder name, nothing when the
// folder is absent and `create` is false, otherwise the opened folder. The file actions turn the
// exception into an out-of-bounds reply.
std::optional<ConfinedFolder> TeamSpaceService::_area(const QString& spaceId, bool create) const {
    // The id comes from the stored list: one that names another folder must not open it.
    if (spaceId.isEmpty() || spaceId.contains('/') || spaceId == "." || spaceId == "..")
        throw ConfinementError(kOutOfBounds, false);
    const QString path = "team/" + spaceId;
    if (create)
        _store.folder().makeFolders(path);
    else if (!isFolder(_store.folder().status(path)))
        return std::nullopt;
    return _store.folder().folder(path);
}

// Used only as text for audit entries; files are opened through _area with the path below it, not
// with this string.
QString TeamSpaceService::_fullPath(const QString& spaceId, const QString& below) const {
    return _store.root() + "/team/" + spaceId + "/" + below;
}

}  // namespace pavlune
