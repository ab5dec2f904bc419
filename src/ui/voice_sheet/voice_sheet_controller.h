#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

#include "harness/core/async.h"
#include "services/edge_tts.h"
#include "services/media/media_devices.h"

namespace pavlune {

class PersonaStore;

// The voice sheet's state: the online Chinese and English read-aloud voices, a preview sentence in
// any of them (one at a time, played from memory), and the chosen voice, saved into the settings
// record when a row is tapped. The list request starts with the sheet and again on each retry.
class VoiceSheetController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by PavluneServices.createVoiceSheet()")
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    // The failed list request's text; empty unless the error view shows.
    Q_PROPERTY(QString error READ error NOTIFY changed)
    // Rows: {"shortName", "displayName", "subtitle", "female", "selected", "previewing"}.
    Q_PROPERTY(QVariantList chineseVoices READ chineseVoices NOTIFY changed)
    Q_PROPERTY(QVariantList englishVoices READ englishVoices NOTIFY changed)
    Q_PROPERTY(QString previewing READ previewing NOTIFY changed)
    Q_PROPERTY(QString chosen READ chosen NOTIFY changed)
public:
    using FetchVoices = std::function<QCoro::Task<QList<EdgeTtsVoice>>()>;
    using Synthesize = std::function<QCoro::Task<QByteArray>(QString text, QString voice)>;

    static constexpr const char* kPreviewSentence = "PVA，让每个人拥有自己的模型";

    // `fetch` and `synthesize` default to EdgeTts over the preferences. `persona` must outlive this.
    VoiceSheetController(PersonaStore* persona, FetchVoices fetch = {}, Synthesize synthesize = {},
                         QObject* parent = nullptr);
    ~VoiceSheetController() override;

    bool loading() const { return _loading; }
    QString error() const { return _error; }
    QVariantList chineseVoices() const;
    QVariantList englishVoices() const;
    QString previewing() const { return _previewing; }
    QString chosen() const;
    // The player of the previews; null until the first one plays.
    const AudioPreview* player() const { return _player.get(); }

    // "重试": a new list request.
    Q_INVOKABLE void retry();
    // Synthesizes the preview sentence in the voice and plays it; nothing while a preview is
    // being synthesized.
    Q_INVOKABLE void preview(const QString& shortName);
    // Saves the voice as the chosen one.
    Q_INVOKABLE void select(const QString& shortName);

signals:
    void changed();
    // "试听失败：" and the reason, for a 3 s notice.
    void previewFailed(const QString& message);

private:
    void load();
    QCoro::Task<> runLoad(int request);
    QVariantList rows(bool chinese) const;
    QCoro::Task<> runPreview(QString shortName);
    // Plays `mp3`; the reason when the player cannot be made.
    QString play(const QByteArray& mp3);

    QPointer<PersonaStore> _persona;  // the root may dispose it while a QML sheet still exists
    FetchVoices _fetch;
    Synthesize _synthesize;
    QList<EdgeTtsVoice> _voices;
    bool _loading = false;
    QString _error;
    QString _previewing;
    int _request = 0;
    std::unique_ptr<AudioPreview> _player;  // made by the first preview: it loads Qt Multimedia
    Lifeline _lifeline;
};

}  // namespace pavlune
