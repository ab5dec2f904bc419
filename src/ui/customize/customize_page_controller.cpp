/*
 * Backs the customization page by forwarding edits to a UiCustomizationStore document and turning
 * its draft into values for the page. load() creates the document; until it succeeds the getters
 * show defaults and the edit methods do nothing. Edits go into the draft, and the document's
 * changed signal, forwarded in load(), makes the page read the getters again. A successful save or
 * import then hands the active scope's saved configuration to the callback given to the
 * constructor.
 */
#include "ui/customize/customize_page_controller.h"

#include <QClipboard>
#include <QGuiApplication>

#include "harness/core/error_text.h"
#include "harness/store/harness_store.h"
#include "ui/customize/saved_look.h"

namespace pavlune {

namespace {

// Built once, on the first call. A key may be absent: navLabel() passes the key itself as the
// fallback, so sidebar.creator, which has no entry here, is shown as that key.
const QHash<QString, QString>& navLabels() {
    static const QHash<QString, QString> labels{
        {"sidebar.training", "训练设置"},   {"sidebar.persona", "人格设置"},   {"sidebar.sandbox", "内置沙箱"},
        {"sidebar.store", "模型商店"},      {"sidebar.workspace", "工作区域"}, {"sidebar.knowledge", "私有知识库"},
        {"sidebar.workflow", "自动化工作流"}, {"sidebar.snapshot", "快照备份"}, {"sidebar.appMarket", "应用市场"},
        {"sidebar.model3d", "3D 建模"},     {"sidebar.channels", "更多通信"},  {"sidebar.models", "模型管理"},
        {"sidebar.groupChat", "多模型群聊"}, {"sidebar.team", "团队协作"},     {"sidebar.graph", "知识图谱"}};
    return labels;
}

// Takes the owning pointer itself so that it can test for a missing document. The fallback is
// static because a reference is returned, and a local object would be gone by the time a getter
// reads it.
const UiCustomizationConfig& draftOf(const std::unique_ptr<UiCustomizationStore>& doc) {
    static const UiCustomizationConfig defaults = UiCustomizationConfig::defaults();
    return doc ? doc->draft() : defaults;
}

}  // namespace

// Loads nothing yet, so _loading starts out true and stays so until load() has run. The save path
// is fixed here because its property is CONSTANT, and it is empty without a store.
CustomizePageController::CustomizePageController(HarnessStore* store,
                                                 std::function<void(const UiCustomizationConfig&)> applied,
                                                 QObject* parent)
    : PageController(PageRequest{}, parent),
      _store(store),
      _appliedTo(std::move(applied)),
      _savePath(store ? store->file(UiCustomizationStore::kFileName) : QString()) {}

CustomizePageController::~CustomizePageController() = default;

QString CustomizePageController::navLabel(const QString& key) {
    return navLabels().value(key, key);
}

void CustomizePageController::load() {
    try {
        // A missing store is thrown into the handler below, so that it ends in the same state and
        // the same form of message as a failing load.
        if (!_store)
            throw StateError(QStringLiteral("数据目录不可用"));
        // Replacing the document destroys the previous one together with its connections, so each
        // load has to connect the new object.
        _doc = UiCustomizationStore::load(*_store);
        connect(_doc.get(), &UiCustomizationStore::changed, this, &CustomizePageController::changed);
        _warning = _doc->loadWarning();
    } catch (const std::exception&) {
        // Drops a document left from an earlier load; otherwise ready() would stay true next to
        // the failure text.
        _doc.reset();
        _warning = QStringLiteral("加载 UI 配置失败：") + currentErrorText();
    }
    _loading = false;
    emit changed();
}

bool CustomizePageController::dirty() const {
    if (!_doc)
        return false;
    const UiCustomizationConfig& draft = _doc->draft();
    const UiCustomizationConfig& saved = savedOfActiveScope(*_doc);
    // While the project scope has nothing saved, `saved` is the global configuration, whose scope
    // field may differ from the draft's. Taking over the draft's scope keeps that difference alone
    // from counting as an edit.
    return draft != saved.copyWith({.scope = draft.scope()});
}

// Concerns the loaded document only; a failed load has no document to ask and is reported through
// warning().
QString CustomizePageController::error() const {
    return _doc ? _doc->lastError() : QString();
}

QString CustomizePageController::scope() const {
    return _doc ? uiName(_doc->activeScope()) : QStringLiteral("global");
}

QString CustomizePageController::scopeNote() const {
    return _doc && _doc->activeScope() == UiScope::project
               ? QStringLiteral("当前编辑项目级覆盖；保存后 apply(project) 返回它。")
               : QStringLiteral("当前编辑全局配置；apply(global) 始终返回它。");
}

QString CustomizePageController::accent() const { return uiName(draftOf(_doc).accentPreset()); }
QColor CustomizePageController::accentColorNow() const { return accentColor(draftOf(_doc).accentPreset()); }
QString CustomizePageController::surface() const { return uiName(draftOf(_doc).surfacePreset()); }
double CustomizePageController::fontScale() const { return draftOf(_doc).fontScale(); }
QString CustomizePageController::fontScaleText() const {
    // Rounds because the product can fall just under the whole number: 1.15 * 100 is slightly less
    // than 115 in a double, and cutting it off would show 114%.
    return QString::number(qRound(fontScale() * 100)) + u'%';
}
double CustomizePageController::radius() const { return draftOf(_doc).radius(); }
QString CustomizePageController::density() const { return uiName(draftOf(_doc).density()); }

int CustomizePageController::spacing() const {
    switch (draftOf(_doc).density()) {
    case UiDensity::compact:
        return 6;
    case UiDensity::spacious:
        return 14;
    // Leaves the switch for the shared return, which also answers for a value without a case.
    case UiDensity::comfortable:
        break;
    }
    return 10;
}

bool CustomizePageController::sidebarGrouping() const { return draftOf(_doc).sidebarGrouping(); }
bool CustomizePageController::composerFloating() const { return draftOf(_doc).composerFloating(); }
int CustomizePageController::themePackVersion() const { return draftOf(_doc).themePackVersion(); }
int CustomizePageController::visibleCount() const { return int(draftOf(_doc).visibleNavKeys().size()); }

QVariantList CustomizePageController::navChips() const {
    QVariantList chips;
    const QStringList& visible = draftOf(_doc).visibleNavKeys();
    // Walks the known keys rather than the visible ones, so hidden entries stay in the list and
    // toggling a chip doesn't move it.
    for (const QString& key : knownNavKeys())
        chips << QVariantMap{{"key", key}, {"label", navLabel(key)}, {"visible", visible.contains(key)}};
    return chips;
}

// Midnight is the one preset drawn dark; every other one, the automatic surface included, previews
// light whatever colour mode the program is in.
QColor CustomizePageController::previewShade(QRgb dark, QRgb light) const {
    return QColor(draftOf(_doc).surfacePreset() == UiSurfacePreset::midnight ? dark : light);
}

QVariantList CustomizePageController::accentPresets() {
    QVariantList presets;
    // The inner list is wrapped in a QVariant on purpose: appending a bare QVariantList would pick
    // the overload that joins lists, and name, label and colour would land in `presets` as three
    // separate entries.
    for (const auto& entry : uiEnumEntries<UiAccentPreset>())
        presets.append(QVariant(QVariantList{QString::fromUtf8(entry.name), QString::fromUtf8(entry.label),
                                             accentColor(entry.value)}));
    return presets;
}

QStringList CustomizePageController::previewChips() const {
    QStringList labels;
    // mid() accepts a shorter list, so three visible keys give three labels and none gives an
    // empty list.
    for (const QString& key : draftOf(_doc).visibleNavKeys().mid(0, 5))
        labels << navLabel(key);
    return labels;
}

// An unknown name is ignored rather than replaced by a default. Nothing is emitted here: the page
// hears of an edit through the signal connected in load(). setSurface() and setDensity() work the
// same way.
void CustomizePageController::setAccent(const QString& name) {
    if (const auto value = uiTryParse<UiAccentPreset>(name); value && _doc)
        _doc->setAccent(*value);
}

void CustomizePageController::setSurface(const QString& name) {
    if (const auto value = uiTryParse<UiSurfacePreset>(name); value && _doc)
        _doc->setSurface(*value);
}

void CustomizePageController::setFontScale(double value) {
    if (_doc)
        _doc->setFontScale(value);
}

void CustomizePageController::setRadius(double value) {
    if (_doc)
        _doc->setRadius(value);
}

void CustomizePageController::setDensity(const QString& name) {
    if (const auto value = uiTryParse<UiDensity>(name); value && _doc)
        _doc->setDensity(*value);
}

void CustomizePageController::setSidebarGrouping(bool on) {
    if (_doc)
        _doc->setSidebarGrouping(on);
}

void CustomizePageController::setComposerFloating(bool on) {
    if (_doc)
        _doc->setComposerFloating(on);
}

void CustomizePageController::toggleNavKey(const QString& key) {
    if (_doc)
        _doc->toggleNavKey(key);
}

void CustomizePageController::requestScope(const QString& name) {
    const auto value = uiTryParse<UiScope>(name);
    // An unknown name, or the scope already in use, ends here without a signal.
    if (!_doc || !value || *value == _doc->activeScope())
        return;
    if (!dirty()) {
        _doc->setScope(*value);
        return;
    }
    // Passes the requested name along so that the page can hand it back to setScope() once the
    // user agrees. Until then the active scope and its draft stay as they are.
    emit scopeQuestion(QStringLiteral("放弃未保存的修改？"),
                       QStringLiteral("「") + uiLabel(_doc->activeScope()) +
                           QStringLiteral("」作用域有未保存的修改，切换到「") + uiLabel(*value) +
                           QStringLiteral("」会丢弃它们。"),
                       name);
}

// Switches without looking at dirty(), since it is the answer to scopeQuestion; a caller that must
// not lose edits goes through requestScope().
void CustomizePageController::setScope(const QString& name) {
    if (const auto value = uiTryParse<UiScope>(name); value && _doc)
        _doc->setScope(*value);
}

// Dereferences the document unchecked, so callers must have one; save() and importText() return
// early otherwise.
void CustomizePageController::_applied() {
    if (_appliedTo)
        _appliedTo(savedOfActiveScope(*_doc));
}

void CustomizePageController::save() {
    if (!_doc || _saving)
        return;
    // Set before the signal so that the page can show the running save. A second save() started
    // meanwhile, for instance from a slot of that signal, returns at the check above.
    _saving = true;
    emit changed();
    try {
        // There are two kinds of failure: false leaves its reason in lastError(), while an
        // exception is worded by the handler below. Both end in an error toast and go on to clear
        // _saving.
        if (_doc->save()) {
            emit toast(QStringLiteral("已保存 ui_customization.json（") + uiLabel(_doc->activeScope()) + u'）', false);
            _applied();
        } else {
            emit toast(QStringLiteral("保存失败：") + _doc->lastError(), true);
        }
    } catch (const std::exception&) {
        emit toast(QStringLiteral("写盘失败：") + currentErrorText(), true);
    }
    _saving = false;
    emit changed();
}

QString CustomizePageController::exportText() const {
    return _doc ? _doc->exportJson() : QString();
}

void CustomizePageController::copyExport(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    emit toast(QStringLiteral("已复制 UI 配置 JSON"), false);
}

void CustomizePageController::importText(const QString& text) {
    if (!_doc)
        return;
    // The outcome comes back as an object: a true ok with the scope for the success toast, or else
    // the error text.
    const Json reply = _doc->importJson(text);
    if (isTrueAt(reply, "ok")) {
        emit toast(QStringLiteral("已导入并落盘（") + textAt(reply, "scope") + u'）', false);
        _applied();
    } else {
        emit toast(QStringLiteral("导入失败：") + textAt(reply, "error"), true);
    }
}

}  // namespace pavlune
