/*
 * Holds the customization document in memory, applies edits to its draft and writes it to one file
 * through the harness store. load() builds the object from that file, the setters and
 * toggleNavKey() change the draft alone, and save() copies the draft into the active scope and
 * writes the document. Accepted edits clear the last error, refused ones set it, and both emit
 * changed(), so listeners should reread the error as well as the settings.
 */
#include "harness/ui_customization/ui_customization_store.h"

#include "harness/core/error_text.h"
#include "harness/store/harness_store.h"

namespace pavlune {

namespace {

// The saved document, or why it cannot be used.
UiCustomizationDocument readDocument(const HarnessStore& store) {
    const std::optional<QByteArray> bytes = store.readBytesNow(UiCustomizationStore::kFileName);
    if (!bytes)
        throw UiFormatError("无法读取文件");
    const Json value = parseJson(*bytes);
    // parse() would take a non-object root for a configuration with nothing set, so without this
    // test a damaged file would load as defaults with no warning.
    if (!value.is_object())
        throw UiFormatError("根节点必须是 JSON 对象");
    return UiCustomizationDocument::parse(value);
}

}  // namespace

UiCustomizationStore::UiCustomizationStore(HarnessStore& store, UiCustomizationDocument document,
                                           QString loadWarning)
    : _store(store), _loadWarning(std::move(loadWarning)), _document(std::move(document)) {}

// A std::exception raised while reading does not reach the caller: the store then starts from
// defaults and carries the reason as its load warning. A file that status() does not find gives
// the same defaults with an empty warning.
std::unique_ptr<UiCustomizationStore> UiCustomizationStore::load(HarnessStore& store) {
    const auto made = [&store](UiCustomizationDocument document, QString warning) {
        return std::unique_ptr<UiCustomizationStore>(
            new UiCustomizationStore(store, std::move(document), std::move(warning)));
    };
    try {
        // Inside the guard: looking at the file already refuses a link that leads out of the folder.
        if (!store.folder().status(kFileName))
            return made({}, {});
        return made(readDocument(store), {});
    } catch (const std::exception&) {
        return made({}, "配置文件损坏，已回退默认值：" + currentErrorText());
    }
}

// Relies on toJson() placing the draft in the active scope's slot, so what reaches the file is the
// draft even if it was not copied into the scope first.
void UiCustomizationStore::writeDocument() const {
    _store.writeJsonNow(kFileName, _document.toJson());
}

bool UiCustomizationStore::save() {
    const UiCustomizationConfig candidate = _document.draft.copyWith({.scope = _document.activeScope});
    // An empty list must not reach the file, because fromJson() would refuse it at the next load
    // and all settings would fall back to defaults.
    if (candidate.visibleNavKeys().isEmpty()) {
        refuse("可见导航项不能为空");
        return false;
    }
    if (_document.activeScope == UiScope::project)
        _document.project = candidate;
    else
        _document.global = candidate;
    // From here the draft equals the saved configuration of its scope.
    _document.draft = candidate;
    writeDocument();
    _lastError.clear();
    emit changed();
    return true;
}

Json UiCustomizationStore::importJson(const QString& text) {
    // Needs a named variable because the string_view below merely points into these bytes; its
    // size counts UTF-8 bytes, not characters.
    const QByteArray bytes = text.toUtf8();
    UiCustomizationImport reading =
        UiCustomizationDocument::readImport(std::string_view(bytes.constData(), size_t(bytes.size())));
    // A refused text leaves the document as it was. The reason goes back in the answer, with
    // neither the last error nor changed() involved.
    if (!reading.document)
        return {{"ok", false}, {"error", u8(reading.error)}};
    _document = std::move(*reading.document);
    try {
        writeDocument();
    } catch (const std::exception&) {
        return {{"ok", false}, {"error", u8("导入失败：" + currentErrorText())}};
    }
    _lastError.clear();
    emit changed();
    return {{"ok", true},
            {"scope", u8(uiName(_document.activeScope))},
            {"visibleNavKeys", toJsonArray(_document.draft.visibleNavKeys())}};
}

// Includes draft edits that have not been saved, since the document's toJson() writes the draft.
QString UiCustomizationStore::exportJson() const {
    return qs(_document.toJson().dump(2));
}

bool UiCustomizationStore::toggleNavKey(const QString& key) {
    if (!knownNavKeys().contains(key)) {
        refuse("未知导航 key：" + key);
        return false;
    }
    QStringList keys = _document.draft.visibleNavKeys();
    if (keys.contains(key)) {
        // The one key left is the one being switched off, so removing it would empty the list.
        if (keys.size() == 1) {
            refuse("至少保留一个可见导航项");
            return false;
        }
        keys.removeAll(key);
    } else {
        // A key switched back on goes to the end of the list, not to its former position: hiding
        // and showing the first of three entries makes it the third.
        keys << key;
    }
    editDraft({.visibleNavKeys = keys});
    return true;
}

void UiCustomizationStore::setAccent(UiAccentPreset value) {
    editDraft({.accentPreset = value});
}

void UiCustomizationStore::setSurface(UiSurfacePreset value) {
    editDraft({.surfacePreset = value});
}

// Out-of-range values are not refused, because copyWith() clamps them: 2.0 ends up as 1.4.
void UiCustomizationStore::setFontScale(double value) {
    editDraft({.fontScale = value});
}

void UiCustomizationStore::setDensity(UiDensity value) {
    editDraft({.density = value});
}

void UiCustomizationStore::setRadius(double value) {
    editDraft({.radius = value});
}

void UiCustomizationStore::setSidebarGrouping(bool flag) {
    editDraft({.sidebarGrouping = flag});
}

void UiCustomizationStore::setComposerFloating(bool flag) {
    editDraft({.composerFloating = flag});
}

void UiCustomizationStore::setScope(UiScope scope) {
    // Choosing the current scope again must not go further, or the draft would be reloaded and its
    // unsaved edits lost.
    if (scope == _document.activeScope)
        return;
    _document.activeScope = scope;
    // Applies the same fallback as parse(). The draft now comes from the saved configurations, so
    // edits must be saved before the switch to be kept.
    if (scope == UiScope::project)
        _document.draft = _document.project.value_or(_document.global.copyWith({.scope = UiScope::project}));
    else
        _document.draft = _document.global;
    _lastError.clear();
    emit changed();
}

// The error is cleared before the signal, so a directly connected listener sees the new draft
// without a stale message. The signal is sent even when the new value equals the old one.
void UiCustomizationStore::editDraft(const UiCustomizationConfig::Changes& changes) {
    _document.draft = _document.draft.copyWith(changes);
    _lastError.clear();
    emit changed();
}

// Leaves the draft alone; changed() is emitted so that listeners can show the message.
void UiCustomizationStore::refuse(const QString& message) {
    _lastError = message;
    emit changed();
}

}  // namespace pavlune
