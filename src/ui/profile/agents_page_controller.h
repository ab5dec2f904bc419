#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>

#include "ui/page_host/page_controller.h"

namespace pavlune {

class AgentsStore;
struct PvaAgent;

// The line under an agent's name: its description, or what is missing.
QString agentSubtitle(const PvaAgent& agent);

// The agents centre "智能体中心" and its form: the user's custom agents in the process's one
// store, switched on and off, created, edited and deleted. The store writes "agents.json" after
// each change; a write that fails is told in the page's toast, the change staying in memory.
class AgentsPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the page registry")
    Q_PROPERTY(QVariantList agents READ agents NOTIFY agentsChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY agentsChanged)
    Q_PROPERTY(int nameLimit READ nameLimit CONSTANT)
    Q_PROPERTY(int descriptionLimit READ descriptionLimit CONSTANT)
public:
    static constexpr int kNameLimit = 30;
    static constexpr int kDescriptionLimit = 60;

    AgentsPageController(AgentsStore& store, PageRequest request, QObject* parent = nullptr);

    // [{id, name, subtitle, enabled}] in stored order.
    QVariantList agents() const;
    // "共 3 个 · 已启用 1 个（启用的人设会注入对话）"; empty without agents.
    QString summary() const;
    int nameLimit() const { return kNameLimit; }
    int descriptionLimit() const { return kDescriptionLimit; }

    Q_INVOKABLE void setEnabled(const QString& id, bool enabled);
    // The delete confirmation of an agent: {title, body}.
    Q_INVOKABLE QVariantMap deleteDialog(const QString& id) const;
    Q_INVOKABLE void remove(const QString& id);
    // The form of an agent, or of a new one for an empty or unknown id: {id, title, name,
    // description, systemPrompt}.
    Q_INVOKABLE QVariantMap form(const QString& id) const;
    // Saves the form: a new agent for an empty id, else the texts of that agent (its switch
    // stays). Answers whether the form may close; a blank name is refused with "名称必填".
    Q_INVOKABLE bool save(const QString& id, const QString& name, const QString& description,
                          const QString& systemPrompt);

signals:
    void agentsChanged();
    void toast(const QString& text, bool error);

private:
    const PvaAgent* _find(const QString& id) const;

    AgentsStore& _store;
};

}  // namespace pavlune
