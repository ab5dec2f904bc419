/*
 * Keeps the list of custom agents in memory, mirrors it to a JSON file and builds the prompt block
 * from it. The constructor loads the file once; after that the list in memory is what counts, and
 * a change that is carried out ends in `_save`, which signals and then rewrites the whole file.
 * QML-facing calls work with variant maps and lead to the same list as the typed ones.
 */
#include "services/agents_store.h"

#include <QFile>

#include "harness/core/log_categories.h"
#include "harness/core/save_file.h"
#include "harness/core/time_util.h"
#include "harness/store/data_folder.h"

namespace pavlune {

PvaAgent PvaAgent::fromJson(const Json& map) {
    // Only a JSON `false` switches an agent off; another value, such as the string "false", leaves
    // it enabled.
    return {textAt(map, "id"), textAt(map, "name"), textAt(map, "description"), textAt(map, "systemPrompt"),
            valueAt(map, "enabled") != Json(false)};
}

Json PvaAgent::toJson() const {
    return {{"id", u8(id)},
            {"name", u8(name)},
            {"description", u8(description)},
            {"systemPrompt", u8(systemPrompt)},
            {"enabled", enabled}};
}

QVariantMap PvaAgent::toVariant() const {
    return {{"id", id},
            {"name", name},
            {"description", description},
            {"systemPrompt", systemPrompt},
            {"enabled", enabled}};
}

AgentsStore& AgentsStore::instance() {
    // Allocated once and never deleted, so the reference stays valid until the process ends.
    static AgentsStore* store = new AgentsStore(DataFolder::documents() + "/" + kFileName);
    return *store;
}

AgentsStore::AgentsStore(QString path, QObject* parent) : QObject(parent), _path(std::move(path)) {
    _load();
}

void AgentsStore::_load() {
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    const Json list = parseJsonOrDiscarded(bytes);
    if (!list.is_array())
        return;
    _agents.clear();
    for (const Json& element : list) {
        // Elements that are not objects are skipped, so one odd entry does not cost the others.
        if (element.is_object())
            _agents << PvaAgent::fromJson(element);
    }
}

void AgentsStore::_save() {
    // Emitted before the write, so listeners see the new list even when saving then fails; that
    // failure is reported separately through `saveFailed`.
    emit changed();
    Json list = Json::array();
    for (const PvaAgent& agent : _agents)
        list.push_back(agent.toJson());
    const QByteArray bytes = QByteArray::fromStdString(dumpLenient(list));
    // The returned text is the failure reason; empty means the file was written.
    const QString failure = saveFileWhole(_path, bytes);
    if (failure.isEmpty())
        return;
    qCWarning(lcServices).noquote() << kSaveFailedPrefix << _path << failure;
    emit saveFailed(failure);
}

PvaAgent AgentsStore::createAgent(const QString& name, const QString& description,
                                  const QString& systemPrompt) {
    const PvaAgent agent{QString::number(uniqueMicros()), name.trimmed(), description.trimmed(),
                         systemPrompt.trimmed(), true};
    _agents << agent;
    _save();
    return agent;
}

QVariantMap AgentsStore::create(const QString& name, const QString& description,
                                const QString& systemPrompt) {
    return createAgent(name, description, systemPrompt).toVariant();
}

void AgentsStore::update(const PvaAgent& agent) {
    for (PvaAgent& stored : _agents) {
        if (stored.id != agent.id)
            continue;
        stored.name = agent.name.trimmed();
        stored.description = agent.description.trimmed();
        stored.systemPrompt = agent.systemPrompt.trimmed();
        _save();
        // Only the first match is updated. Leaving right after `_save` also keeps the loop from
        // going on over a list that a slot of `changed` may have altered.
        return;
    }
}

void AgentsStore::update(const QVariantMap& agent) {
    // The `true` only fills the struct: the other overload never copies the flag, so a disabled
    // agent stays disabled.
    update(PvaAgent{agent.value("id").toString(), agent.value("name").toString(),
                    agent.value("description").toString(), agent.value("systemPrompt").toString(), true});
}

void AgentsStore::setEnabled(const QString& id, bool enabled) {
    for (PvaAgent& agent : _agents) {
        if (agent.id == id && agent.enabled != enabled) {
            agent.enabled = enabled;
            _save();
            return;
        }
    }
}

void AgentsStore::remove(const QString& id) {
    _agents.removeIf([&id](const PvaAgent& agent) { return agent.id == id; });
    // Saves and signals even when no agent had this id.
    _save();
}

QString AgentsStore::enabledSystemPromptBlock() const {
    QString block;
    for (const PvaAgent& agent : _agents) {
        const QString prompt = agent.systemPrompt.trimmed();
        // Disabled agents and blank prompts add nothing. An enabled agent "A" with the prompt " Be
        // brief " adds a new line and 「A」：Be brief. The heading is put in front only if at least
        // one such line exists.
        if (agent.enabled && !prompt.isEmpty())
            block += QStringLiteral("\n「") + agent.name + QStringLiteral("」：") + prompt;
    }
    return block.isEmpty() ? QString()
                           : QStringLiteral("【自定义智能体人设（用户已启用，请在对话中遵循）】") + block;
}

QVariantList AgentsStore::agentsVariant() const {
    QVariantList list;
    for (const PvaAgent& agent : _agents)
        list << agent.toVariant();
    return list;
}

}  // namespace pavlune
