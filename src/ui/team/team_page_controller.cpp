/*
 * Two controllers share the topic "team_space". The page controller lists and creates spaces and
 * opens a space controller for a row; that one shows the members, files and audit log of its space
 * as seen by one acting member. Its requests are built by `_payload`, which adds the space and the
 * acting member, and its changes and file reads go through `_change`, which tells a refusal. After
 * a change `loadNow` reads all three lists again, so the screen follows the stored state. Adding
 * or removing a member also signals the page, whose rows show member counts.
 */
#include "ui/team/team_page_controller.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("team_space");
const QStringList kRoles = {QStringLiteral("owner"), QStringLiteral("editor"), QStringLiteral("runner"),
                            QStringLiteral("viewer")};
// Runs in the reverse order of `kRoles`, so an index into one does not fit the other. The part
// before " · " must be a stored role, because `addMember` cuts it out.
const QStringList kRoleChoices = {QStringLiteral("viewer · 只读"), QStringLiteral("runner · 只读"),
                                  QStringLiteral("editor · 读写"), QStringLiteral("owner · 管理")};

// A refused read is told rather than shown as an empty list alone.
std::optional<QString> readRefusal(const PageReply& reply, const char* list) {
    // A raised failure or a payload that is no map is always a refusal. Below, a reply that is not
    // ok still passes if it carries the list; no value means the list can be shown.
    if (reply.raised() || !reply.isMap())
        return refusalText(reply, QString());
    if (!reply.ok() && !reply.listAt(list))
        return reply.errorOr(shapeText::kBadFormat);
    return std::nullopt;
}

// A member stored without a role is treated as "viewer", both in the texts and in the drop-down.
QString roleOf(const Json& member) {
    const QString role = textAt(member, "role");
    return role.isEmpty() ? QStringLiteral("viewer") : role;
}

}  // namespace

TeamPageController::TeamPageController(PageRequest request, QObject* parent)
    : PageController(std::move(request), parent) {}

QString TeamPageController::groupTitle() const {
    return QStringLiteral("团队空间（%1）").arg(_spaces.size());
}

QVariantList TeamPageController::spaces() const {
    QVariantList rows;
    for (const Json& space : _spaces) {
        const Json members = valueAt(space, "members");
        // Three members and the description "Docs" give "3 名成员 · Docs"; a missing or malformed
        // member list counts as 0.
        QString subtitle =
            QString::number(members.is_array() ? members.size() : 0) + QStringLiteral(" 名成员");
        if (!textAt(space, "description").isEmpty())
            subtitle += QStringLiteral(" · ") + textAt(space, "description");
        rows << QVariantMap{{"name", textAt(space, "name")}, {"subtitle", subtitle}};
    }
    return rows;
}

void TeamPageController::load() {
    loadNow();
}

QCoro::Task<> TeamPageController::loadNow() {
    const Json listRequest = Json{{"action", "list"}};
    const auto reply = co_await sendNewest(_loads.next(), kTopic, listRequest);
    if (!reply)
        co_return;
    // Cleared before the refusal is looked at, so a refused read also ends the loading state. The
    // spaces already on screen are then kept.
    _loading = false;
    if (const auto refusal = readRefusal(*reply, "spaces")) {
        emit changed();
        emit toast(QStringLiteral("读取失败：") + *refusal, true);
        co_return;
    }
    _spaces = reply->mapsAt("spaces");
    emit changed();
}

void TeamPageController::create(const QString& name, const QString& description) {
    createNow(name, description);
}

QCoro::Task<> TeamPageController::createNow(QString name, QString description) {
    // Name and description are trimmed here, the only place before sending. The actor is fixed to
    // "我", as this page has no choice of acting member.
    const Json createRequest = Json{{"action", "create"},
                                    {"name", u8(name.trimmed())},
                                    {"description", u8(description.trimmed())},
                                    {"actor", "我"}};
    const auto reply = co_await send(kTopic, createRequest);
    if (!reply)
        co_return;
    if (!reply->ok()) {
        emit toast(reply->raised() ? QStringLiteral("创建失败：") + *reply->failure
                                   : refusalText(*reply, QStringLiteral("创建失败")),
                   true);
        co_return;
    }
    co_await loadNow();
}

// The new controller gets its own copy of the record, so a reload of `_spaces` does not affect it,
// and `owner` as its parent, which decides how long it lives. A row outside the list gives null.
QObject* TeamPageController::openSpace(int row, QObject* owner) {
    if (row < 0 || size_t(row) >= _spaces.size())
        return nullptr;
    auto* space = new TeamSpaceController(_spaces[size_t(row)], request(), owner);
    // A changed membership reloads the page, which keeps the member counts in the rows right.
    connect(space, &TeamSpaceController::membersChanged, this, &TeamPageController::load);
    return space;
}

TeamSpaceController::TeamSpaceController(Json space, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _space(std::move(space)) {}

QString TeamSpaceController::actorRole() const {
    for (const Json& member : _members) {
        if (textAt(member, "name") == _actor)
            return QStringLiteral("当前：") + roleOf(member);
    }
    return QStringLiteral("当前：none");
}

// Keeps the order of `_members`, because `chooseActor` takes the chosen index straight back into
// that list.
QStringList TeamSpaceController::actorChoices() const {
    QStringList choices;
    for (const Json& member : _members)
        choices << textAt(member, "name") + QStringLiteral(" · ") + roleOf(member);
    return choices;
}

// -1 tells that the acting member is not in the list; `loadNow` uses this to pick another.
int TeamSpaceController::actorIndex() const {
    for (size_t i = 0; i < _members.size(); ++i) {
        if (textAt(_members[i], "name") == _actor)
            return int(i);
    }
    return -1;
}

QVariantList TeamSpaceController::members() const {
    QVariantList rows;
    // `roleIndex` counts in `kRoles`, the list `roles` hands out, so "runner" gives 2. The acting
    // member's own row cannot be removed.
    for (const Json& member : _members)
        rows << QVariantMap{{"name", textAt(member, "name")},
                            {"roleIndex", std::max<int>(0, int(kRoles.indexOf(roleOf(member))))},
                            {"canRemove", textAt(member, "name") != _actor}};
    return rows;
}

QVariantList TeamSpaceController::files() const {
    QVariantList rows;
    for (const Json& file : _files)
        rows << QVariantMap{{"path", textAt(file, "path")},
                            {"size", textAt(file, "size", QStringLiteral("0")) + QStringLiteral(" B")}};
    return rows;
}

QString TeamSpaceController::auditTitle() const {
    // The number is that of the entries received, not a fixed limit.
    return QStringLiteral("审计日志（最近 %1 条）").arg(_audit.size());
}

QVariantList TeamSpaceController::audit() const {
    QVariantList rows;
    for (const Json& entry : _audit) {
        QString text = textAt(entry, "actor") + QStringLiteral(" · ") + textAt(entry, "action") +
                       QStringLiteral(" · ") + textAt(entry, "target");
        if (!textAt(entry, "detail").isEmpty())
            text += QStringLiteral(" · ") + textAt(entry, "detail");
        rows << QVariantMap{
            {"ok", isTrueAt(entry, "ok")}, {"text", text}, {"time", storedTimeText(textAt(entry, "ts"))}};
    }
    return rows;
}

QStringList TeamSpaceController::roles() const {
    return kRoles;
}

QStringList TeamSpaceController::roleChoices() const {
    return kRoleChoices;
}

// The given fields are written last and would replace an entry of the same name, so a member being
// changed travels as "name", apart from "actor". For example, action "members" with {"op": "list"}
// gives action, id, actor and op side by side in one flat object.
Json TeamSpaceController::_payload(const char* action, Json fields) const {
    Json payload{{"action", action}, {"id", u8(textAt(_space, "id"))}, {"actor", u8(_actor)}};
    for (auto& [key, value] : fields.items())
        payload[key] = value;
    return payload;
}

// An empty name stands for a row outside the list, and the callers take it as a reason to do
// nothing.
QString TeamSpaceController::_nameAt(int row) const {
    return row >= 0 && size_t(row) < _members.size() ? textAt(_members[size_t(row)], "name") : QString();
}

// Gives the reply only when it is ok, so callers need just one test. No value means either a
// refusal, already told in a toast, or no reply at all, which is passed over in silence.
QCoro::Task<std::optional<PageReply>> TeamSpaceController::_change(Json payload, QString fallback) {
    const auto reply = co_await send(kTopic, std::move(payload));
    if (!reply)
        co_return std::nullopt;
    if (reply->ok())
        co_return reply;
    emit toast(changeRefusalText(*reply, fallback), true);
    co_return std::nullopt;
}

void TeamSpaceController::load() {
    loadNow();
}

QCoro::Task<> TeamSpaceController::loadNow() {
    // One ticket covers the three reads, which run one after another; the load ends as soon as one
    // of them brings no reply.
    const NewestReply::Ticket ticket = _loads.next();
    const Json membersRequest = _payload("members", {{"op", "list"}});
    const auto members = co_await sendNewest(ticket, kTopic, membersRequest);
    if (!members)
        co_return;
    const auto files = co_await sendNewest(ticket, kTopic, _payload("files"));
    if (!files)
        co_return;
    const auto audit = co_await sendNewest(ticket, kTopic, _payload("audit"));
    if (!audit)
        co_return;
    // Nothing has been stored up to here, so one raised failure keeps all three old lists together
    // instead of mixing old and new. The first failure in the order members, files, audit is told.
    if (members->raised() || files->raised() || audit->raised()) {
        emit toast(QStringLiteral("读取失败：") + *(members->raised() ? members
                                                    : files->raised() ? files
                                                                      : audit)
                                                       ->failure,
                   true);
        co_return;
    }
    _members = members->mapsAt("members");
    // Needs the new `_members` in place, since `actorIndex` searches them. If "我" acts and the
    // list holds A and B, A becomes the acting member; an empty list leaves the actor unchanged.
    if (!_members.empty() && actorIndex() < 0)
        _actor = textAt(_members[0], "name");
    _files = files->mapsAt("files");
    _audit = audit->mapsAt("audit");
    emit changed();
    // A refused listing (an acting member without a role here) is told, not only shown empty.
    for (const auto& [reply, list] :
         {std::pair{&*members, "members"}, std::pair{&*files, "files"}, std::pair{&*audit, "audit"}}) {
        // The lists are already on screen at this point. Only the first refusal is told, so one
        // cause that hits all three reads gives a single toast.
        if (const auto refusal = readRefusal(*reply, list)) {
            emit toast(QStringLiteral("读取失败：") + *refusal, true);
            break;
        }
    }
}

void TeamSpaceController::chooseActor(int index) {
    const QString name = _nameAt(index);
    if (name.isEmpty())
        return;
    _actor = name;
    // Notifies at once, so the role text and the removable rows follow the choice without waiting;
    // the reload is needed because the lists are requested in the actor's name.
    emit changed();
    loadNow();
}

void TeamSpaceController::addMember(const QString& name, const QString& roleChoice) {
    // Takes the stored role out of the display text: "editor · 读写" gives "editor". A text without
    // a known role falls back to "viewer".
    const QString role = roleChoice.section(QStringLiteral(" · "), 0, 0);
    addMemberNow(name, kRoles.contains(role) ? role : QStringLiteral("viewer"));
}

QCoro::Task<> TeamSpaceController::addMemberNow(QString name, QString role) {
    const Json membersRequest =
        _payload("members", {{"op", "add"}, {"name", u8(name.trimmed())}, {"role", u8(role)}});
    if (!co_await _change(membersRequest, QStringLiteral("添加失败")))
        co_return;
    // The own lists are refreshed first and the page is signalled after. `shown` is asked after
    // the wait because the state may have changed during it.
    co_await loadNow();
    if (shown())
        emit membersChanged();
}

void TeamSpaceController::removeMember(int row) {
    const QString name = _nameAt(row);
    if (!name.isEmpty())
        removeMemberNow(name);
}

QCoro::Task<> TeamSpaceController::removeMemberNow(QString name) {
    const Json membersRequest = _payload("members", {{"op", "remove"}, {"name", u8(name)}});
    if (!co_await _change(membersRequest, QStringLiteral("移除失败")))
        co_return;
    // Must come before the reload, which would otherwise ask in the name of the member just
    // removed. If "我" is not a member either, `loadNow` moves on to the first one listed.
    if (name == _actor)
        _actor = QStringLiteral("我");
    co_await loadNow();
    if (shown())
        emit membersChanged();
}

void TeamSpaceController::setRole(int row, const QString& role) {
    const QString name = _nameAt(row);
    // Expects the bare stored role, such as "editor"; a display text like "editor · 读写" is not in
    // `kRoles` and is ignored.
    if (!name.isEmpty() && kRoles.contains(role))
        setRoleNow(name, role);
}

QCoro::Task<> TeamSpaceController::setRoleNow(QString name, QString role) {
    const Json setRoleRequest = _payload("set_role", {{"name", u8(name)}, {"role", u8(role)}});
    // The result is not used, because the reload follows a refusal as well. As no value can also
    // mean that no reply came, `shown` is asked before going on.
    co_await _change(setRoleRequest, QStringLiteral("调整失败"));
    // Read back either way, so the row's drop-down shows the stored role.
    if (shown())
        co_await loadNow();
}

void TeamSpaceController::writeFile(const QString& path, const QString& text) {
    writeFileNow(path, text);
}

QCoro::Task<> TeamSpaceController::writeFileNow(QString path, QString text) {
    // Only the path is trimmed; the text is sent exactly as typed, since its outer blanks and line
    // ends belong to the file.
    const Json writeRequest = _payload("write", {{"path", u8(path.trimmed())}, {"text", u8(text)}});
    if (co_await _change(writeRequest, QStringLiteral("写入失败")))
        co_await loadNow();
}

void TeamSpaceController::openFile(int row) {
    if (row >= 0 && size_t(row) < _files.size())
        openFileNow(textAt(_files[size_t(row)], "path"));
}

QCoro::Task<> TeamSpaceController::openFileNow(QString path) {
    const Json readRequest = _payload("read", {{"path", u8(path)}});
    // Uses `_change` for its handling of refusals although nothing is altered, and so no reload
    // follows. The path is sent along with the text to tell which file was opened.
    const auto done = co_await _change(readRequest, QStringLiteral("读取失败"));
    if (done)
        emit fileOpened(path, textAt(done->payload, "text"));
}

QVariantMap TeamSpaceController::deleteFileDialog(int row) const {
    // A row outside the list gives a question with an empty path, and `deleteFile` does nothing
    // for such a row.
    const QString path =
        row >= 0 && size_t(row) < _files.size() ? textAt(_files[size_t(row)], "path") : QString();
    return {{"title", QStringLiteral("删除文件「") + path + QStringLiteral("」？")},
            {"body", QStringLiteral("将从团队空间删除这个文件，操作会写入审计日志。")}};
}

// The path is copied out of the row before the request starts, so a reload during the wait cannot
// change which file is deleted.
void TeamSpaceController::deleteFile(int row) {
    if (row >= 0 && size_t(row) < _files.size())
        deleteFileNow(textAt(_files[size_t(row)], "path"));
}

QCoro::Task<> TeamSpaceController::deleteFileNow(QString path) {
    const Json deleteFileRequest = _payload("delete_file", {{"path", u8(path)}});
    // The reload removes the row and also brings in the audit entry that the dialog announces;
    // after a refusal the lists stay as they are.
    if (co_await _change(deleteFileRequest, QStringLiteral("删除失败")))
        co_await loadNow();
}

}  // namespace pavlune
