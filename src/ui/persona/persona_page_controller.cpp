/*
 * Drives the persona page on top of the persona store: getters read the store afresh, actions
 * write to it, and its change signal is forwarded so that views read again. Two actions are
 * coroutines that can outlive the page: the reset, which wipes rules and diary days over the
 * backend, and the avatar copy. Both take a lifeline watch before their first wait and check it
 * before touching the page again. Sub-page controllers are created here with the view as parent
 * and can be let go early through dispose.
 */
#include "ui/persona/persona_page_controller.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>
#include <stdexcept>
#include <QUrlQuery>

#include "harness/core/error_text.h"
#include "services/persona_store.h"
#include "ui/persona/avatar_copy.h"
#include "ui/persona/diary_controller.h"
#include "ui/persona/identity_controller.h"
#include "ui/persona/schedule_controller.h"

namespace pavlune {

namespace {

// How the wipe of a reset ended: the failure that stopped it, and the deletions the backend refused.
struct WipeOutcome {
    // Stays null unless the wipe threw; resetNow tests for null, not for empty.
    QString failure;
    int refused = 0;
};

// Only an object that carries "ok" without it being true counts as a refusal. A reply of {} adds
// 0, since a missing "ok" is taken as done.
bool refused(const Json& reply) {
    return reply.is_object() && reply.contains("ok") && !isTrueAt(reply, "ok");
}

// Deletes every rule, then every diary day, one request at a time. Everything by value: the user
// asked for the wipe, so it runs to its end when the page closes meanwhile.
QCoro::Task<WipeOutcome> wipeHistory(PageRequest request) {
    // Declared outside the try block so that refusals counted before a failure are still returned
    // with it.
    WipeOutcome outcome;
    try {
        Json listPayload = {{"action", "list"}};
        const Json list = (co_await request(QStringLiteral("proactive_task"), std::move(listPayload))).payload;
        // Held by value in the coroutine frame, so the loop's references stay valid across each
        // wait.
        const Json rules = valueAt(list, "rules");
        if (rules.is_array()) {
            for (const Json& rule : rules) {
                // An entry without an id cannot be named in a delete request; it is passed over
                // and not counted as refused.
                if (!rule.is_object() || valueAt(rule, "id").is_null())
                    continue;
                Json remove = {{"action", "delete"}};
                remove["id"] = rule.at("id");
                outcome.refused += refused((co_await request(QStringLiteral("proactive_task"), std::move(remove))).payload);
            }
        }
        // Reached only when no rule request threw; a failure among the rules leaves the diary
        // untouched.
        Json diaryPayload = {{"action", "diary"}};
        const Json diary = (co_await request(QStringLiteral("memory_event"), std::move(diaryPayload))).payload;
        const Json days = valueAt(diary, "days");
        if (days.is_array()) {
            for (const Json& day : days) {
                if (!day.is_object() || valueAt(day, "day").is_null())
                    continue;
                Json remove = {{"action", "delete_day"}};
                remove["day"] = u8(textAt(day, "day"));
                outcome.refused += refused((co_await request(QStringLiteral("memory_event"), std::move(remove))).payload);
            }
        }
    } catch (...) {
        // The first exception ends the whole wipe, and what was deleted before it stays deleted.
        outcome.failure = currentErrorText();
    }
    co_return outcome;
}

QVariantMap question(const char* kind, const QString& id, const QString& title, const QString& text,
                     const char* confirm) {
    return {{"kind", QString::fromUtf8(kind)},
            {"id", id},
            {"title", title},
            {"text", text},
            {"confirm", QString::fromUtf8(confirm)}};
}

QVariantMap resetQuestion(const QString& id) {
    return question("reset", id, QStringLiteral("重置伙伴"),
                    QStringLiteral("这是最后一个人格，不能删除。将重置为默认人格设定，并真实清空全部定时任务与我的日记，不可恢复。"),
                    "重置");
}

}  // namespace

// The base class is initialised first and gets a copy of the request, so the member can then take
// the original by move.
PersonaPageController::PersonaPageController(PersonaStore& store, PageRequest request, QString avatarFolder,
                                             QObject* parent)
    : PageController(request, parent),
      _store(store),
      _request(std::move(request)),
      _avatarFolder(std::move(avatarFolder)) {
    connect(&_store, &PersonaStore::changed, this, &PersonaPageController::changed);
}

QString PersonaPageController::activeName() const {
    return _store.activePersona().name;
}

QString PersonaPageController::_avatarAddress(const QVariant& path) const {
    if (path.isNull() || path.toString().isEmpty())
        return {};
    const QFileInfo file(path.toString());
    // A recorded path whose file has gone yields the empty address, which shows the default logo.
    if (!file.isFile())
        return {};
    // The file's time and size in the address: a replaced picture is a new address, so neither the
    // image cache nor a view still showing the old one keeps it.
    QUrl url = QUrl::fromLocalFile(file.absoluteFilePath());
    // A file of 2048 bytes modified at 1700000000000 ms, with revision 3, gets the query
    // v=1700000000000-2048-3.
    url.setQuery(QStringLiteral("v=%1-%2-%3")
                     .arg(file.lastModified().toMSecsSinceEpoch())
                     .arg(file.size())
                     .arg(_avatarRevision));
    return url.toString();
}

QString PersonaPageController::activeAvatar() const {
    const Persona active = _store.activePersona();
    return _avatarAddress(active.avatarPath ? QVariant(*active.avatarPath) : QVariant());
}

// Tells whether a path is recorded, not whether its file exists; activeAvatar can be empty while
// this is true.
bool PersonaPageController::customAvatar() const {
    return _store.activePersona().avatarPath.has_value();
}

QVariantList PersonaPageController::personas() const {
    const QString activeId = _store.activePersona().id;
    QVariantList rows;
    for (const Persona& persona : _store.personas()) {
        const bool active = persona.id == activeId;
        rows.append(QVariantMap{
            {"id", persona.id},
            {"name", persona.name},
            {"avatar", _avatarAddress(persona.avatarPath ? QVariant(*persona.avatarPath) : QVariant())},
            {"active", active},
            {"subtitle", active ? QStringLiteral("当前人格 · 长按可删除/重置") : QStringLiteral("点选切换 · 长按可删除")}});
    }
    return rows;
}

bool PersonaPageController::lastPersona() const {
    return _store.personas().size() <= 1;
}

QString PersonaPageController::footLabel() const {
    return lastPersona() ? QStringLiteral("重置伙伴") : QStringLiteral("删除伙伴");
}

// With one persona left the answer is the reset question whatever the id. Otherwise an id not in
// the store gives a question with an empty name.
QVariantMap PersonaPageController::longPressQuestion(const QString& id) const {
    if (lastPersona())
        return resetQuestion(id);
    QString name;
    for (const Persona& persona : _store.personas()) {
        if (persona.id == id) {
            name = persona.name;
            break;
        }
    }
    return question("delete", id, QStringLiteral("删除人格「") + name + QStringLiteral("」"),
                    QStringLiteral("删除后不可恢复；若删除的是当前人格，会自动切换到剩余人格。"), "删除");
}

QVariantMap PersonaPageController::footQuestion() const {
    return longPressQuestion(_store.activePersona().id);
}

void PersonaPageController::activate(const QString& id) {
    _store.setActivePersonaId(id);
}

void PersonaPageController::create(const QVariant& name) {
    // A cancelled prompt ends silently, while a blank name that was confirmed gets an error toast
    // below.
    if (name.isNull() || !name.isValid())
        return;
    const QString trimmed = name.toString().trimmed();
    if (trimmed.isEmpty()) {
        emit toast(QStringLiteral("人格名字不能为空"), true);
        return;
    }
    _store.addPersona(trimmed);
    emit toast(QStringLiteral("已创建人格「") + trimmed + QStringLiteral("」"), false);
}

void PersonaPageController::rename(const QVariant& name) {
    if (name.isNull() || !name.isValid() || name.toString().trimmed().isEmpty())
        return;
    _store.updateActivePersona(name.toString());
}

void PersonaPageController::remove(const QString& id) {
    // The name has to be looked up before the removal, because the toast needs it afterwards. The
    // active name in that toast is read after the removal, so it shows the persona now in use.
    QString name;
    for (const Persona& persona : _store.personas()) {
        if (persona.id == id) {
            name = persona.name;
            break;
        }
    }
    _store.removePersona(id);
    emit toast(QStringLiteral("已删除人格「") + name + QStringLiteral("」，当前人格：") + _store.activePersona().name,
               false);
}

// The returned task is dropped on purpose of the call: a QCoro task starts at once and runs on
// without its handle.
void PersonaPageController::reset() {
    resetNow();
}

QCoro::Task<> PersonaPageController::resetNow() {
    // Kept in the coroutine frame, so it can be asked after the wait even when this object is
    // gone.
    const Lifeline::Watch watch = this->watch();
    // Runs before the first wait, so the persona is already reset if the wipe fails; the failure
    // texts below say so.
    _store.resetActivePersona();
    _setBusy(true);
    const WipeOutcome outcome = co_await wipeHistory(_request);
    if (!watch.alive())
        co_return;
    _setBusy(false);
    // A failure outranks refusals: two refused deletions followed by a time-out show only the
    // time-out.
    if (!outcome.failure.isNull())
        emit toast(QStringLiteral("人格已重置，但历史清空失败：") + outcome.failure, true);
    else if (outcome.refused > 0)
        emit toast(QStringLiteral("人格已重置，但有 %1 项历史未能删除").arg(outcome.refused), true);
    else
        emit toast(QStringLiteral("已重置，历史已清空"), false);
}

void PersonaPageController::pickAvatar(const QUrl& file) {
    if (file.isEmpty())
        return;
    // An address that is not a local file is passed on as its full text.
    setAvatarNow(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

QCoro::Task<> PersonaPageController::setAvatarNow(QString path) {
    const Lifeline::Watch watch = this->watch();
    // After the wait the page, and with it the _store member, may be gone; this guarded pointer is
    // used instead.
    const QPointer<PersonaStore> store = &_store;
    // A snapshot from before the copy starts: its id detects a switch of persona during the wait,
    // and its name goes into the final toast.
    const Persona active = _store.activePersona();
    QString target;
    QString failure;
    try {
        target = co_await AvatarCopy::copy(path, _avatarFolder, active.id);
        // The copy is named after the persona it was picked for; another one is not given it.
        if (store && store->activePersona().id != active.id)
            throw std::runtime_error("当前人格已切换");
        if (store) {
            // The revision belongs to the page, so it is raised only while the page lives. It goes
            // up before the store is written, so that addresses rebuilt on the store's change
            // already carry it. The store itself is written even after the page has closed.
            if (watch.alive())
                ++_avatarRevision;
            store->setActivePersonaAvatar(target);
        }
    } catch (...) {
        failure = currentErrorText();
    }
    if (!watch.alive())
        co_return;
    if (!failure.isNull()) {
        emit toast(QStringLiteral("头像设置失败：") + failure, true);
        co_return;
    }
    emit toast(QStringLiteral("「") + active.name + QStringLiteral("」头像已更新"), false);
}

void PersonaPageController::restoreDefaultAvatar() {
    _store.setActivePersonaAvatar(QVariant());
}

namespace {

QObject* ownedByView(QObject* controller) {
    // Qt hands a parentless object returned from an invokable method to the QML engine, which may
    // then collect it. Explicit C++ ownership leaves its lifetime to the parent or to dispose.
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    return controller;
}

}  // namespace

QObject* PersonaPageController::openIdentity(QObject* owner) {
    return ownedByView(new IdentityController(_store, owner));
}

QObject* PersonaPageController::openDiary(QObject* owner) {
    return ownedByView(new DiaryController(_store, _request, {}, owner));
}

QObject* PersonaPageController::openSchedule(QObject* owner) {
    return ownedByView(new ScheduleController(_store, _request, owner));
}

void PersonaPageController::dispose(QObject* controller) {
    if (!controller)
        return;
    // Closing comes before the deferred deletion, since the object lives on until the event loop
    // deletes it. IdentityController is no PageController, so it skips this step and is just
    // deleted.
    if (auto* page = qobject_cast<PageController*>(controller))
        page->close();
    controller->deleteLater();
}

void PersonaPageController::_setBusy(bool busy) {
    if (busy == _busy)
        return;
    _busy = busy;
    emit busyChanged();
}

}  // namespace pavlune
