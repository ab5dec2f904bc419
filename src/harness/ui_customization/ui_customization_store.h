#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "harness/core/json.h"
#include "harness/ui_customization/ui_customization_config.h"

namespace pavlune {

class HarnessStore;

// The user's customization document "ui_customization.json": the saved global and project
// configurations and the draft the customization page edits for the active scope. Edits change
// only the draft; `save` keeps it for the active scope and writes the document. Every change of
// state is announced by `changed` afterwards.
class UiCustomizationStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString loadWarning READ loadWarning NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY changed)
    Q_PROPERTY(QString activeScopeName READ activeScopeName NOTIFY changed)

public:
    static constexpr const char* kFileName = "ui_customization.json";

    // Reads the document; a missing file gives the defaults, a broken one the defaults with a
    // warning (the file stays as it is until the next save). Never fails.
    static std::unique_ptr<UiCustomizationStore> load(HarnessStore& store);

    const QString& loadWarning() const { return _loadWarning; }
    const QString& lastError() const { return _lastError; }
    UiScope activeScope() const { return _document.activeScope; }
    QString activeScopeName() const { return uiName(_document.activeScope); }
    const UiCustomizationConfig& global() const { return _document.global; }
    const std::optional<UiCustomizationConfig>& project() const { return _document.project; }
    const UiCustomizationConfig& draft() const { return _document.draft; }

    // Keeps the draft as the active scope's configuration and writes the document. False, with
    // `lastError`, when the draft shows no navigation entry. A failed write throws StoreError; the
    // configuration in memory is then already the draft.
    bool save();

    // Replaces everything by a pasted document after strict validation, then writes it. Answers
    // {ok: true, scope, visibleNavKeys} or {ok: false, error}; a refused document changes nothing.
    Json importJson(const QString& text);

    // The document with the draft in its scope's place, indented by two spaces.
    QString exportJson() const;

    // Shows or hides one navigation entry of the draft; false, with `lastError`, for an unknown key
    // or the last visible one.
    bool toggleNavKey(const QString& key);

    void setAccent(UiAccentPreset value);
    void setSurface(UiSurfacePreset value);
    void setFontScale(double value);
    void setDensity(UiDensity value);
    void setRadius(double value);
    void setSidebarGrouping(bool flag);
    void setComposerFloating(bool flag);

    // Makes `scope` active with its saved configuration as the draft; unsaved edits are dropped.
    void setScope(UiScope scope);

signals:
    void changed();

private:
    UiCustomizationStore(HarnessStore& store, UiCustomizationDocument document, QString loadWarning);

    void editDraft(const UiCustomizationConfig::Changes& changes);
    void refuse(const QString& message);
    void writeDocument() const;

    HarnessStore& _store;
    QString _loadWarning;
    UiCustomizationDocument _document;
    QString _lastError;
};

}  // namespace pavlune
