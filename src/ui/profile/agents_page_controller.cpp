/*
 * Connects the agents page to AgentsStore: it turns the stored agents into rows and form fields
 * for QML, and passes edits back. It keeps no list of its own, so each read reflects the store at
 * that moment, and the store's changed signal tells QML to read again. An id is the only link
 * between a row, its form and a later save or removal; each use looks the agent up anew.
 */
#include "ui/profile/agents_page_controller.h"

#include "services/agents_store.h"

namespace pavlune {

QString agentSubtitle(const PvaAgent& agent) {
    // Whitespace alone counts as missing. With no description, the line also tells whether the
    // system prompt is missing too.
    const QString description = agent.description.trimmed();
    if (!description.isEmpty())
        return description;
    return agent.systemPrompt.trimmed().isEmpty() ? QStringLiteral("未填写简介与人设提示词")
                                                  : QStringLiteral("未填写简介");
}

AgentsPageController::AgentsPageController(AgentsStore& store, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _store(store) {
    // The setters below emit nothing themselves; the list and the summary refresh through this
    // connection.
    connect(&_store, &AgentsStore::changed, this, &AgentsPageController::agentsChanged);
    // The store keeps the change in memory; the user learns that it will not survive a restart.
    connect(&_store, &AgentsStore::saveFailed, this, [this](const QString& error) {
        if (shown())
            emit toast(QStringLiteral("写入 agents.json 失败：") + error, true);
    });
}

QVariantList AgentsPageController::agents() const {
    QVariantList list;
    for (const PvaAgent& agent : _store.agents()) {
        list << QVariantMap{{"id", agent.id},
                            {"name", agent.name},
                            {"subtitle", agentSubtitle(agent)},
                            {"enabled", agent.enabled}};
    }
    return list;
}

QString AgentsPageController::summary() const {
    const QList<PvaAgent>& all = _store.agents();
    if (all.isEmpty())
        return {};
    const auto enabled = std::count_if(all.cbegin(), all.cend(), [](const PvaAgent& a) { return a.enabled; });
    return QStringLiteral("共 %1 个 · 已启用 %2 个（启用的人设会注入对话）").arg(all.size()).arg(enabled);
}

const PvaAgent* AgentsPageController::_find(const QString& id) const {
    for (const PvaAgent& agent : _store.agents()) {
        // An empty id never matches, even if a stored agent had one, because the form uses it to
        // mean a new agent. The pointer leads into the store's list, so use it before anything
        // changes the store.
        if (!id.isEmpty() && agent.id == id)
            return &agent;
    }
    return nullptr;
}

void AgentsPageController::setEnabled(const QString& id, bool enabled) { _store.setEnabled(id, enabled); }

QVariantMap AgentsPageController::deleteDialog(const QString& id) const {
    const PvaAgent* agent = _find(id);
    return {{"title", QStringLiteral("删除智能体「") + (agent ? agent->name : QString()) + QStringLiteral("」？")},
            {"body", QStringLiteral("将从本机 agents.json 中移除，不影响历史对话记录。")}};
}

void AgentsPageController::remove(const QString& id) {
    // An id that is no longer listed does not reach the store, so confirming a deletion twice is
    // harmless.
    if (_find(id))
        _store.remove(id);
}

QVariantMap AgentsPageController::form(const QString& id) const {
    const PvaAgent* agent = _find(id);
    // An unknown id is answered with an empty one. Saving that form therefore creates an agent,
    // whatever id was asked for.
    if (!agent)
        return {{"id", QString()}, {"title", QStringLiteral("新建智能体")}, {"name", QString()},
                {"description", QString()}, {"systemPrompt", QString()}};
    return {{"id", agent->id},
            {"title", QStringLiteral("编辑智能体")},
            {"name", agent->name},
            {"description", agent->description},
            {"systemPrompt", agent->systemPrompt}};
}

bool AgentsPageController::save(const QString& id, const QString& name, const QString& description,
                                const QString& systemPrompt) {
    // The fields stop typing at their limits; a pasted or scripted text is held to them too.
    const QString typedName = name.left(kNameLimit);
    const QString typedDescription = description.left(kDescriptionLimit);
    // The test runs on the text already cut: 30 spaces followed by a word leave only spaces and
    // are refused. The name is stored as typed, with its outer spaces.
    if (typedName.trimmed().isEmpty()) {
        emit toast(QStringLiteral("名称必填"), true);
        return false;
    }
    if (id.isEmpty()) {
        _store.createAgent(typedName, typedDescription, systemPrompt);
        return true;
    }
    // The store finds the agent by its id and keeps its switch; an agent gone meanwhile stays gone.
    _store.update(PvaAgent{id, typedName, typedDescription, systemPrompt, true});
    return true;
}

}  // namespace pavlune
