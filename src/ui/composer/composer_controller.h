#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantList>
#include <memory>
#include <optional>

#include "harness/net/gateway_discovery.h"
#include "ui/composer/attachments.h"
#include "services/model_registry.h"
#include "services/persona_store.h"

namespace pavlune {

class AudioTranscribeService;

// One entry of the model selector.
struct ModelOption {
    QString id;
    QString label;
    QString subtitle;
    QString icon;
    QString groupKey;  // the string-table key of its group header
    QVariantMap toVariant() const;
};

// The state of one composer, the input card of the chat home: the typed text, the picked files, the
// deep-think and smart-search switches (kept in the preferences), the model chip, and the notice line
// of a recording being turned into text. A send hands one text and the two switches to `sent`.
class ComposerController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pavlune::PersonaStore* settings READ settings WRITE setSettings NOTIFY modelChanged)
    Q_PROPERTY(pavlune::ModelRegistry* registry READ registry WRITE setRegistry NOTIFY modelChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY changed)
    Q_PROPERTY(QVariantList attachments READ attachmentsVariant NOTIFY changed)
    Q_PROPERTY(bool deepThink READ deepThink NOTIFY changed)
    Q_PROPERTY(bool smartSearch READ smartSearch NOTIFY changed)
    Q_PROPERTY(bool modelIsEngine READ modelIsEngine NOTIFY modelChanged)
    Q_PROPERTY(QString modelName READ modelName NOTIFY modelChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY changed)
    Q_PROPERTY(bool noticeIsFailure READ noticeIsFailure NOTIFY changed)
    Q_PROPERTY(bool transcribing READ transcribing NOTIFY changed)
    Q_PROPERTY(QStringList audioExtensions READ audioExtensions CONSTANT)
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)
    Q_PROPERTY(QUrl documentsFolder READ documentsFolder CONSTANT)
public:
    static constexpr const char* kDeepThinkSetting = "pva.deepThink";
    static constexpr const char* kSmartSearchSetting = "pva.smartSearch";
    static constexpr qsizetype kModelLabelUnits = 8;

    explicit ComposerController(QObject* parent = nullptr);
    ComposerController(PersonaStore* settings, ModelRegistry* registry, QObject* parent = nullptr);
    ~ComposerController() override;

    PersonaStore* settings() const { return _settings; }
    void setSettings(PersonaStore* settings);
    ModelRegistry* registry() const { return _registry; }
    void setRegistry(ModelRegistry* registry);

    const QString& text() const { return _text; }
    // What the user typed; `textChanged` only when it differs.
    void setText(const QString& text);
    bool hasText() const { return !_text.trimmed().isEmpty(); }
    bool canSend() const { return hasText() || !_attachments.isEmpty(); }
    const QList<PickedAttachment>& attachments() const { return _attachments; }
    bool deepThink() const { return _deepThink; }
    bool smartSearch() const { return _smartSearch; }
    bool modelIsEngine() const;
    // The selected model's name, cut to 8 units and "…".
    QString modelName() const;
    const QString& notice() const { return _notice; }
    bool noticeIsFailure() const { return _notice.startsWith(QStringLiteral("转写失败")); }
    bool transcribing() const { return _transcribing; }
    static QStringList audioExtensions() { return attachments::audioExtensions(); }
    // Where the photo picker opens.
    static QUrl picturesFolder();
    static QUrl documentsFolder();
    // A picture of the first camera, attached once it is saved; without a camera `problem` says so.
    QCoro::Task<> pictureFromCamera();
    Q_INVOKABLE void takePicture();

    // Sends the trimmed text with the files, clears both and answers true; nothing to send: false.
    Q_INVOKABLE bool send();
    Q_INVOKABLE void toggleDeepThink();
    Q_INVOKABLE void toggleSmartSearch();
    // A file of the general file picker (no media type).
    Q_INVOKABLE void addFile(const QUrl& file);
    // A picture of the gallery or the camera; its media type from its content and name.
    Q_INVOKABLE void addPicture(const QUrl& file);
    void addAttachment(PickedAttachment attachment);
    Q_INVOKABLE void removeAttachment(int index);
    Q_INVOKABLE void clearNotice();
    // A recording file: its text goes into the field; it is not attached.
    Q_INVOKABLE void transcribeRecording(const QUrl& file);
    QCoro::Task<> transcribe(QString path);
    // The user's answer to `gatewayQuestion` about `address`: yes makes it the gateway and transcribes
    // the waiting recording; no sends nothing. An answer about another address than the one waiting
    // changes nothing.
    Q_INVOKABLE void answerGateway(const QString& address, bool confirmed);
    QCoro::Task<> settleGateway(QString address, bool confirmed);
    // The address waiting for the user's answer, "" when none is.
    QString gatewayInQuestion() const { return _candidate ? _candidate->address : QString(); }
    AudioTranscribeService& transcriber() { return *_asr; }

    // The selector's entries after a refresh of the registry, in registry order.
    QCoro::Task<QList<ModelOption>> modelOptions();
    QCoro::Task<> selectModel(QString id);
    // For the screen: `modelOptionsReady` follows.
    Q_INVOKABLE void openModelSelector();
    Q_INVOKABLE void chooseModel(const QString& id);

signals:
    void textChanged();
    // The text was set here (cleared after a send, a transcript added): the field takes it over.
    void textReplaced();
    void changed();
    void modelChanged();
    void sent(const QString& text, bool deepThink, bool smartSearch);
    void modelOptionsReady(const QVariantList& options, const QString& selectedId);
    // Something the user asked for cannot be done: a short failure for the snack bar.
    void problem(const QString& text);
    // A gateway was found on the local network: the screen asks the user and hands the answer, with
    // `address`, to `answerGateway`.
    void gatewayQuestion(const QString& title, const QString& body, const QString& action, const QString& address);

private:
    void _replaceText(const QString& text);
    void _saveSwitches() const;
    void _askAboutGateway(const QString& path, const DiscoveredGateway& candidate);
    QVariantList attachmentsVariant() const;

    QPointer<PersonaStore> _settings;
    QPointer<ModelRegistry> _registry;
    std::unique_ptr<AudioTranscribeService> _asr;
    QString _text;
    QList<PickedAttachment> _attachments;
    bool _deepThink = false;
    bool _smartSearch = false;
    bool _transcribing = false;
    QString _notice;
    // The discovered gateway the user is being asked about and the recording that waits for it.
    std::optional<DiscoveredGateway> _candidate;
    QString _candidatePath;
};

}  // namespace pavlune
