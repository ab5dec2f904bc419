/*
 * Runs the form for a cloud model endpoint and the lists of saved cloud models and local weights.
 * The form's fields live here, while the rows are read from the ModelRegistry on each call and its
 * changed signal is passed on. Plain methods check a busy flag or look up an id, then start the
 * matching "Now" coroutine, which takes a Lifeline watch before it awaits because the controller
 * may be gone when it resumes. _editedId links the form to a saved cloud entry, and
 * _effectiveKey() uses that link to supply the saved key.
 */
#include "ui/training/teacher_source_controller.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include "harness/net/capped_get.h"
#include "harness/net/redirect_policy.h"
#include "services/model_registry.h"
#include "ui/page_host/off_loop.h"
#include "ui/training/teacher_rules.h"
#include "ui/training/weight_place.h"

namespace pavlune {

using namespace teacherRules;

namespace {

// Only the start of a failed answer is shown.
constexpr qint64 kAnswerCap = 64 * 1024;

// Absent and empty text look the same to callers, so a row or form field can take the result
// directly.
QString partOf(const std::optional<QString>& text) {
    return text.value_or(QString());
}

}  // namespace

TeacherSourceController::TeacherSourceController(ModelRegistry* registry, QString dataFolder, PageRequest request,
                                                 QObject* parent)
    : PageController(std::move(request), parent),
      _registry(registry),
      _dataFolder(std::move(dataFolder)),
      _network(std::make_unique<QNetworkAccessManager>()) {
    // The form opens on the first preset with its address and model filled in. The reference is
    // good here because the preset table is static.
    const VendorPreset& first = vendorPresets().first();
    _vendor = first.name;
    _baseUrl = first.baseUrl;
    _model = first.model;
    // The registry may be null: the row lists are then empty and saving answers with a toast
    // instead.
    if (_registry)
        connect(_registry, &ModelRegistry::changed, this, &TeacherSourceController::changed);
}

TeacherSourceController::~TeacherSourceController() {
    // The destructor's body runs before the members are destroyed, so the network manager still
    // exists for this call.
    abortPending(*_network);
}

void TeacherSourceController::setSourceTab(const QString& tab) {
    // A name that is neither of the two tabs is ignored, which keeps _tab to those two values.
    if (tab == _tab || (tab != kApiTab && tab != kLocalTab))
        return;
    _tab = tab;
    emit changed();
}

QStringList TeacherSourceController::vendorNames() const {
    QStringList names;
    for (const VendorPreset& preset : vendorPresets())
        names << preset.name;
    return names;
}

void TeacherSourceController::setBaseUrl(const QString& text) {
    // Setting the same text again emits nothing, so a field that writes back the value it was just
    // given starts no further round of updates.
    if (text == _baseUrl)
        return;
    _baseUrl = text;
    emit changed();
}

void TeacherSourceController::setModel(const QString& text) {
    if (text == _model)
        return;
    _model = text;
    emit changed();
}

QString TeacherSourceController::keyHint() const {
    return _editedId.isEmpty() ? QStringLiteral("请输入 API Key") : QStringLiteral("已保存的 Key（留空沿用）");
}

void TeacherSourceController::setKeyVisible(bool visible) {
    if (visible == _keyVisible)
        return;
    _keyVisible = visible;
    emit changed();
}

QVariantList TeacherSourceController::cloudRows() const {
    QVariantList rows;
    if (!_registry)
        return rows;
    // The second line joins address and model, "base · model"; the separator stays even when one
    // of them is absent.
    for (const ModelEntry& entry : _registry->cloudEntries())
        rows << QVariantMap{{"id", entry.id},
                            {"name", entry.name},
                            {"line", partOf(entry.apiBase) + QStringLiteral(" · ") + partOf(entry.modelName)},
                            {"current", entry.id == _registry->selectedId()}};
    return rows;
}

QVariantList TeacherSourceController::localRows() const {
    QVariantList rows;
    if (!_registry)
        return rows;
    for (const ModelEntry& entry : _registry->localEntries())
        rows << QVariantMap{{"id", entry.id},
                            {"name", entry.name},
                            {"size", localSizeText(entry.size)},
                            {"selected", entry.id == _registry->selectedId()}};
    return rows;
}

// Returns a copy, so the callers' coroutines can keep using the entry after the registry's list
// has changed.
std::optional<ModelEntry> TeacherSourceController::_find(const QList<ModelEntry>& entries, const QString& id) {
    for (const ModelEntry& entry : entries) {
        if (entry.id == id)
            return entry;
    }
    return std::nullopt;
}

std::optional<ModelEntry> TeacherSourceController::_cloud(const QString& id) const {
    return _registry ? _find(_registry->cloudEntries(), id) : std::nullopt;
}

std::optional<ModelEntry> TeacherSourceController::_local(const QString& id) const {
    return _registry ? _find(_registry->localEntries(), id) : std::nullopt;
}

void TeacherSourceController::chooseVendor(const QString& name) {
    if (name.isEmpty())
        return;
    _vendor = name;
    const std::optional<VendorPreset> preset = vendorByName(name);
    // The custom entry has no address, so choosing it keeps the address and model already in the
    // form. A name no preset has is still stored as the vendor, again with the fields left alone.
    if (preset && !preset->baseUrl.isEmpty()) {
        _baseUrl = preset->baseUrl;
        _model = preset->model;
    }
    emit changed();
}

// The key that testing and saving use. Typed text wins; with the field blank, the saved key stands
// in while the form still describes the entry being edited.
QString TeacherSourceController::_effectiveKey() const {
    const QString typed = _key.trimmed();
    if (!typed.isEmpty() || _editedId.isEmpty() || !_registry)
        return typed;
    // The id is computed from the form's address and model. If either was changed since
    // editCloud(), the ids differ and the blank key is returned, so a saved key isn't sent to an
    // address it was not saved for.
    const QString formId = ModelEntry::cloudId(withoutTrailingSlashes(_baseUrl.trimmed()), _model.trimmed());
    if (formId != _editedId)
        return typed;
    // The entry may have left the registry since editing began; the result is then the blank typed
    // text.
    const std::optional<ModelEntry> saved = _registry->byId(_editedId);
    return saved ? partOf(saved->apiKey) : typed;
}

void TeacherSourceController::testApi() {
    // The guard stands here and not in testApiNow(), so a direct call to that coroutine isn't held
    // back by a running test.
    if (!_testing)
        testApiNow();
}

QCoro::Task<> TeacherSourceController::testApiNow() {
    const Lifeline::Watch watch = this->watch();
    // Address, key and model are read before the wait, so edits made meanwhile don't alter this
    // test. Dropping the slashes makes "host/v1/" end in "/v1/chat/completions" rather than
    // "/v1//chat/completions".
    const QString base = withoutTrailingSlashes(_baseUrl.trimmed());
    const QString key = _effectiveKey();
    const QString model = _model.trimmed();
    if (base.isEmpty()) {
        _showToast(QStringLiteral("请先填写 API Base URL"), true);
        co_return;
    }
    if (!base.startsWith(QLatin1String("http://")) && !base.startsWith(QLatin1String("https://"))) {
        _showToast(QStringLiteral("Base URL 需以 http(s):// 开头"), true);
        co_return;
    }
    _testing = true;
    emit changed();
    QElapsedTimer stopwatch;
    stopwatch.start();
    QNetworkRequest request(QUrl(base + QStringLiteral("/chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // With no key the header is left out altogether, so an endpoint that needs none gets no empty
    // "Bearer ".
    if (!key.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    // The key is written for this address only: a redirect is the answer, never followed.
    refuseRedirects(request);
    // A small but real chat request: one short message and an answer limited to one token. A blank
    // model field is replaced by a fixed name here, in the request alone; the form stays blank.
    const Json body{{"model", model.isEmpty() ? "gpt-3.5-turbo" : u8(model)},
                    {"messages", Json::array({Json{{"role", "user"}, {"content", "ping"}}})},
                    {"max_tokens", 1}};
    const CappedReply reply =
        co_await cappedPost(_network.get(), request, QByteArray::fromStdString(body.dump()), _testLimit, kAnswerCap);
    // Measured as soon as the wait ends, so it covers the whole exchange including the part of the
    // body that was read.
    const QString elapsed = QString::number(stopwatch.elapsed());
    if (!watch.alive() || !shown())
        co_return;
    // Just 200 counts as success. Another status, such as 204, 302 or 401, is shown with the start
    // of its body; without a status, a timeout is told apart from other failures.
    if (reply.status == 200) {
        _showToast(QStringLiteral("连通成功 · ") + elapsed + QStringLiteral(" ms"));
    } else if (reply.status > 0) {
        _showToast(QStringLiteral("连通失败：HTTP ") + QString::number(reply.status) + QStringLiteral(" · ") +
                       brief(reply.body) + QStringLiteral(" · ") + elapsed + QStringLiteral(" ms"),
                   true);
    } else if (reply.failure == CappedFailure::TimedOut) {
        // Integer division to whole seconds: a count of 20000 shows as 20s and 1500 as 1s.
        _showToast(QStringLiteral("连通失败：请求超时（%1s）").arg(_testLimit.count() / 1000), true);
    } else {
        _showToast(QStringLiteral("连通失败：") + reply.error, true);
    }
    _testing = false;
    emit changed();
}

void TeacherSourceController::saveCloud() {
    // A save waits for neither a test nor an earlier save: while one is running the call does
    // nothing.
    if (!_testing && !_saving)
        saveCloudNow();
}

QCoro::Task<> TeacherSourceController::saveCloudNow() {
    const Lifeline::Watch watch = this->watch();
    // A QPointer turns null when the registry is destroyed, which a plain pointer would not show.
    QPointer<ModelRegistry> registry = _registry;
    if (!registry) {
        _showToast(QStringLiteral("模型列表未就绪"), true);
        co_return;
    }
    const QString model = _model.trimmed();
    _saving = true;
    _saveProblem.clear();
    emit changed();
    // The result is a reason for refusal; no value means the entry was saved. The key comes from
    // _effectiveKey(), so saving an edited entry with the key field blank keeps its saved key.
    const std::optional<QString> refusal =
        co_await registry->addCloud(_baseUrl.trimmed(), _effectiveKey(), model, model);
    if (!watch.alive())
        co_return;
    // Cleared even when the page is hidden, so a later save isn't blocked; _showToast() does its
    // own check for that.
    _saving = false;
    // The form keeps what was typed; the reason stays under it, as a key store's prompt may have
    // covered the toast.
    _saveProblem = refusal.value_or(QString());
    emit changed();
    if (refusal) {
        _showToast(*refusal, true);
        co_return;
    }
    _showToast(QStringLiteral("已保存为云端模型（同 base+模型 重复保存即更新）"));
}

void TeacherSourceController::editCloud(const QString& id) {
    const std::optional<ModelEntry> entry = _cloud(id);
    if (!entry)
        return;
    _tab = kApiTab;
    _baseUrl = partOf(entry->apiBase);
    _model = partOf(entry->modelName);
    // The saved key isn't copied into the form. _editedId is what lets _effectiveKey() find it,
    // and what switches keyHint() to its other text.
    _key.clear();
    _editedId = entry->id;
    // Entries are matched to a vendor by address, so this must follow the assignment of _baseUrl.
    // An address no preset has shows as the custom entry, the last in the table.
    _vendor = vendorByBaseUrl(_baseUrl).value_or(vendorPresets().last().name);
    emit keyCleared();
    emit changed();
}

QVariant TeacherSourceController::deleteCloudDialog(const QString& id) const {
    const std::optional<ModelEntry> entry = _cloud(id);
    // An id no longer in the registry gives an invalid QVariant, not a map with empty texts.
    if (!entry)
        return {};
    return QVariantMap{{"title", QStringLiteral("删除云端模型")},
                       {"body", QStringLiteral("确认删除「") + entry->name +
                                    QStringLiteral("」？删除后右下角选择器不再出现。")}};
}

void TeacherSourceController::deleteCloud(const QString& id) {
    if (const std::optional<ModelEntry> entry = _cloud(id))
        deleteCloudNow(*entry);
}

// The entry is taken by value: the coroutine keeps its own copy, so the name is still there for
// the toast once the registry has dropped the entry.
QCoro::Task<> TeacherSourceController::deleteCloudNow(ModelEntry entry) {
    const Lifeline::Watch watch = this->watch();
    QPointer<ModelRegistry> registry = _registry;
    if (!registry || !shown())
        co_return;
    co_await registry->removeCloud(entry.id);
    if (!watch.alive())
        co_return;
    // The form may still be editing the deleted entry. Clearing the link makes keyHint() ask for a
    // key again; the typed fields stay.
    if (_editedId == entry.id)
        _editedId.clear();
    _showToast(QStringLiteral("已删除云端模型「") + entry.name + QStringLiteral("」"));
    emit changed();
}

void TeacherSourceController::selectLocal(const QString& id) {
    if (const std::optional<ModelEntry> entry = _local(id))
        selectLocalNow(*entry);
}

QCoro::Task<> TeacherSourceController::selectLocalNow(ModelEntry entry) {
    const Lifeline::Watch watch = this->watch();
    QPointer<ModelRegistry> registry = _registry;
    if (!registry)
        co_return;
    co_await registry->setSelected(entry.id);
    if (watch.alive())
        _showToast(QStringLiteral("已选为当前模型：") + entry.name);
}

QVariant TeacherSourceController::deleteLocalDialog(const QString& id) const {
    const std::optional<ModelEntry> entry = _local(id);
    if (!entry)
        return {};
    return QVariantMap{{"title", QStringLiteral("删除本地权重")},
                       {"body", QStringLiteral("确认删除「") + entry->name +
                                    QStringLiteral("」的权重文件？文件将从磁盘真实移除，需重新下载才能恢复。")}};
}

void TeacherSourceController::deleteLocal(const QString& id) {
    if (const std::optional<ModelEntry> entry = _local(id))
        deleteLocalNow(*entry);
}

// Deletes the weight by the route its folder calls for. No value means success, a text is the
// reason for failure, and an empty text is a failure without a reason, which deleteLocalNow()
// words itself.
QCoro::Task<std::optional<QString>> TeacherSourceController::_removeWeight(ModelEntry entry) {
    const WeightPlace place = weightPlaceOf(partOf(entry.path), _dataFolder);
    switch (place.folder) {
    case WeightPlace::Models: {
        // Weights in this folder are removed by the backend, which is given the name and not the
        // path.
        const Json payload{{"action", "delete_model"}, {"name", u8(place.name)}};
        std::optional<PageReply> reply = co_await send(QStringLiteral("distill"), payload);
        if (!reply)
            co_return QString();
        if (reply->raised())
            co_return *reply->failure;
        if (reply->ok())
            co_return std::nullopt;
        co_return reply->isMap() ? textAt(reply->payload, "error") : QString();
    }
    case WeightPlace::Downloads:
        // The removal reports failure by throwing; the message is turned into the returned reason
        // so that the caller handles both folders alike.
        try {
            co_await offLoop(removeDownloadedWeight, _dataFolder + QStringLiteral("/downloads"), place.name);
        } catch (const std::exception& error) {
            co_return QString::fromUtf8(error.what());
        }
        co_return std::nullopt;
    case WeightPlace::Elsewhere:
        // A file outside the two folders is left on disk, and the user is told why.
        co_return QStringLiteral("只能删除数据目录 models 或 downloads 里的权重文件");
    case WeightPlace::Missing:
        break;
    }
    co_return QString();
}

QCoro::Task<> TeacherSourceController::deleteLocalNow(ModelEntry entry) {
    const Lifeline::Watch watch = this->watch();
    if (!shown())
        co_return;
    const std::optional<QString> error = co_await _removeWeight(entry);
    QPointer<ModelRegistry> registry = _registry;
    if (!watch.alive() || !shown())
        co_return;
    // Refreshed after a failure as well, so the list is read again whatever the outcome was.
    if (registry)
        co_await registry->refresh();
    // The refresh is a second wait, during which the page may have been hidden or the controller
    // destroyed, so the earlier check no longer holds.
    if (!watch.alive() || !shown())
        co_return;
    if (!error)
        _showToast(QStringLiteral("已删除权重「") + entry.name + QStringLiteral("」"));
    else
        _showToast(QStringLiteral("删除失败：") + (error->isEmpty() ? QStringLiteral("权重文件不存在") : *error), true);
}

void TeacherSourceController::_showToast(const QString& text, bool error) {
    // A hidden page drops its messages; they are not kept for when it is shown again.
    if (shown())
        emit toast(text, error);
}

}  // namespace pavlune
