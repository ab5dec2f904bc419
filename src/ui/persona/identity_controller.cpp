/*
 * Edits three texts of the active persona through tabs, with the selected tab index choosing the
 * text, label, file name and hint. The constructor copies the texts out of the store, edits stay
 * in that copy, and save hands only the selected one back. Store changes are passed on as this
 * object's own change signal, which refreshes the persona line but does not reload the texts.
 */
#include "ui/persona/identity_controller.h"

#include "services/persona_store.h"

namespace pavlune {

namespace {

struct IdentityTab {
    const char* label;
    const char* file;
    const char* hint;
};

// The order is shared with _texts and with the cases in save: identity, personality, audience.
// Reordering one means reordering all three.
const std::array<IdentityTab, 3> kTabs = {{
    {"身份设定", "IDENTITY.md", "定义「它是谁」：名字、角色定位、核心信条、能力边界。"},
    {"个性设定", "PERSONALITY.md", "定义「怎么说话」：语气风格、表达节奏、主动性、幽默度。"},
    {"为谁服务", "AUDIENCE.md", "定义「为谁工作」：服务对象、使用场景、偏好与禁忌。"},
}};

}  // namespace

IdentityController::IdentityController(PersonaStore& store, QObject* parent) : QObject(parent), _store(store) {
    const Persona active = _store.activePersona();
    _texts = {active.identity, active.personality, active.audience};
    connect(&_store, &PersonaStore::changed, this, &IdentityController::changed);
}

void IdentityController::setTab(int tab) {
    // This check keeps _tab within 0 to 2, which the unchecked indexing of kTabs and _texts relies
    // on.
    if (tab < 0 || tab >= static_cast<int>(kTabs.size()) || tab == _tab)
        return;
    _tab = tab;
    emit changed();
}

QStringList IdentityController::tabLabels() const {
    QStringList labels;
    for (const IdentityTab& tab : kTabs)
        labels.append(QString::fromUtf8(tab.label));
    return labels;
}

void IdentityController::setText(const QString& text) {
    if (text == _texts[_tab])
        return;
    _texts[_tab] = text;
    emit changed();
}

QString IdentityController::fileLabel() const {
    return QString::fromUtf8(kTabs[_tab].file);
}

QString IdentityController::hint() const {
    return QString::fromUtf8(kTabs[_tab].hint);
}

QString IdentityController::personaLine() const {
    return QStringLiteral("当前人格：") + _store.activePersona().name;
}

void IdentityController::save() {
    const QString& text = _texts[_tab];
    switch (_tab) {
    case 0:
        _store.updateActivePersona(std::nullopt, text);
        break;
    case 1:
        _store.updateActivePersona(std::nullopt, std::nullopt, text);
        break;
    // Tab 2, the audience.
    default:
        _store.updateActivePersona(std::nullopt, std::nullopt, std::nullopt, text);
        break;
    }
    emit toast(QStringLiteral("已保存「") + QString::fromUtf8(kTabs[_tab].label) +
                   QStringLiteral("」，将应用于后续对话"),
               false);
}

}  // namespace pavlune
