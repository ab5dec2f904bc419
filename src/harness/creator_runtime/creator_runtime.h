#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "harness/core/backend_core.h"
#include "harness/core/json.h"
#include "harness/creator_runtime/creator_manifest.h"
#include "harness/creator_runtime/creator_validation.h"
#include "harness/plugin_kernel/insertion_ordered_map.h"
#include "harness/shell/shell_script_builder.h"

namespace pavlune {

class HarnessStore;
class PluginKernel;

// The user's manifest plug-ins: the catalog of saved manifests in "plugins/creator", their
// validation, saving, import, export and removal, activation into the plug-in kernel as
// "creator.<id>" with one agent tool per action, and running those actions. Every operation
// answers {ok: true, ...} or {ok: false, error, ...} and never throws.
//
// Held by shared pointer: the plug-ins it mounts keep it alive for as long as the kernel runs
// their tools, after the screen that made it has let it go. It holds the kernel only weakly.
class CreatorRuntime : public std::enable_shared_from_this<CreatorRuntime>, private BackendCore {
public:
    // (prompt, arguments) → the chat turn's reply; "ok" false means failure, "error" the reason.
    using ChatCallback = std::function<QCoro::Task<Json>(QString prompt, Json args)>;
    // (command with its values as positional parameters, working folder) → the shell runner's result.
    using ShellCallback = std::function<QCoro::Task<Json>(ShellCommand command, QString cwd)>;

    struct Options {
        std::shared_ptr<PluginKernel> kernel;
        ChatCallback chat;
        ShellCallback shell;
        // Empty in the product: no http action reaches the network. Tests admit loopback.
        QStringList httpAllowlist;
    };

    static constexpr qint64 kMaxResponseBytes = 262144;
    static inline const QString kFolder = QStringLiteral("plugins/creator");

    static std::shared_ptr<CreatorRuntime> create(HarnessStore& store, Options options = {});

    bool hasChat() const { return bool(_chat); }
    bool hasShell() const { return bool(_shell); }
    const QStringList& httpAllowlist() const { return _httpAllowlist; }
    // "" until a catalog file could not be used; then names the last such file.
    const QString& loadWarning() const { return _loadWarning; }

    CreatorValidation validate(const QByteArray& text) const;
    CreatorValidation validate(const Json& value) const;
    bool isHostAllowed(const QString& host) const;

    QCoro::Task<Json> list();
    QCoro::Task<Json> save(QString text);
    QCoro::Task<Json> importJson(QString text);
    QCoro::Task<Json> exportJson(QString id);
    QCoro::Task<Json> remove(QString id);
    QCoro::Task<Json> activate(QString id);
    QCoro::Task<Json> deactivate(QString id);
    QCoro::Task<Json> run(QString actionId, Json args, QString pluginId = {});

    static QString pluginIdFor(const QString& id) { return QStringLiteral("creator.") + id; }
    static QString toolName(const QString& part, const QString& actionId);
    // The manifest file path of an id, relative to the data folder.
    static QString manifestPath(const QString& id) { return kFolder + QLatin1Char('/') + id + ".json"; }

    // Fills every "{{ name }}" whose name has a non-null value; others stay as written and their
    // names go to `unresolved` (once per occurrence) when given.
    static QString renderTemplate(const QString& text, const Json& values, QStringList* unresolved = nullptr);
    // The shell command of a template: the placeholders that renderTemplate would fill refer to their
    // values, which travel as positional parameters, so no value can add shell text whatever quotes
    // surround it. Nothing, with why in `refused` ("参数「name」位于… 内"), where a value cannot stay data.
    static std::optional<ShellCommand> renderShellCommand(const QString& text, const Json& values, QString* refused);

private:
    struct Active {
        CreatorManifest manifest;
        QString pluginId;
        QStringList tools;
        bool registeredToKernel = false;
    };

    CreatorRuntime(HarnessStore& store, Options options);

    void _ensureLoaded();
    CreatorValidationContext _validationContext() const;
    QCoro::Task<Json> _mount(CreatorManifest manifest);
    QCoro::Task<Json> _runPrompt(CreatorManifest manifest, CreatorAction action, Json args);
    QCoro::Task<Json> _runShell(CreatorManifest manifest, CreatorAction action, Json args);

    HarnessStore& _store;
    std::weak_ptr<PluginKernel> _kernel;
    ChatCallback _chat;
    ShellCallback _shell;
    const QStringList _httpAllowlist;
    InsertionOrderedMap<QString, CreatorManifest> _catalog;
    InsertionOrderedMap<QString, Active> _active;
    bool _loaded = false;
    QString _loadWarning;
};

}  // namespace pavlune
