#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <memory>

#include "harness/core/json.h"

namespace pavlune {

// A custom agent: a named system-prompt snippet that can be switched on and off.
struct PvaAgent {
    QString id;
    QString name;
    QString description;
    QString systemPrompt;
    bool enabled = true;

    static PvaAgent fromJson(const Json& map);
    Json toJson() const;
    QVariantMap toVariant() const;
};

// The user's custom agents, kept in "agents.json" in the documents folder. The prompts of the
// enabled ones join the system text of every chat turn.
class AgentsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList agents READ agentsVariant NOTIFY changed)
public:
    static constexpr const char* kFileName = "agents.json";
    // Starts every log line of a save that failed.
    static constexpr const char* kSaveFailedPrefix = "custom agents not saved:";

    // The one store of the process, loaded on first use from the documents folder.
    static AgentsStore& instance();

    // A store over the file `path`, loaded from it.
    explicit AgentsStore(QString path, QObject* parent = nullptr);

    const QList<PvaAgent>& agents() const { return _agents; }
    const QString& path() const { return _path; }

    // Appends an enabled agent with the texts trimmed; returns it.
    Q_INVOKABLE QVariantMap create(const QString& name, const QString& description,
                                   const QString& systemPrompt);
    PvaAgent createAgent(const QString& name, const QString& description, const QString& systemPrompt);
    // Replaces the texts (trimmed) of the stored agent with the same id; the flag is not taken over.
    void update(const PvaAgent& agent);
    Q_INVOKABLE void update(const QVariantMap& agent);
    // Saves only when the flag changes.
    Q_INVOKABLE void setEnabled(const QString& id, bool enabled);
    Q_INVOKABLE void remove(const QString& id);

    // The block of enabled prompts for the system text, "" when there is none.
    Q_INVOKABLE QString enabledSystemPromptBlock() const;

signals:
    void changed();
    // A save that failed; the list in memory keeps the change.
    void saveFailed(const QString& error);

private:
    void _load();
    void _save();
    QVariantList agentsVariant() const;

    QString _path;
    QList<PvaAgent> _agents;
};

}  // namespace pavlune
