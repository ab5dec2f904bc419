#pragma once

#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QQmlParserStatus>
#include <functional>
#include <memory>

#include "harness/core/async.h"
#include "ui/app/rudo_app.h"
#include "services/model_registry.h"
#include "services/persona_store.h"
#include "services/backend_port.h"
#include "ui/page_host/page_registry.h"
#include "ui/update_gate/update_gate.h"

namespace pavlune {

class AudioStreamController;
class ChatStreamController;
class HarnessStore;
class ImageController;
class ModelState;
class PavluneAiProvider;
class PersistentStorageProvider;
class SandboxRuntime;
class SandboxView;
class SecretStore;
class SshSandbox;
class TaskScheduler;

// The start-up root: creates the bridge and the client-side services, starts the backend through
// the bridge, loads the stores, starts the task scheduler and then builds the chat shell. Until then
// the window shows the start-up progress ring. It owns everything it creates and disposes it in a
// fixed order.
//
// The backend reads the data folder as it starts, so start-up runs from the event loop once the
// window has shown its first frame (at once when the root stands in no window): the user sees the
// window however large the folder has grown.
class PavluneServices : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    // Start-up has begun: after the window's first frame, or at once outside a window.
    Q_PROPERTY(bool begun READ begun NOTIFY begunChanged)
    Q_PROPERTY(pavlune::RudoApp* app READ app NOTIFY readyChanged)
    Q_PROPERTY(pavlune::PersonaStore* settings READ personaStore NOTIFY readyChanged)
    Q_PROPERTY(pavlune::ModelRegistry* models READ modelRegistry NOTIFY readyChanged)
    // Offers a newer release once per process, 3 s after the window first shows.
    Q_PROPERTY(pavlune::UpdateGate* updateGate READ updateGate CONSTANT)
    // The pages the drawer opens, each with the controller its view is handed.
    Q_PROPERTY(pavlune::PageRegistry* pages READ pages CONSTANT)
public:
    // What a root is built over; the defaults are the process's own.
    struct Options {
        BackendClient::BackendSource source;         // the process backend
        std::shared_ptr<SecretStore> secrets;        // the operating system's key store
        const HarnessStore* store = nullptr;         // the process data folder
        QString conversationsPath;                   // the documents folder's conversations file
        SshSandbox* ssh = nullptr;                   // the process's SSH sandbox
        std::function<void(const QString&)> onStep;  // hears each creation and disposal step
    };

    explicit PavluneServices(QObject* parent = nullptr);
    PavluneServices(Options options, QObject* parent);
    // A root over another backend source (tests).
    PavluneServices(BackendClient::BackendSource source, QObject* parent);
    ~PavluneServices() override;

    // Ready once start-up has run to its end and the model registry is loaded.
    bool ready() const;
    bool begun() const { return _begun; }
    BridgeBackendPort& port() { return *_port; }
    BackendClient& backend() { return _port->client(); }
    PavluneAiProvider& ai() { return *_ai; }
    PersistentStorageProvider& storage() { return *_storage; }
    ChatStreamController& chatStream() { return *_chat; }
    AudioStreamController& audioStream() { return *_audio; }
    ModelState& modelState() { return *_modelState; }
    SandboxView& sandboxView() { return *_sandbox; }
    SandboxRuntime* sandboxRuntime() { return _sandboxRuntime.get(); }
    // The SSH sandbox the services were given, or the process's.
    SshSandbox& sshSandbox();
    PersonaStore* personaStore() { return _persona.get(); }
    // The key store the services were given, or the operating system's.
    std::shared_ptr<SecretStore> secrets() const { return _options.secrets; }
    UpdateGate* updateGate() { return _updateGate.get(); }
    PageRegistry* pages() { return _pages.get(); }
    // A new voice sheet over the persona store, owned by the caller (the sheet's view in QML);
    // null before the store is loaded.
    Q_INVOKABLE QObject* createVoiceSheet();
    ModelRegistry* modelRegistry() { return _registry.get(); }
    TaskScheduler* scheduler() { return _scheduler.get(); }
    RudoApp* app() { return _app.get(); }

    // Resolves once start-up has run to its end, whatever failed on the way.
    QCoro::Task<> started();

    void classBegin() override;
    void componentComplete() override;

signals:
    void readyChanged();
    void begunChanged();
    void initFinished();

private:
    void begin();
    QCoro::Task<> _init();
    void _step(const QString& name);

    Options _options;
    std::unique_ptr<BridgeBackendPort> _port;
    std::unique_ptr<PavluneAiProvider> _ai;
    std::unique_ptr<PersistentStorageProvider> _storage;
    std::unique_ptr<ChatStreamController> _chat;
    std::unique_ptr<AudioStreamController> _audio;
    std::unique_ptr<ImageController> _image;
    std::unique_ptr<ModelState> _modelState;
    std::unique_ptr<SandboxView> _sandbox;
    std::unique_ptr<PersonaStore> _persona;
    std::unique_ptr<SandboxRuntime> _sandboxRuntime;
    std::unique_ptr<ModelRegistry> _registry;
    std::unique_ptr<TaskScheduler> _scheduler;
    std::unique_ptr<RudoApp> _app;
    std::unique_ptr<UpdateGate> _updateGate = std::make_unique<UpdateGate>();
    std::unique_ptr<PageRegistry> _pages = std::make_unique<PageRegistry>();
    bool _inWindowDocument = false;
    bool _begun = false;
    bool _initDone = false;
    bool _ready = false;
    Lifeline _lifeline;
};

}  // namespace pavlune
