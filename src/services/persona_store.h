#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "harness/core/json.h"

namespace pavlune {

class SecretStore;

// One assistant identity: its name and the three texts the system prompt is composed from.
struct Persona {
    static constexpr const char* kDefaultId = "persona-default";

    QString id;
    QString name;
    QString identity;
    QString personality;
    QString audience;
    std::optional<QString> avatarPath;
    qint64 createdAt = 0;

    // The built-in identity, created now.
    static Persona defaultPersona();
    static Persona fromJson(const Json& map);
    Json toJson() const;
    QVariantMap toVariant() const;
};

// The settings record of the client: model pick, sampling defaults, language and theme, voice,
// permissions, workspace and sandbox, names, the personas and the days scheduled tasks last ran.
// Kept whole as JSON text in the secure store; every change is applied, announced, then saved.
class PersonaStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedModelId READ selectedModelId NOTIFY changed)
    Q_PROPERTY(QString systemPrompt READ systemPrompt NOTIFY changed)
    Q_PROPERTY(double temperature READ temperature NOTIFY changed)
    Q_PROPERTY(double topP READ topP NOTIFY changed)
    Q_PROPERTY(qint64 maxTokens READ maxTokens NOTIFY changed)
    Q_PROPERTY(QString language READ language NOTIFY changed)
    Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
    Q_PROPERTY(QString voiceName READ voiceName NOTIFY changed)
    Q_PROPERTY(QString voiceShortName READ voiceShortName NOTIFY changed)
    Q_PROPERTY(bool permissionFiles READ permissionFiles NOTIFY changed)
    Q_PROPERTY(bool permissionNotifications READ permissionNotifications NOTIFY changed)
    Q_PROPERTY(QVariant modelName READ modelNameVariant NOTIFY changed)
    Q_PROPERTY(bool modelNameLocked READ modelNameLocked NOTIFY changed)
    Q_PROPERTY(QVariant workspaceRoot READ workspaceRootVariant NOTIFY changed)
    Q_PROPERTY(QString sandboxEnvironment READ sandboxEnvironment NOTIFY changed)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString aiName READ aiName NOTIFY changed)
    Q_PROPERTY(QVariant avatarPath READ avatarPathVariant NOTIFY changed)
    Q_PROPERTY(QVariantList personas READ personasVariant NOTIFY changed)
    Q_PROPERTY(QString activePersonaId READ activePersonaId NOTIFY changed)
    Q_PROPERTY(QVariantMap activePersona READ activePersonaVariant NOTIFY changed)
    Q_PROPERTY(QVariantMap taskLastRun READ taskLastRunVariant NOTIFY changed)
public:
    static constexpr const char* kKey = "pavlune.persona.v1";
    // Starts every log line of a save the secure store refused.
    static constexpr const char* kSaveFailedPrefix = "settings record not saved:";

    // A store with the fresh values, saving through `secrets`.
    explicit PersonaStore(std::shared_ptr<SecretStore> secrets, QObject* parent = nullptr);

    // A store filled from the secure store's record; never fails (what cannot be read stays fresh).
    static QCoro::Task<std::unique_ptr<PersonaStore>> load(std::shared_ptr<SecretStore> secrets);

    const QString& selectedModelId() const { return _selectedModelId; }
    const QString& systemPrompt() const { return _systemPrompt; }
    double temperature() const { return _temperature; }
    double topP() const { return _topP; }
    qint64 maxTokens() const { return _maxTokens; }
    const QString& language() const { return _language; }
    const QString& themeMode() const { return _themeMode; }
    const QString& voiceName() const { return _voiceName; }
    const QString& voiceShortName() const { return _voiceShortName; }
    bool permissionFiles() const { return _permissionFiles; }
    bool permissionNotifications() const { return _permissionNotifications; }
    const std::optional<QString>& modelName() const { return _modelName; }
    bool modelNameLocked() const { return _modelNameLocked; }
    const std::optional<QString>& workspaceRoot() const { return _workspaceRoot; }
    const QString& sandboxEnvironment() const { return _sandboxEnvironment; }
    const QString& displayName() const { return _displayName; }
    const QString& aiName() const { return _aiName; }
    const std::optional<QString>& avatarPath() const { return _avatarPath; }
    const QList<Persona>& personas() const { return _personas; }
    const QString& activePersonaId() const { return _activePersonaId; }
    const QMap<QString, QString>& taskLastRun() const { return _taskLastRun; }

    // The persona named by the active id. None matching: the first persona, whose id becomes the
    // active one silently; no personas at all: a fresh default persona that is not added.
    Persona activePersona();

    Q_INVOKABLE void setSelectedModelId(const QString& id);
    Q_INVOKABLE void setThemeMode(const QString& mode);
    Q_INVOKABLE void setLanguage(const QString& language);
    Q_INVOKABLE void setVoice(const QString& name, const QString& shortName);
    Q_INVOKABLE void setPermissionNotifications(bool enabled);
    // A null or undefined value clears the workspace root.
    Q_INVOKABLE void setWorkspaceRoot(const QVariant& path);
    Q_INVOKABLE void setSandboxEnvironment(const QString& name);
    // Nothing happens when the task already ran on `dayKey`.
    Q_INVOKABLE void setTaskLastRun(const QString& taskId, const QString& dayKey);

    // A blank name changes nothing.
    Q_INVOKABLE void addPersona(const QString& name);
    // Changes the given fields of the active persona; a blank name is ignored.
    void updateActivePersona(std::optional<QString> name, std::optional<QString> identity = {},
                             std::optional<QString> personality = {}, std::optional<QString> audience = {});
    // The same with the fields present in `fields` ("name", "identity", "personality", "audience").
    Q_INVOKABLE void updateActivePersona(const QVariantMap& fields);
    // An id of no persona changes nothing.
    Q_INVOKABLE void setActivePersonaId(const QString& id);
    Q_INVOKABLE void removePersona(const QString& id);
    Q_INVOKABLE void resetActivePersona();
    Q_INVOKABLE void setActivePersonaAvatar(const QVariant& path);

    // The active persona as the system text of a chat turn, "" when all its texts are blank.
    Q_INVOKABLE QString composeSystemPrompt();

    // The record, keys in their stored order.
    Json toJson() const;

    // Stops notifications; the record and its saves are unaffected.
    void dispose() { _disposed = true; }

signals:
    void changed();
    // A save the secure store refused; the record stays changed and the next change saves it whole.
    void saveFailed(const QString& error);

private:
    // Applies `change`, notifies, then saves the whole record without waiting.
    template <typename Change>
    void _update(Change&& change);
    void _persist();
    // Static: a save may end after the store is gone.
    static QCoro::Task<> _write(std::shared_ptr<SecretStore> secrets, QString text,
                                QPointer<PersonaStore> self);
    void _apply(const Json& record);
    void _sync();
    void _recompose();
    Persona* _active();

    QVariant modelNameVariant() const;
    QVariant workspaceRootVariant() const;
    QVariant avatarPathVariant() const;
    QVariantList personasVariant() const;
    QVariantMap activePersonaVariant() const;
    QVariantMap taskLastRunVariant() const;

    std::shared_ptr<SecretStore> _secrets;
    bool _disposed = false;

    QString _selectedModelId;
    QString _systemPrompt;
    double _temperature = 0.7;
    double _topP = 0.9;
    qint64 _maxTokens = 2048;
    QString _language;
    QString _themeMode;
    QString _voiceName;
    QString _voiceShortName;
    bool _permissionFiles = false;
    bool _permissionNotifications = false;
    std::optional<QString> _modelName;
    bool _modelNameLocked = false;
    std::optional<QString> _workspaceRoot;
    QString _sandboxEnvironment;
    QString _displayName;
    QString _aiName;
    std::optional<QString> _avatarPath;
    QList<Persona> _personas;
    QString _activePersonaId;
    QMap<QString, QString> _taskLastRun;
};

}  // namespace pavlune
