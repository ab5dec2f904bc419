/*
 * Holds what one composer shows and turns user actions into signals. Typed text, files and
 * transcripts gather in _text and _attachments until send() composes them into one message, clears
 * them and emits `sent`. Slow work (camera, transcription, model registry) runs in coroutines on
 * the event loop, so the state may change, or the controller be destroyed, during a wait; code
 * that touches members after one checks a QPointer first. A transcription that meets an
 * unconfirmed gateway stops, keeps its path in _candidatePath and starts over from settleGateway()
 * once the user agrees.
 */
#include "ui/composer/composer_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QMimeDatabase>
#include <QSettings>
#include <utility>

#include "harness/core/error_text.h"
#include "services/audio_transcribe_service.h"
#include "services/media/media_devices.h"
#include "services/model_registry.h"
#include "services/persona_store.h"

namespace pavlune {

QVariantMap ModelOption::toVariant() const {
    return {{"id", id}, {"label", label}, {"subtitle", subtitle}, {"icon", icon}, {"groupKey", groupKey}};
}

ComposerController::ComposerController(QObject* parent)
    : QObject(parent), _asr(std::make_unique<AudioTranscribeService>()) {
    // A switch that was never saved reads as off.
    const QSettings preferences;
    _deepThink = preferences.value(QString::fromLatin1(kDeepThinkSetting), false).toBool();
    _smartSearch = preferences.value(QString::fromLatin1(kSmartSearchSetting), false).toBool();
}

ComposerController::ComposerController(PersonaStore* settings, ModelRegistry* registry, QObject* parent)
    : ComposerController(parent) {
    setSettings(settings);
    setRegistry(registry);
}

void ComposerController::setSettings(PersonaStore* settings) {
    if (_settings == settings)
        return;
    if (_settings)
        disconnect(_settings, nullptr, this, nullptr);
    _settings = settings;
    if (_settings)
        connect(_settings, &PersonaStore::changed, this, &ComposerController::modelChanged);
    emit modelChanged();
}

void ComposerController::setRegistry(ModelRegistry* registry) {
    if (_registry == registry)
        return;
    if (_registry)
        disconnect(_registry, nullptr, this, nullptr);
    _registry = registry;
    if (_registry)
        connect(_registry, &ModelRegistry::changed, this, &ComposerController::modelChanged);
    emit modelChanged();
}

// Defined here because the header only declares AudioTranscribeService, and destroying the
// unique_ptr needs the complete type.
ComposerController::~ComposerController() {
    _asr->dispose();
}

QUrl ComposerController::picturesFolder() {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

QUrl ComposerController::documentsFolder() {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

// Camera pictures are kept in the application's cache folder, which the cache cleaner may empty.
QCoro::Task<> ComposerController::pictureFromCamera() {
    MediaDevices* media = nullptr;
    // Getting the devices can throw. The error is turned into a `problem` here because
    // takePicture() drops the task, and nobody would receive the exception.
    try {
        media = &MediaDevices::system();
    } catch (const std::exception&) {
        emit problem(currentErrorText());
        co_return;
    }
    if (!media->hasCamera()) {
        emit problem(QStringLiteral("没有找到摄像头，无法拍照"));
        co_return;
    }
    // The screen may close while the camera works, so `self` is tested before addPicture(). A
    // picture that was not saved ends quietly, with nothing attached.
    const QPointer<ComposerController> self(this);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/camera");
    QDir().mkpath(folder);
    // The time goes down to milliseconds, so two pictures taken within one second get different
    // names.
    const QString path = folder + QStringLiteral("/IMG_") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmsszzz")) +
                         QStringLiteral(".jpg");
    const std::optional<QString> saved = co_await media->takeCameraPicture(path);
    if (self && saved)
        addPicture(QUrl::fromLocalFile(*saved));
}

void ComposerController::takePicture() {
    // The coroutine starts at once and goes on after its task object is dropped.
    pictureFromCamera();
}

void ComposerController::setText(const QString& text) {
    if (text == _text)
        return;
    // `changed` also announces the file list and the switches, so typing emits it just when
    // canSend() flips: from "" to "h" it does, from "h" to "hi" only `textChanged` is emitted.
    const bool could = canSend();
    _text = text;
    emit textChanged();
    if (could != canSend())
        emit changed();
}

void ComposerController::_replaceText(const QString& text) {
    setText(text);
    // Emitted even when the text stayed the same, as after sending files with an empty field.
    emit textReplaced();
}

bool ComposerController::modelIsEngine() const {
    // Without a registry the built-in engine is assumed, while modelName() is empty.
    if (!_registry)
        return true;
    const ModelEntry selected = _registry->selected();
    return selected.builtin && selected.kind == ModelKind::local;
}

QString ComposerController::modelName() const {
    const QString name = _registry ? _registry->selected().name : QString();
    // A name of 8 units stays whole; one of 9 becomes its first 8 and "…".
    return name.size() <= kModelLabelUnits ? name : name.left(kModelLabelUnits) + QStringLiteral("…");
}

bool ComposerController::send() {
    const QString text = _text.trimmed();
    if (text.isEmpty() && _attachments.isEmpty())
        return false;
    // Composed before anything is cleared, since it reads the files from _attachments.
    const QString message = attachments::composePayload(text, _attachments);
    _replaceText(QString());
    // While files are still listed, canSend() stays true after the text is cleared; the signal
    // here announces that it turned false.
    if (!_attachments.isEmpty()) {
        _attachments.clear();
        emit changed();
    }
    // Emitted last, so a slot that looks back at the composer finds it empty, and one that sets a
    // new text does not lose it.
    emit sent(message, _deepThink, _smartSearch);
    return true;
}

// Preferences that cannot be written are ignored: the switches keep their values here.
void ComposerController::_saveSwitches() const {
    QSettings preferences;
    preferences.setValue(QString::fromLatin1(kDeepThinkSetting), _deepThink);
    preferences.setValue(QString::fromLatin1(kSmartSearchSetting), _smartSearch);
}

void ComposerController::toggleDeepThink() {
    _deepThink = !_deepThink;
    emit changed();
    _saveSwitches();
}

void ComposerController::toggleSmartSearch() {
    _smartSearch = !_smartSearch;
    emit changed();
    _saveSwitches();
}

void ComposerController::addAttachment(PickedAttachment attachment) {
    _attachments.append(std::move(attachment));
    emit changed();
}

void ComposerController::addFile(const QUrl& file) {
    const QFileInfo info(file.toLocalFile());
    // Folders, missing files and URLs that are not local (their local path is empty) are passed
    // over without a message.
    if (!info.isFile())
        return;
    addAttachment({info.absoluteFilePath(), info.fileName(), std::nullopt, info.size()});
}

void ComposerController::addPicture(const QUrl& file) {
    const QFileInfo info(file.toLocalFile());
    if (!info.isFile())
        return;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    std::optional<QString> mime;
    // The default type, "application/octet-stream", means the content was not recognised. The type
    // is then left absent, and isImage() judges by the extension.
    if (type.isValid() && !type.isDefault())
        mime = type.name();
    addAttachment({info.absoluteFilePath(), info.fileName(), mime, info.size()});
}

void ComposerController::removeAttachment(int index) {
    if (index < 0 || index >= _attachments.size())
        return;
    _attachments.removeAt(index);
    emit changed();
}

void ComposerController::clearNotice() {
    _notice.clear();
    emit changed();
}

void ComposerController::transcribeRecording(const QUrl& file) {
    transcribe(file.toLocalFile());
}

// `path` is taken by value because the coroutine uses it after the wait, when a caller's string
// may be gone. The outcome is gathered in locals, so no member is touched between the wait and the
// check of `self`.
QCoro::Task<> ComposerController::transcribe(QString path) {
    const QPointer<ComposerController> self(this);
    _transcribing = true;
    _notice = QStringLiteral("正在转写「") + QFileInfo(path).fileName() + QStringLiteral("」…");
    emit changed();
    QString failure;
    QString transcript;
    std::optional<DiscoveredGateway> candidate;
    try {
        const TranscriptionResult result = co_await _asr->transcribeFile(path);
        // A recording without speech may give an empty text; it still counts as a success below.
        transcript = result.text;
    } catch (const GatewayConfirmationNeeded& question) {
        candidate = question.candidate();
    } catch (const TranscriptionException& error) {
        failure = error.message();
    } catch (...) {
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    _transcribing = false;
    if (candidate) {
        _askAboutGateway(path, *candidate);
        co_return;
    }
    if (!failure.isEmpty()) {
        // noticeIsFailure() recognises a failure by this opening, so the two wordings must change
        // together.
        _notice = QStringLiteral("转写失败：") + failure;
        emit changed();
        co_return;
    }
    // Read after the wait, so what the user typed meanwhile is kept: "a" in the field and the
    // transcript "b" give "a", a line break and "b".
    const QString current = _text.trimmed();
    _replaceText(current.isEmpty() ? transcript : current + QLatin1Char('\n') + transcript);
    _notice = QStringLiteral("已从录音提取文字，可编辑后发送。");
    emit changed();
}

// A gateway found on the network is anyone's answer: the recording waits until the user said it is
// theirs.
void ComposerController::_askAboutGateway(const QString& path, const DiscoveredGateway& candidate) {
    // Stored before the signal below, because a slot may answer at once and settleGateway()
    // compares its answer with _candidate.
    _candidate = candidate;
    _candidatePath = path;
    _notice = QStringLiteral("等待确认局域网中发现的网关…");
    emit changed();
    const QString name = candidate.name.isEmpty() ? QString() : QStringLiteral("「%1」").arg(candidate.name);
    // The two-argument arg() fills both places in one pass, so a "%2" inside a gateway's announced
    // name stays as it is and does not take up the address.
    emit gatewayQuestion(QStringLiteral("使用局域网中发现的网关？"),
                         QStringLiteral("在局域网中发现网关%1（%2）。确认后录音将发送到这个地址转写，"
                                        "它也会保存为网关地址。请只在确认这是你自己的网关时使用。")
                             .arg(name, candidate.address),
                         QStringLiteral("使用并转写"), candidate.address);
}

void ComposerController::answerGateway(const QString& address, bool confirmed) {
    settleGateway(address, confirmed);
}

QCoro::Task<> ComposerController::settleGateway(QString address, bool confirmed) {
    // A yes counts just for the address the user was shown. A second answer to the same question
    // finds no candidate and ends here too.
    if (!_candidate || _candidate->address != address)
        co_return;
    // Both are taken out before the recording is tried again, because transcribe() may raise a new
    // question and store its own candidate.
    const DiscoveredGateway candidate = *std::exchange(_candidate, std::nullopt);
    const QString path = std::exchange(_candidatePath, QString());
    if (!confirmed) {
        _notice = QStringLiteral("转写失败：未确认局域网中发现的网关，录音没有发送。可在「更多通信」中填写网关地址。");
        emit changed();
        co_return;
    }
    AudioTranscribeService::confirmGateway(candidate);
    co_await transcribe(path);
}

QCoro::Task<QList<ModelOption>> ComposerController::modelOptions() {
    // The coroutine keeps its own guarded pointer and uses no member after the wait, so it can
    // finish without the controller. A registry destroyed meanwhile gives an empty list.
    const QPointer<ModelRegistry> registry = _registry;
    if (!registry)
        co_return QList<ModelOption>();
    co_await registry->refresh();
    QList<ModelOption> options;
    if (!registry)
        co_return options;
    for (const ModelEntry& entry : registry->entries()) {
        ModelOption option{entry.id, entry.displayName(), entry.subtitle(), QString(), QString()};
        // Tested before the kind, so a built-in entry is in the built-in group whatever its kind.
        if (entry.builtin) {
            option.icon = QStringLiteral("bolt");
            option.groupKey = QStringLiteral("home.modelGroupBuiltin");
        } else if (entry.kind == ModelKind::cloud) {
            option.icon = QStringLiteral("cloud");
            option.groupKey = QStringLiteral("home.modelGroupCloud");
        } else {
            option.icon = QStringLiteral("storage");
            option.groupKey = QStringLiteral("home.modelGroupLocal");
        }
        options.append(option);
    }
    co_return options;
}

QCoro::Task<> ComposerController::selectModel(QString id) {
    const QPointer<ComposerController> self(this);
    if (!_registry)
        co_return;
    // The choice is stored in the settings after the registry has taken it; if setSelected()
    // throws, the stored id stays as it was.
    co_await _registry->setSelected(id);
    if (self && _settings)
        _settings->setSelectedModelId(id);
}

void ComposerController::openModelSelector() {
    // With `this` as the context, the callback is not run once the controller is gone. The
    // selected id is read there, after the refresh, to match the list.
    QCoro::connect(modelOptions(), this, [this](const QList<ModelOption>& options) {
        QVariantList list;
        for (const ModelOption& option : options)
            list.append(option.toVariant());
        emit modelOptionsReady(list, _registry ? _registry->selectedId() : QString());
    });
}

void ComposerController::chooseModel(const QString& id) {
    selectModel(id);
}

QVariantList ComposerController::attachmentsVariant() const {
    QVariantList list;
    for (const PickedAttachment& attachment : _attachments) {
        // The entries keep the order of _attachments, so a position in this list is the index
        // removeAttachment() expects.
        list.append(QVariantMap{{"name", attachment.name},
                                {"path", attachment.path},
                                {"url", QUrl::fromLocalFile(attachment.path)},
                                {"isImage", attachments::isImage(attachment)}});
    }
    return list;
}

}  // namespace pavlune
