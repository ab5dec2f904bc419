/*
 * Fetches the voices, serves them as two row lists and plays a sample of one on request. load()
 * and preview() set their state and signal it, then start coroutines that await the service and
 * write back only while the sheet lives. rows() works out the selected and previewing marks on
 * each read, so a change of state needs no more than changed(). Saving a choice goes through the
 * persona store, whose own signal is passed on as changed().
 */
#include "ui/voice_sheet/voice_sheet_controller.h"

#include <QVariantMap>

#include "harness/core/error_text.h"
#include "services/persona_store.h"

namespace pavlune {

namespace {

QCoro::Task<QList<EdgeTtsVoice>> fetchFromService() {
    return EdgeTts::fetchVoices();
}

QCoro::Task<QByteArray> synthesizeWithService(QString text, QString voice) {
    return EdgeTts::synthesizeMp3(std::move(text), std::move(voice));
}

}  // namespace

VoiceSheetController::VoiceSheetController(PersonaStore* persona, FetchVoices fetch, Synthesize synthesize,
                                           QObject* parent)
    : QObject(parent),
      _persona(persona),
      _fetch(fetch ? std::move(fetch) : fetchFromService),
      _synthesize(synthesize ? std::move(synthesize) : synthesizeWithService) {
    connect(_persona, &PersonaStore::changed, this, &VoiceSheetController::changed);
    load();
}

VoiceSheetController::~VoiceSheetController() = default;

QVariantList VoiceSheetController::chineseVoices() const {
    return rows(true);
}

QVariantList VoiceSheetController::englishVoices() const {
    return rows(false);
}

QString VoiceSheetController::chosen() const {
    return _persona ? _persona->voiceShortName() : QString();
}

void VoiceSheetController::retry() {
    load();
}

void VoiceSheetController::load() {
    _loading = true;
    _error.clear();
    emit changed();
    // Each load takes the next number: if retry() starts request 2 while 1 is still waiting, the
    // late answer to 1 no longer matches _request and is dropped.
    runLoad(++_request);
}

QCoro::Task<> VoiceSheetController::runLoad(int request) {
    const Lifeline::Watch watch = _lifeline.watch();
    QList<EdgeTtsVoice> voices;
    QString failure;
    try {
        voices = co_await _fetch();
    } catch (...) {
        failure = currentErrorText();
    }
    if (!watch.alive() || request != _request)
        co_return;  // the sheet was closed, or a retry replaced this request
    _loading = false;
    _error = failure;
    // After a failure this list is empty, so voices from an earlier load disappear.
    _voices = voices;
    emit changed();
}

QVariantList VoiceSheetController::rows(bool chinese) const {
    QVariantList rows;
    const QString chosenVoice = chosen();
    for (const EdgeTtsVoice& voice : _voices) {
        // Only zh-CN counts as Chinese; voices of any other locale go to the English rows.
        if ((voice.locale == QLatin1String("zh-CN")) != chinese)
            continue;
        rows << QVariantMap{
            {"shortName", voice.shortName},
            {"displayName", voice.displayName},
            {"subtitle", (voice.isFemale() ? QStringLiteral("女声") : QStringLiteral("男声")) +
                             QStringLiteral(" · ") + voice.shortName},
            {"female", voice.isFemale()},
            {"selected", voice.shortName == chosenVoice},
            {"previewing", voice.shortName == _previewing},
        };
    }
    return rows;
}

void VoiceSheetController::preview(const QString& shortName) {
    // The name doubles as the busy flag, which is why runPreview() needs no request number and
    // clears it after a failure too.
    if (!_previewing.isEmpty())
        return;
    _previewing = shortName;
    emit changed();
    runPreview(shortName);
}

QCoro::Task<> VoiceSheetController::runPreview(QString shortName) {
    const Lifeline::Watch watch = _lifeline.watch();
    QByteArray mp3;
    QString failure;
    try {
        mp3 = co_await _synthesize(QString::fromUtf8(kPreviewSentence), shortName);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!watch.alive())
        co_return;  // the sheet was closed
    // Empty text means success so far: a synthesis error skips playback, and an error from play()
    // is reported the same way.
    if (failure.isEmpty())
        failure = play(mp3);
    _previewing.clear();
    emit changed();
    if (!failure.isEmpty())
        emit previewFailed(QStringLiteral("试听失败：") + failure);
}

QString VoiceSheetController::play(const QByteArray& mp3) {
    try {
        // _player stays null when making it throws, so the next preview tries again; once made, it
        // is reused.
        if (!_player)
            _player = MediaDevices::system().audioPreview();
    } catch (const std::exception&) {
        return currentErrorText();
    }
    _player->play(mp3);
    return {};
}

void VoiceSheetController::select(const QString& shortName) {
    // A name that is not in the loaded list saves nothing.
    for (const EdgeTtsVoice& voice : _voices) {
        if (voice.shortName == shortName && _persona) {
            _persona->setVoice(voice.displayName, voice.shortName);
            return;
        }
    }
}

}  // namespace pavlune
