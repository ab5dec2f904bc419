#pragma once

#include <QtQml/qqmlregistration.h>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "harness/creator_runtime/creator_runtime.h"
#include "ui/page_host/action_guard.h"
#include "ui/page_host/page_controller.h"

namespace pavlune {

// Where the page's manifest runtime comes from: the in-process backend's (wired to the kernel, the
// chat turn and the shell runner), or one over the data folder alone. It may throw.
using CreatorSource = std::function<QCoro::Task<std::shared_ptr<CreatorRuntime>>()>;

// The creator page "创造模式": the user's manifest plug-ins, written in the editor, checked,
// saved, activated into the kernel, deactivated, deleted, exported, imported and test-run, each a
// call on the page's own `CreatorRuntime`. One busy flag keeps refresh, save, activation,
// deactivation, deletion and test runs apart; whatever a call throws clears it and becomes a notice.
class CreatorPageController : public pavlune::PageController {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the page registry makes the creator page's controller")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(QVariantList catalog READ catalog NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(bool selectedActive READ selectedActive NOTIFY changed)
    Q_PROPERTY(QString hint READ hint NOTIFY changed)
    Q_PROPERTY(QString editorText READ editorText WRITE setEditorText NOTIFY editorChanged)
    Q_PROPERTY(QString actionId READ actionId WRITE setActionId NOTIFY editorChanged)
    Q_PROPERTY(QString argsText READ argsText WRITE setArgsText NOTIFY editorChanged)
    // {shown, passed, summary, errors, warnings}.
    Q_PROPERTY(QVariant validation READ validationValue NOTIFY changed)
    // {shown, ok, json}.
    Q_PROPERTY(QVariant runResult READ runResultValue NOTIFY changed)
public:
    CreatorPageController(CreatorSource source, PageRequest request, QObject* parent = nullptr);

    bool loading() const { return _loading; }
    bool busy() const { return _actions.anyBusy(); }
    QString notice() const { return _notice; }
    QVariantList catalog() const;
    QString selectedId() const { return _selectedId; }
    bool selectedActive() const;
    QString hint() const;
    QString editorText() const { return _editorText; }
    void setEditorText(const QString& text);
    QString actionId() const { return _actionId; }
    void setActionId(const QString& text);
    QString argsText() const { return _argsText; }
    void setArgsText(const QString& text);
    QVariantMap validation() const;
    QVariantMap runResult() const;
    // The same as untyped values: QML reads their keys without a declared type.
    QVariant validationValue() const { return validation(); }
    QVariant runResultValue() const { return runResult(); }
    CreatorRuntime* runtime() const { return _runtime.get(); }

    // Obtains the runtime and reads the catalog once.
    Q_INVOKABLE void start();
    Q_INVOKABLE void refresh();
    // Whether selecting `id` would replace editor text that differs from what was last loaded or
    // saved: the page asks before it does.
    Q_INVOKABLE bool wouldDropEdits(const QString& id) const;
    Q_INVOKABLE void select(const QString& id);
    Q_INVOKABLE void validate();
    Q_INVOKABLE void save();
    // The activation question of the selected plug-in: {title, body}; empty without a runtime, a
    // selection, or while busy.
    Q_INVOKABLE QVariant activationDialog() const;
    Q_INVOKABLE void activate();
    Q_INVOKABLE void deactivate();
    // The delete question: {title, body}; empty when nothing can be deleted now.
    Q_INVOKABLE QVariant deleteDialog() const;
    Q_INVOKABLE void remove();
    Q_INVOKABLE void exportSelected();
    // Whether importing would replace editor text not saved yet.
    Q_INVOKABLE bool hasUnsavedText() const;
    Q_INVOKABLE void importText(const QString& text);
    Q_INVOKABLE void runTest();
    Q_INVOKABLE void copyToClipboard(const QString& text);

    QCoro::Task<> bootstrap();
    QCoro::Task<> refreshNow(std::optional<QString> selectId = std::nullopt);
    QCoro::Task<> saveNow();
    QCoro::Task<> activateNow();
    QCoro::Task<> deactivateNow();
    QCoro::Task<> removeNow();
    QCoro::Task<> exportNow();
    QCoro::Task<> importNow(QString text);
    QCoro::Task<> runNow();

signals:
    void changed();
    void editorChanged();
    // A notice for 4 s.
    void toast(const QString& text);
    // The export dialog: its title and the stored manifest's text.
    void exportReady(const QString& title, const QString& json);

private:
    QCoro::Task<> _refreshStep(std::optional<QString> selectId);
    QCoro::Task<> _saveStep();
    QCoro::Task<> _switchStep(bool on);
    QCoro::Task<> _removeStep();
    QCoro::Task<> _runStep(QString actionId, Json args);
    ActionGuard::Action _runAction(QString actionId, Json args);
    // Runs `step` under the busy flag; a throw becomes "`failText`…".
    QCoro::Task<> _guarded(QString failText, ActionGuard::Action step);
    std::optional<Json> _entry(const QString& id) const;
    void _loadIntoEditor(const QString& id);
    void _showToast(const QString& text);

    CreatorSource _source;
    std::shared_ptr<CreatorRuntime> _runtime;
    bool _started = false;
    bool _loading = true;
    QString _notice;
    QList<Json> _catalog;
    QString _selectedId;
    std::optional<CreatorValidation> _validation;
    std::optional<Json> _runResult;
    QString _editorText;
    // What the editor held when it was last loaded or saved: other text is the user's unsaved work.
    QString _savedText;
    QString _actionId;
    QString _argsText = QStringLiteral("{}");
    ActionGuard _actions;
};

}  // namespace pavlune
