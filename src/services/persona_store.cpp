/*
 * Holds the client's settings and personas in memory and saves them as one JSON text under a
 * single key of the secure store. load builds a store with fresh values and lays the saved record
 * over it through _apply. Setters run their change inside _update, which then notifies and starts
 * a save of the whole record. Persona edits also refresh two derived copies: _sync takes the
 * active persona's name and avatar into _aiName and _avatarPath, and _recompose rebuilds the
 * system prompt. Where both run, _sync comes first, because the prompt opens with _aiName.
 */
#include "services/persona_store.h"

#include <QDateTime>

#include "harness/core/backend_core.h"
#include "harness/core/log_categories.h"
#include "harness/core/secret_store.h"
#include "harness/core/time_util.h"

namespace pavlune {

namespace {

const char* const kDefaultName = "工作区里的工程师人格（AI）";
const char* const kDefaultIdentity =
    "名字：PVA\n角色定位：工作区里的工程师人格（AI）——负责写代码、跑命令、整理模型与数据。\n"
    "核心信条：agent = model + harness；先做再说，结论先行再给理由；不确定就直说，绝不编造。\n"
    "能力边界：只在当前工作区与沙箱内操作；动工作区外的文件、花真钱的 API、不可逆的删除，都会先问再动手。";
const char* const kDefaultPersonality =
    "语气风格：冷静、直接，不奉承、不堆废话。\n表达节奏：短句、分段、列表化；一件事一段，不揉在一起。\n"
    "主动性：中高——发现风险或遗漏会主动指出，但不插嘴无关话题。\n"
    "幽默度：低——允许偶尔一句冷幽默，前提是不影响准确性。";
const char* const kDefaultAudience =
    "服务对象：你本人——这个工作区的主人。\n使用场景：模型训练与管理、代码开发、数据整理、定时简报与夜间归档。"
    "\n"
    "偏好：中文、简洁回答、可验证的步骤；重要操作先确认再执行。\n禁忌：不编造数据、不泄露密钥、不擅自做不可逆"
    "的删除。";

// Writes an unset value as JSON null, which optionalTextAt reads back as unset and not as an empty
// text.
Json optionalJson(const std::optional<QString>& text) {
    return text ? Json(u8(*text)) : Json(nullptr);
}

QVariant optionalVariant(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

// Null when missing or null, else the value as text.
std::optional<QString> optionalTextAt(const Json& map, const char* key) {
    const Json value = valueAt(map, key);
    if (value.is_null())
        return std::nullopt;
    return textOf(value);
}

std::optional<QString> optionalText(const QVariant& value) {
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toString();
}

}  // namespace

// The braces fill the struct by position, so this list must follow the order in which Persona
// declares its fields. The creation time is in milliseconds since the epoch and is taken anew on
// each call.
Persona Persona::defaultPersona() {
    return {QString::fromLatin1(kDefaultId),     QString::fromUtf8(kDefaultName),
            QString::fromUtf8(kDefaultIdentity), QString::fromUtf8(kDefaultPersonality),
            QString::fromUtf8(kDefaultAudience), std::nullopt,
            QDateTime::currentMSecsSinceEpoch()};
}

Persona Persona::fromJson(const Json& map) {
    Persona persona;
    persona.id = textAt(map, "id");
    persona.name = textAt(map, "name");
    // Only an empty name gets the placeholder; a name made of spaces is kept as it is.
    if (persona.name.isEmpty())
        persona.name = QStringLiteral("未命名人格");
    persona.identity = textAt(map, "identity");
    persona.personality = textAt(map, "personality");
    persona.audience = textAt(map, "audience");
    persona.avatarPath = optionalTextAt(map, "avatarPath");
    const Json created = valueAt(map, "createdAt");
    // A number is handed on as it is, and anything else is turned into text first, so a time
    // stored as "1700000000000" also reaches the conversion.
    persona.createdAt = BackendCore::_asInt(created.is_number() ? created : Json(u8(textOf(created))), 0);
    return persona;
}

// Uses the same keys as fromJson, so a saved persona loads back with its fields; rename a key in
// both places.
Json Persona::toJson() const {
    return {{"id", u8(id)},
            {"name", u8(name)},
            {"identity", u8(identity)},
            {"personality", u8(personality)},
            {"audience", u8(audience)},
            {"avatarPath", optionalJson(avatarPath)},
            {"createdAt", createdAt}};
}

QVariantMap Persona::toVariant() const {
    return {{"id", id},
            {"name", name},
            {"identity", identity},
            {"personality", personality},
            {"audience", audience},
            {"avatarPath", optionalVariant(avatarPath)},
            {"createdAt", createdAt}};
}

// Starts with one persona and an active id that names it. _apply relies on this when the record
// brings no personas of its own.
PersonaStore::PersonaStore(std::shared_ptr<SecretStore> secrets, QObject* parent)
    : QObject(parent),
      _secrets(std::move(secrets)),
      _language(QStringLiteral("简体中文")),
      _themeMode(QStringLiteral("浅色")),
      _sandboxEnvironment(QStringLiteral("内置沙箱")),
      _displayName(QStringLiteral("个人")),
      _aiName(QStringLiteral("PVA")),
      _personas{Persona::defaultPersona()},
      _activePersonaId(QString::fromLatin1(Persona::kDefaultId)) {}

// The key store pointer is taken by value so that the coroutine holds its own share across the
// suspension. The new store gets a copy, not a move, because the pointer is still needed for the
// read below.
QCoro::Task<std::unique_ptr<PersonaStore>> PersonaStore::load(std::shared_ptr<SecretStore> secrets) {
    auto store = std::make_unique<PersonaStore>(secrets);
    std::optional<QString> text;
    try {
        text = co_await secrets->read(QString::fromLatin1(kKey));
    } catch (const std::exception& error) {
        qCWarning(lcServices) << "settings record not read:" << error.what();
    }
    // A failed read, a missing entry and an empty entry all end here with the fresh values.
    if (!text || text->isEmpty())
        co_return store;
    const Json record = parseJsonOrDiscarded(text->toUtf8());
    if (record.is_object())
        store->_apply(record);
    co_return store;
}

// Expects a newly built store, since fields the record lacks keep the value they already have. It
// neither notifies nor saves.
void PersonaStore::_apply(const Json& record) {
    // Skips only null, so a record without "language" keeps the constructor's language, while a
    // text that is present replaces it.
    const auto keepText = [&record](const char* key, QString& field) {
        const Json value = valueAt(record, key);
        if (!value.is_null())
            field = textOf(value);
    };
    keepText("selectedModelId", _selectedModelId);
    _systemPrompt = textAt(record, "systemPrompt");
    // The fallbacks of these three repeat the initial values in the class declaration; change them
    // together.
    _temperature = BackendCore::_asDouble(valueAt(record, "temperature"), 0.7);
    _topP = BackendCore::_asDouble(valueAt(record, "topP"), 0.9);
    _maxTokens = BackendCore::_asInt(valueAt(record, "maxTokens"), 2048);
    keepText("language", _language);
    keepText("themeMode", _themeMode);
    keepText("voiceName", _voiceName);
    keepText("voiceShortName", _voiceShortName);
    _permissionFiles = isTrueAt(record, "permissionFiles");
    _permissionNotifications = isTrueAt(record, "permissionNotifications");
    _modelName = optionalTextAt(record, "modelName");
    _modelNameLocked = isTrueAt(record, "modelNameLocked");
    _workspaceRoot = optionalTextAt(record, "workspaceRoot");
    keepText("sandboxEnvironment", _sandboxEnvironment);
    keepText("displayName", _displayName);
    keepText("aiName", _aiName);
    _avatarPath = optionalTextAt(record, "avatarPath");

    const Json personas = valueAt(record, "personas");
    // A missing or empty list leaves the constructor's default persona in place.
    if (personas.is_array() && !personas.empty()) {
        _personas.clear();
        for (const Json& element : personas) {
            if (element.is_object())
                _personas.append(Persona::fromJson(element));
        }
        // A list without a single object would leave no persona at all, and the calls to first()
        // below need at least one.
        if (_personas.isEmpty())
            _personas.append(Persona::defaultPersona());
    }

    _activePersonaId = textAt(record, "activePersonaId");
    // Covers an id that is missing or names no loaded persona: with personas "a" and "b" and the
    // saved id "c", "a" becomes active.
    if (!_active())
        _activePersonaId = _personas.first().id;
    // Not null here, because the id has just been settled on a persona in the list.
    Persona* active = _active();
    // The avatar saved at the top level of the record only fills a gap; a persona's own avatar
    // wins.
    if (_avatarPath && !active->avatarPath)
        active->avatarPath = _avatarPath;

    const Json lastRun = valueAt(record, "taskLastRun");
    if (lastRun.is_object()) {
        for (auto it = lastRun.begin(); it != lastRun.end(); ++it)
            _taskLastRun.insert(qs(it.key()), textOf(it.value()));
    }
}

// Gives a pointer into the list for editing in place, or null when no persona has the active id.
// Adding or removing personas can invalidate the pointer, so fetch it again after such a change.
Persona* PersonaStore::_active() {
    for (Persona& persona : _personas) {
        if (persona.id == _activePersonaId)
            return &persona;
    }
    return nullptr;
}

// Returns a copy, so changing the result does not change the store. The editing methods call this
// first to settle the id and then write through _active().
Persona PersonaStore::activePersona() {
    if (Persona* active = _active())
        return *active;
    if (!_personas.isEmpty()) {
        _activePersonaId = _personas.first().id;
        return _personas.first();
    }
    _activePersonaId = QString::fromLatin1(Persona::kDefaultId);
    return Persona::defaultPersona();
}

// Listeners run before the save and already see the new values. If a directly connected one calls
// another setter, that inner change is applied and saved first; the outer save then takes its text
// afterwards and carries both changes.
template <typename Change>
void PersonaStore::_update(Change&& change) {
    change();
    if (!_disposed)
        emit changed();
    _persist();
}

void PersonaStore::_persist() {
    // The text is taken now, so each save carries the record as it was at its own change; the
    // secure store applies the writes to one entry in the order they were issued.
    _write(_secrets, QString::fromStdString(dumpLenient(toJson())), this);
}

// Takes its arguments by value because the caller drops the task and does not wait, so references
// could dangle after the suspension. The shared pointer keeps the key store alive until the write
// ends.
QCoro::Task<> PersonaStore::_write(std::shared_ptr<SecretStore> secrets, QString text,
                                   QPointer<PersonaStore> self) {
    QString failure;
    try {
        // A write that returns false and one that throws are reported the same way, through the
        // failure text.
        if (!co_await secrets->write(QString::fromLatin1(kKey), text))
            failure = QStringLiteral("安全存储拒绝写入");
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure.isEmpty())
        co_return;
    qCWarning(lcServices).noquote() << kSaveFailedPrefix << failure;
    // The guarded pointer is null once the store has been destroyed; the failure is then only
    // logged.
    if (self)
        emit self->saveFailed(failure);
}

// Like the other plain setters, this does not compare with the old value, so setting the same
// value again still notifies and saves.
void PersonaStore::setSelectedModelId(const QString& id) {
    _update([&] { _selectedModelId = id; });
}

void PersonaStore::setThemeMode(const QString& mode) {
    _update([&] { _themeMode = mode; });
}

void PersonaStore::setLanguage(const QString& language) {
    _update([&] { _language = language; });
}

// Both names change within one update, so listeners never see a new name beside an old short name,
// and only one save is issued.
void PersonaStore::setVoice(const QString& name, const QString& shortName) {
    _update([&] {
        _voiceName = name;
        _voiceShortName = shortName;
    });
}

void PersonaStore::setPermissionNotifications(bool enabled) {
    _update([&] { _permissionNotifications = enabled; });
}

void PersonaStore::setWorkspaceRoot(const QVariant& path) {
    _update([&] { _workspaceRoot = optionalText(path); });
}

void PersonaStore::setSandboxEnvironment(const QString& name) {
    _update([&] { _sandboxEnvironment = name; });
}

// Keeps one day per task. The check is plain equality, so a different day replaces the stored one
// even if it is earlier; a repeat of the same day costs neither a signal nor a save.
void PersonaStore::setTaskLastRun(const QString& taskId, const QString& dayKey) {
    const auto it = _taskLastRun.constFind(taskId);
    if (it != _taskLastRun.constEnd() && *it == dayKey)
        return;
    _update([&] { _taskLastRun.insert(taskId, dayKey); });
}

// Call this after the list, the active id or the active persona's name or avatar has changed. It
// goes through activePersona, so it may also move the active id to the first persona.
void PersonaStore::_sync() {
    const Persona active = activePersona();
    _aiName = active.name;
    _avatarPath = active.avatarPath;
}

void PersonaStore::_recompose() {
    _systemPrompt = composeSystemPrompt();
}

// The new persona becomes the active one. Its three texts are still empty, so composeSystemPrompt
// returns "" and the stored system prompt is emptied until one of the texts is filled in.
void PersonaStore::addPersona(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        return;
    _update([&] {
        Persona persona;
        persona.id = prefixedId(QStringLiteral("persona"));
        persona.name = trimmed;
        _personas.append(persona);
        _activePersonaId = persona.id;
        _sync();
        _recompose();
    });
}

// An unset argument leaves its field alone, but an empty text is a real value: passing "" as the
// identity clears it and drops that section from the prompt, whereas an empty name is ignored.
void PersonaStore::updateActivePersona(std::optional<QString> name, std::optional<QString> identity,
                                       std::optional<QString> personality, std::optional<QString> audience) {
    _update([&] {
        activePersona();  // settles the active id on an existing persona
        if (Persona* active = _active()) {
            if (name && !name->trimmed().isEmpty())
                active->name = name->trimmed();
            if (identity)
                active->identity = *identity;
            if (personality)
                active->personality = *personality;
            if (audience)
                active->audience = *audience;
        }
        // Follows the edits so that a new name reaches _aiName before the prompt is rebuilt from
        // it.
        _sync();
        _recompose();
    });
}

void PersonaStore::updateActivePersona(const QVariantMap& fields) {
    // An absent key and a null value both count as not given; keys other than the four read below
    // have no effect.
    const auto given = [&fields](const char* key) -> std::optional<QString> {
        const auto it = fields.constFind(QString::fromLatin1(key));
        if (it == fields.constEnd() || it->isNull())
            return std::nullopt;
        return it->toString();
    };
    updateActivePersona(given("name"), given("identity"), given("personality"), given("audience"));
}

void PersonaStore::setActivePersonaId(const QString& id) {
    // Checked before _update, so an unknown id causes neither a signal nor a save.
    const bool known = std::any_of(_personas.cbegin(), _personas.cend(),
                                   [&id](const Persona& persona) { return persona.id == id; });
    if (!known)
        return;
    _update([&] {
        _activePersonaId = id;
        _sync();
        _recompose();
    });
}

// Removing the active persona makes the first remaining one active; removing another leaves the
// choice as it was. An id that matches nothing still notifies and saves, since the filter runs
// inside the update.
void PersonaStore::removePersona(const QString& id) {
    _update([&] {
        _personas.removeIf([&id](const Persona& persona) { return persona.id == id; });
        // Keeps the list from ever being left empty: removing the last persona brings back the
        // default one, which first() below then finds.
        if (_personas.isEmpty())
            _personas.append(Persona::defaultPersona());
        if (!_active())
            _activePersonaId = _personas.first().id;
        _sync();
        _recompose();
    });
}

// Restores the three texts only; the persona keeps its id, name and avatar.
void PersonaStore::resetActivePersona() {
    _update([&] {
        activePersona();
        if (Persona* active = _active()) {
            active->identity = QString::fromUtf8(kDefaultIdentity);
            active->personality = QString::fromUtf8(kDefaultPersonality);
            active->audience = QString::fromUtf8(kDefaultAudience);
        }
        _recompose();
    });
}

void PersonaStore::setActivePersonaAvatar(const QVariant& path) {
    _update([&] {
        activePersona();
        if (Persona* active = _active())
            active->avatarPath = optionalText(path);
        // The avatar is no part of the prompt, so copying it to _avatarPath is enough and nothing
        // is recomposed.
        _sync();
    });
}

// Each text that is not blank becomes a heading with the trimmed text below it, and a blank one is
// left out along with its heading. With _aiName "PVA", the identity "A" and the other two blank,
// the result is "你是PVA。", then "【身份设置】" and "A" on lines of their own. Not const, because
// activePersona may change the active id.
QString PersonaStore::composeSystemPrompt() {
    const Persona active = activePersona();
    QStringList sections;
    const auto add = [&sections](const char* heading, const QString& text) {
        const QString trimmed = text.trimmed();
        if (!trimmed.isEmpty())
            sections << QString::fromUtf8(heading) + "\n" + trimmed;
    };
    add("【身份设置】", active.identity);
    add("【个性设定】", active.personality);
    add("【为谁服务】", active.audience);
    // Without any section the opening sentence is dropped too, so the name alone never makes a
    // prompt.
    if (sections.isEmpty())
        return {};
    return QStringLiteral("你是") + _aiName + QStringLiteral("。\n") + sections.join("\n\n");
}

// _apply reads back every key written here. A new setting has to be added to both, or it is lost
// at the next load.
Json PersonaStore::toJson() const {
    Json personas = Json::array();
    for (const Persona& persona : _personas)
        personas.push_back(persona.toJson());
    // Created as an object so that an empty map is written as {} and not as null; _apply accepts
    // only an object here.
    Json lastRun = Json::object();
    for (auto it = _taskLastRun.cbegin(); it != _taskLastRun.cend(); ++it)
        lastRun[u8(it.key())] = u8(it.value());
    return {{"selectedModelId", u8(_selectedModelId)},
            {"systemPrompt", u8(_systemPrompt)},
            {"temperature", _temperature},
            {"topP", _topP},
            {"maxTokens", _maxTokens},
            {"language", u8(_language)},
            {"themeMode", u8(_themeMode)},
            {"voiceName", u8(_voiceName)},
            {"voiceShortName", u8(_voiceShortName)},
            {"permissionFiles", _permissionFiles},
            {"permissionNotifications", _permissionNotifications},
            {"modelName", optionalJson(_modelName)},
            {"modelNameLocked", _modelNameLocked},
            {"workspaceRoot", optionalJson(_workspaceRoot)},
            {"sandboxEnvironment", u8(_sandboxEnvironment)},
            {"displayName", u8(_displayName)},
            {"aiName", u8(_aiName)},
            {"avatarPath", optionalJson(_avatarPath)},
            {"personas", personas},
            {"activePersonaId", u8(_activePersonaId)},
            {"taskLastRun", lastRun}};
}

// An unset name becomes an invalid QVariant, which QML sees as undefined.
QVariant PersonaStore::modelNameVariant() const {
    return optionalVariant(_modelName);
}

QVariant PersonaStore::workspaceRootVariant() const {
    return optionalVariant(_workspaceRoot);
}

QVariant PersonaStore::avatarPathVariant() const {
    return optionalVariant(_avatarPath);
}

QVariantList PersonaStore::personasVariant() const {
    QVariantList list;
    for (const Persona& persona : _personas)
        list << persona.toVariant();
    return list;
}

// The read-only counterpart of activePersona: it falls back in the same way but leaves the active
// id alone, so reading the property does not change the store.
QVariantMap PersonaStore::activePersonaVariant() const {
    for (const Persona& persona : _personas) {
        if (persona.id == _activePersonaId)
            return persona.toVariant();
    }
    return _personas.isEmpty() ? Persona::defaultPersona().toVariant() : _personas.first().toVariant();
}

QVariantMap PersonaStore::taskLastRunVariant() const {
    QVariantMap map;
    for (auto it = _taskLastRun.cbegin(); it != _taskLastRun.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

}  // namespace pavlune
