/*
 * Shows the package templates and the installed records, and installs, imports, exports and
 * removes packages through requests on one topic. Each request passes through `_call`, which tells
 * raised failures itself, so that the callers only have to stop. Installing and importing hold the
 * busy flag while they wait for the reply; exporting and removing do not use it. The row numbers
 * coming from the page index the lists that the last successful load stored. A package that brings
 * a named persona ends in a question, and its success notice waits for the answer.
 */
#include "ui/app_market/app_market_controller.h"

#include <QClipboard>
#include <QGuiApplication>

#include "services/persona_store.h"
#include "ui/app_market/app_package_view.h"

namespace pavlune {

namespace {

const QString kTopic = QStringLiteral("app_market");

// Returns a copy, so a package or record in use is not affected when a reload replaces the list.
// With three entries, index 3 and index -1 both give nothing.
std::optional<Json> at(const Json& list, int index) {
    if (index < 0 || size_t(index) >= list.size())
        return std::nullopt;
    return list.at(size_t(index));
}

// Used for installing and importing alike, so both questions show the same preview.
QVariantMap dialogOf(const Json& package) {
    return {{"title", QStringLiteral("安装「") + textAt(package, "name") + QStringLiteral("」")},
            {"paragraphs", appPackageView::preview(package)}};
}

}  // namespace

AppMarketController::AppMarketController(PersonaStore* personas, PageRequest request, QObject* parent)
    : PageController(std::move(request), parent), _personas(personas) {}

QVariantList AppMarketController::templates() const {
    QVariantList tiles;
    for (const Json& package : _templates)
        tiles << appPackageView::tile(package);
    return tiles;
}

QVariantList AppMarketController::installed() const {
    QVariantList rows;
    for (const Json& record : _installed)
        rows << appPackageView::row(record);
    return rows;
}

void AppMarketController::_setBusy(bool busy) {
    _busy = busy;
    emit changed();
}

// Merges `fields` into the message beside the action. An empty result means that no reply came,
// and callers then stop.
QCoro::Task<std::optional<PageReply>> AppMarketController::_call(QString action, Json fields, QString failPrefix) {
    Json payload{{"action", u8(action)}};
    for (auto& [key, value] : fields.items())
        payload[key] = std::move(value);
    std::optional<PageReply> reply = co_await send(kTopic, std::move(payload));
    // A raised failure is told here with the caller's prefix. A reply that is no map is turned
    // into a refusal with a format error, so callers find it where they handle refusals.
    if (reply && reply->raised())
        emit toast(failPrefix + *reply->failure, true);
    else if (reply && !reply->isMap())
        reply = PageReply::replied(Json{{"ok", false}, {"error", u8(shapeText::kBadFormat)}});
    co_return reply;
}

QCoro::Task<> AppMarketController::load() {
    const std::optional<PageReply> reply = co_await _call(QStringLiteral("list"), Json::object(), QStringLiteral("读取失败："));
    if (!reply)
        co_return;
    // A raised failure keeps the lists shown so far; the loading flag is cleared either way.
    if (!reply->raised()) {
        _installed = Json::array();
        const Json records = appPackageView::mapsAt(reply->payload, "installed");
        // Stored in reverse, so that the record last in the reply is the first row: a, b, c
        // becomes c, b, a, and row 0 then exports or removes c.
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            _installed.push_back(*it);
        _templates = appPackageView::mapsAt(reply->payload, "templates");
    }
    _loading = false;
    emit changed();
}

// An index outside the list gives an invalid QVariant, which QML sees as undefined.
QVariant AppMarketController::installDialog(int index) const {
    const std::optional<Json> package = at(_templates, index);
    return package ? QVariant(dialogOf(*package)) : QVariant();
}

void AppMarketController::install(int index) {
    if (const std::optional<Json> package = at(_templates, index); package && !_busy)
        installNow(*package);
}

// Takes the package by value, because the coroutine still needs it after the waits. The busy test
// is repeated here for direct calls.
QCoro::Task<> AppMarketController::installNow(Json package) {
    if (_busy)
        co_return;
    _setBusy(true);
    // The package is copied into the request, not moved, since its name is read again for the
    // notice.
    Json fields{{"package", package}};
    const std::optional<PageReply> reply =
        co_await _call(QStringLiteral("install"), std::move(fields), QStringLiteral("安装失败："));
    if (!reply)
        co_return;
    // Released before the reload, so the page is not held busy while the lists are read.
    _setBusy(false);
    if (reply->raised())
        co_return;
    const Json& r = reply->payload;
    const QString name = textAt(package, "name");
    if (reply->ok()) {
        co_await load();
        // The page may have gone out of view during the reload; then neither the question nor the
        // notice is given.
        if (shown())
            _offerPersona(valueAt(r, "persona"), QStringLiteral("已安装：") + name);
        co_return;
    }
    // Only the first error is told. The lists are read again even so, because parts of the package
    // may have been installed.
    const Json errors = valueAt(r, "errors");
    if (errors.is_array() && !errors.empty())
        emit toast(QStringLiteral("安装部分失败：") + textOf(errors.at(0)), true);
    else
        emit toast(reply->errorOr(QStringLiteral("安装失败")), true);
    co_await load();
}

// Text that is not JSON, and JSON that is not an object, such as "[1]", both give an invalid
// QVariant.
QVariant AppMarketController::importDialog(const QString& text) const {
    const Json package = parseJsonOrDiscarded(text.toUtf8());
    return package.is_object() ? QVariant(dialogOf(package)) : QVariant();
}

void AppMarketController::importText(const QString& text) {
    if (!_busy)
        importNow(text);
}

QCoro::Task<> AppMarketController::importNow(QString text) {
    if (_busy)
        co_return;
    _setBusy(true);
    // The text travels as it was entered; the parsing for the dialog served only the preview.
    Json fields{{"json", u8(text)}};
    const std::optional<PageReply> reply =
        co_await _call(QStringLiteral("import"), std::move(fields), QStringLiteral("导入失败："));
    if (!reply)
        co_return;
    _setBusy(false);
    if (reply->raised())
        co_return;
    // Unlike a failed install, a refused import leaves the lists as they are.
    if (!reply->ok()) {
        emit toast(reply->errorOr(QStringLiteral("导入失败")), true);
        co_return;
    }
    const Json persona = valueAt(reply->payload, "persona");
    co_await load();
    if (shown())
        _offerPersona(persona, QStringLiteral("导入完成"));
}

void AppMarketController::_offerPersona(const Json& persona, const QString& notice) {
    const QString name = persona.is_object() ? textAt(persona, "name").trimmed() : QString();
    // Without a usable name or a persona store there is nothing to ask, so the success notice is
    // shown at once.
    if (name.isEmpty() || !_personas) {
        emit toast(notice, false);
        return;
    }
    // Stored before the signal, so that a handler which answers directly finds the offer.
    _offered = persona;
    _afterOffer = notice;
    emit personaOffered(QStringLiteral("启用应用人格？"),
                        QStringLiteral("应用自带人格「") + name +
                            QStringLiteral("」。启用会新建一个人格并切换为当前人格，系统提示词随之更新；可随时在「人格设置」切回。"));
}

void AppMarketController::answerPersona(bool accept) {
    if (_offered.is_null())
        return;
    // Taking the offer out first makes a second answer end at the null test above, so one offer
    // never adds two personas.
    const Json persona = std::exchange(_offered, Json());
    if (accept && _personas) {
        // The texts go to the active persona, so the new one has to be added first; the other
        // order would write them over the persona in use.
        _personas->addPersona(textAt(persona, "name").trimmed());
        _personas->updateActivePersona(std::nullopt, textAt(persona, "identity"), textAt(persona, "personality"),
                                       textAt(persona, "audience"));
    }
    // The notice held back by the offer is shown whether the persona was accepted or declined.
    emit toast(std::exchange(_afterOffer, QString()), false);
}

void AppMarketController::exportRecord(int index) {
    if (const std::optional<Json> record = at(_installed, index))
        exportNow(*record);
}

QCoro::Task<> AppMarketController::exportNow(Json record) {
    Json fields{{"id", valueAt(record, "id")}};
    const std::optional<PageReply> reply =
        co_await _call(QStringLiteral("export"), std::move(fields), QStringLiteral("导出失败："));
    // A raised failure has been told by `_call`; only a refusal still needs its message here.
    if (!reply || reply->raised())
        co_return;
    if (!reply->ok()) {
        emit toast(reply->errorOr(QStringLiteral("导出失败")), true);
        co_return;
    }
    QGuiApplication::clipboard()->setText(textAt(reply->payload, "json"));
    emit toast(QStringLiteral("应用包 JSON 已复制到剪贴板"), false);
}

void AppMarketController::removeRecord(int index) {
    if (const std::optional<Json> record = at(_installed, index))
        removeNow(*record);
}

QCoro::Task<> AppMarketController::removeNow(Json record) {
    Json fields{{"id", valueAt(record, "id")}};
    const std::optional<PageReply> reply =
        co_await _call(QStringLiteral("delete"), std::move(fields), QStringLiteral("移除失败："));
    // Any reply, even a failure, leads to a reload, so the rows follow what the other side
    // reports.
    if (reply)
        co_await load();
}

}  // namespace pavlune
