#include "pavlune_services.h"

#include <QDebug>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>

#include "harness/core/error_text.h"
#include "harness/core/log_categories.h"
#include "harness/core/signal_wait.h"
#include "harness/store/harness_store.h"
#include "pavlune_pages.h"
#include "services/chat/chat_stream_controller.h"
#include "services/chat/pavlune_ai_provider.h"
#include "services/chat/persistent_storage_provider.h"
#include "services/keychain_secret_store.h"
#include "services/model_registry.h"
#include "services/model_state.h"
#include "services/persona_store.h"
#include "services/sandbox/sandbox_runtime.h"
#include "services/sandbox/sandbox_view.h"
#include "services/sandbox/ssh_sandbox.h"
#include "services/task_scheduler.h"
#include "ui/app/app_config.h"
#include "ui/app/rudo_app.h"
#include "ui/customize/saved_look.h"
#include "ui/voice_sheet/voice_sheet_controller.h"

namespace pavlune {

namespace {

PavluneServices::Options overSource(BackendClient::BackendSource source) {
    PavluneServices::Options options;
    options.source = std::move(source);
    return options;
}

}  // namespace

PavluneServices::PavluneServices(QObject* parent) : PavluneServices(Options{}, parent) {}

PavluneServices::PavluneServices(BackendClient::BackendSource source, QObject* parent)
    : PavluneServices(overSource(std::move(source)), parent) {}

PavluneServices::PavluneServices(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)) {
    if (!_options.secrets)
        _options.secrets = std::make_shared<KeychainSecretStore>();
    _port = std::make_unique<BridgeBackendPort>(_options.source);
    _step("port");
    _ai = std::make_unique<PavluneAiProvider>(backend());
    _step("chat provider");
    _storage = _options.conversationsPath.isEmpty()
                   ? std::make_unique<PersistentStorageProvider>()
                   : std::make_unique<PersistentStorageProvider>(_options.conversationsPath);
    // Read beside the rest of start-up, so the chat home lists its first rows as soon as it exists.
    _storage->preload();
    _step("conversation store");
    _chat = std::make_unique<ChatStreamController>(backend());
    _audio = std::make_unique<AudioStreamController>(backend());
    _image = std::make_unique<ImageController>();
    _step("stream controllers");
    _modelState = std::make_unique<ModelState>();
    _step("model state");
    _sandbox = std::make_unique<SandboxView>();
    _step("sandbox view");
    registerPavlunePages(*_pages, *this);
    QTimer::singleShot(0, this, [this] {
        if (!_inWindowDocument)
            begin();
    });
}

void PavluneServices::classBegin() {
    _inWindowDocument = true;
}

// Without a first frame (a window that is never exposed) start-up still runs, a little later.
void PavluneServices::componentComplete() {
    constexpr int kWithoutFrameMs = 2000;
    QObject* ancestor = parent();
    while (ancestor && !qobject_cast<QQuickWindow*>(ancestor))
        ancestor = ancestor->parent();
    if (auto* window = qobject_cast<QQuickWindow*>(ancestor)) {
        connect(window, &QQuickWindow::frameSwapped, this, &PavluneServices::begin,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        // The update check belongs to a shown window only.
        connect(window, &QQuickWindow::frameSwapped, _updateGate.get(), &UpdateGate::start,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(kWithoutFrameMs, this, &PavluneServices::begin);
    } else {
        QTimer::singleShot(0, this, &PavluneServices::begin);
    }
}

SshSandbox& PavluneServices::sshSandbox() { return _options.ssh ? *_options.ssh : SshSandbox::instance(); }

QObject* PavluneServices::createVoiceSheet() {
    if (!_persona)
        return nullptr;
    auto* sheet = new VoiceSheetController(_persona.get());
    QQmlEngine::setObjectOwnership(sheet, QQmlEngine::JavaScriptOwnership);
    return sheet;
}

void PavluneServices::begin() {
    if (_begun)
        return;
    _begun = true;
    _init();
    // Told once start-up has sent its first requests, so what is made on hearing it overlaps with
    // their replies.
    emit begunChanged();
}

PavluneServices::~PavluneServices() {
    // Ended first: what is disposed below can resume start-up's waits.
    _lifeline.end();
    _app.reset();  // the chat home goes first: it cancels its turn through the chat provider
    _chat->dispose();
    _step("dispose chat stream");
    _audio->dispose();
    _step("dispose audio stream");
    _image->dispose();
    _step("dispose image");
    _step("dispose model state");
    _step("dispose sandbox view");
    if (_sandboxRuntime) {
        _sandboxRuntime.reset();
        _step("dispose sandbox runtime");
    }
    if (_scheduler) {
        _scheduler->dispose();
        _step("dispose scheduler");
    }
    if (_persona) {
        _persona->dispose();
        _step("dispose persona store");
    }
    _ai->dispose();
    _step("dispose chat provider");
    // Not awaited: disconnecting the in-process bridge finishes synchronously.
    _port->stop();
    _step("stop port");
}

void PavluneServices::_step(const QString& name) {
    qCInfo(lcStartup).noquote() << name;
    if (_options.onStep)
        _options.onStep(name);
}

// The window leaves the progress ring once start-up is done (the backend answered, or could not be
// started) and the model registry exists; the ring then stops, so an idle window takes no processor
// time.
bool PavluneServices::ready() const {
    return _ready && _registry;
}

QCoro::Task<> PavluneServices::started() {
    if (!_initDone)
        co_await signalWithin(this, &PavluneServices::initFinished);
}

QCoro::Task<> PavluneServices::_init() {
    const Lifeline::Watch watch = _lifeline.watch();
    auto persona = co_await PersonaStore::load(_options.secrets);
    if (!watch.alive())
        co_return;
    _persona = std::move(persona);
    _sandboxRuntime = std::make_unique<SandboxRuntime>(backend(), *_persona, sshSandbox());
    _ai->setPersonaStore(_persona.get());
    _step("persona store");
    const HarnessStore& store = _options.store ? *_options.store : HarnessStore::instance();
    // The shell shows the look saved in the customization from its first frame on.
    if (!_options.store)
        applySavedLook(HarnessStore::instance());
    auto registry = co_await ModelRegistry::load(store, _options.secrets);
    if (!watch.alive())
        co_return;
    _registry = std::move(registry);
    _ai->setModelRegistry(_registry.get());
    _step("model registry");

    bool chatInitialised = false;
    try {
        co_await _port->start();
        if (!watch.alive())
            co_return;
        _step("port started");
        _chat->init();
        chatInitialised = true;
        _audio->init();
        co_await _modelState->load(backend());
        if (!watch.alive())
            co_return;
        co_await _sandbox->load(&backend());
    } catch (...) {
        // A backend that cannot start leaves the interface running; every bridge call then fails
        // with BackendNotConnected.
        qCWarning(lcStartup).noquote() << "PVA_BACKEND_START_FAIL:" << currentErrorTypeName()
                                       << currentErrorText();
    }
    if (!watch.alive())
        co_return;
    if (!chatInitialised)
        _chat->init();
    _step("chat stream initialised");
    // The runtime answers with the last choice it knows until the backend's policy arrives.
    _sandboxRuntime->probe();
    _step("sandbox probe");

    _scheduler = std::make_unique<TaskScheduler>(&backend(), *_persona);
    _scheduler->start();
    _step("scheduler");

    _app = std::make_unique<RudoApp>(buildPavluneConfig(*_ai, *_storage, _options.secrets), *_persona,
                                     _options.secrets);
    _ready = true;
    _initDone = true;
    _step("ready");
    emit readyChanged();
    emit initFinished();
}

}  // namespace pavlune
