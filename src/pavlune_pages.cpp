/*
 * Fills the page registry: an entry has a name, the URL of a QML view and a factory for its
 * controller. PavluneServices calls registerPavlunePages from its constructor, before _init has
 * loaded the persona store, the model registry and the sandbox runtime. The factories therefore
 * fetch these from services when they run, and those that cannot do without one return null.
 * Requests to the backend go through requestThrough over the shared client, while the creator,
 * video studio and account pages also reach the in-process backend itself.
 */
#include "pavlune_pages.h"

#include <QStandardPaths>

#include "harness/models/model_catalog.h"
#include "harness/store/harness_store.h"
#include "harness/store/data_folder.h"
#include "pavlune_services.h"
#include "ui/graph/graph_page_controller.h"
#include "harness/backend/embedded_backend.h"
#include "ui/creator/creator_page_controller.h"
#include "ui/group_chat/group_chat_controller.h"
#include "ui/page_host/page_registry.h"
#include "ui/app_market/app_market_controller.h"
#include "ui/customize/customize_page_controller.h"
#include "ui/customize/saved_look.h"
#include "ui/experience/experience_page_controller.h"
#include "ui/video_studio/video_studio_controller.h"
#include "ui/model_store/store_page_controller.h"
#include "ui/model3d/model3d_page_controller.h"
#include "ui/knowledge/knowledge_page_controller.h"
#include "ui/models/models_page_controller.h"
#include "services/agents_store.h"
#include "services/announcements.h"
#include "services/sandbox/sandbox_runtime.h"
#include "services/works_registry.h"
#include "services/sandbox/ssh_sandbox.h"
#include "ui/persona/persona_page_controller.h"
#include "ui/profile/agents_page_controller.h"
#include "ui/profile/messages_page_controller.h"
#include "ui/profile/profile_page_controller.h"
#include "ui/sandbox/sandbox_terminal_controller.h"
#include "ui/settings/settings_page_controller.h"
#include "ui/workspace/workspace_page_controller.h"
#include "ui/traces/traces_page_controller.h"
#include "ui/training/training_page_controller.h"
#include "ui/works/works_page_controller.h"
#include "ui/snapshot/snapshot_page_controller.h"
#include "ui/team/team_page_controller.h"
#include "ui/workflow/workflow_page_controller.h"
#include "ui/channels/channels_page_controller.h"
#include "ui/account_ops/account_ops_page_controller.h"

namespace pavlune {

namespace {

// Each visit of the creator page takes a runtime of its own from the in-process backend.
QCoro::Task<std::shared_ptr<CreatorRuntime>> creatorRuntimeOf(BackendClient* client) {
    // Looked up when the task runs, so the creator page can be opened before there is a backend.
    // The throw happens inside the coroutine, so the caller meets it as an exception on co_await
    // and not as a null runtime.
    EmbeddedBackend* backend = client->backend();
    if (!backend)
        throw BackendNotConnected();
    co_return co_await backend->createCreatorRuntime();
}

// The data folder's store; null when it cannot be made (the page then says so).
HarnessStore* processStore() {
    try {
        return &HarnessStore::instance();
    } catch (const std::exception&) {
        // Covers exceptions derived from std::exception; anything else passes on to the page's
        // factory.
        return nullptr;
    }
}

// One command of a video job in the backend's sandbox shell, under the shell runner's own time
// limit: through the bridge a job would be given up at the bridge's shorter limit while it still
// ran and wrote its output.
QCoro::Task<Json> runInSandbox(QPointer<EmbeddedBackend> backend, QString command, QString cwd) {
    // The QPointer turns null once the backend object is destroyed, so a command started after
    // that throws instead of calling into a dead object. The parameters are taken by value because
    // the coroutine keeps them in its frame across the wait, where a reference to the caller's
    // string could dangle.
    if (!backend)
        throw BackendNotConnected();
    co_return co_await backend->_shellExec(command, cwd);
}

}  // namespace

// Runs while PavluneServices is still being constructed, so the body itself must not ask services
// for anything: it just captures the reference for the factories. A store fetched out here instead
// of inside a factory would be captured as null and stay so for the whole run.
void registerPavlunePages(PageRegistry& pages, PavluneServices& services) {
    // Each page adds its entry here: its view in the module and its controller over the services.
    pages.add("PvaPersonaPage", {QUrl("qrc:/Pavlune/Persona/PvaPersonaPage.qml"), [&services]() -> QObject* {
                                     // Null until start-up has loaded the personas. Since it is
                                     // fetched on each call, a later opening of the page finds it.
                                     // The controller takes the store by reference, so the check
                                     // has to come before the construction below.
                                     PersonaStore* store = services.personaStore();
                                     if (!store)
                                         return nullptr;
                                     // writableLocation gives the path without creating the
                                     // folder.
                                     const QString avatars =
                                         QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) +
                                         QStringLiteral("/persona");
                                     return new PersonaPageController(*store, requestThrough(services.backend()),
                                                                      avatars);
                                 }});
    pages.add("PvaStorePage", {QUrl("qrc:/Pavlune/ModelStore/PvaStorePage.qml"), [&services]() -> QObject* {
                                   // Read when the page is made and not at registration, so the
                                   // host comes from the settings as they are then.
                                   const QString hubHost = ModelHubAddress::fromSettings().base.host();
                                   return new StorePageController(requestThrough(services.backend()), hubHost);
                               }});
    pages.add("PvaModelsPage", {QUrl("qrc:/Pavlune/Models/PvaModelsPage.qml"), [&services, &pages]() -> QObject* {
                                    auto* page = new ModelsPageController(requestThrough(services.backend()),
                                                                          DataFolder::root() + QStringLiteral("/models"));
                                    // The registry that holds this factory is handed to the
                                    // controller the factory makes, so the controller must not use
                                    // it after the registry is gone.
                                    page->setPages(&pages);
                                    return page;
                                }});
    pages.add("PvaTrainingPage", {QUrl("qrc:/Pavlune/Training/PvaTrainingPage.qml"), [&services, &pages]() -> QObject* {
                                      PersonaStore* store = services.personaStore();
                                      if (!store)
                                          return nullptr;
                                      BackendClient* client = &services.backend();
                                      TrainingServices training;
                                      // May still be null here: _init sets the persona store first
                                      // and then waits for the registry to load, and the page can
                                      // be opened between the two.
                                      training.registry = services.modelRegistry();
                                      training.dataFolder = DataFolder::root();
                                      // Asks the client at each call, so the controller sees the
                                      // connection as it is then and not as it was when the page
                                      // was made. The client is captured as a pointer because the
                                      // function outlives this factory call.
                                      training.connected = [client] { return client->isConnected(); };
                                      training.pages = &pages;
                                      return new TrainingPageController(*store, std::move(training),
                                                                        requestThrough(*client));
                                  }});
    pages.add("PvaSettingsPage", {QUrl("qrc:/Pavlune/Settings/PvaSettingsPage.qml"), [&services, &pages]() -> QObject* {
                                      PersonaStore* store = services.personaStore();
                                      if (!store)
                                          return nullptr;
                                      // The gate is taken into the callback when the page is made,
                                      // so an update reported by the settings services is offered
                                      // to it without going through services again.
                                      SettingsServices settings = SettingsServices::system(
                                          [gate = services.updateGate()](UpdateInfo info) { gate->offer(info); });
                                      // system() is not given the registry, so it is set here,
                                      // before the struct is moved into the controller.
                                      settings.pages = &pages;
                                      return new SettingsPageController(*store, std::move(settings),
                                                                        requestThrough(services.backend()));
                                  }});
    pages.add("PvaSandboxPage", {QUrl("qrc:/Pavlune/Sandbox/PvaSandboxPage.qml"), [&services]() -> QObject* {
                                     PersonaStore* store = services.personaStore();
                                     SandboxRuntime* runtime = services.sandboxRuntime();
                                     // _init makes the runtime straight after setting the persona
                                     // store, with no wait between, so the two appear together. At
                                     // shutdown the runtime is dropped before the persona store is
                                     // disposed, because it was built over it.
                                     if (!store || !runtime)
                                         return nullptr;
                                     // Needs no null check: sshSandbox() returns the object given
                                     // in the options or else the shared instance.
                                     SshSandbox* ssh = &services.sshSandbox();
                                     TerminalServices terminal;
                                     // The controller reaches the runtime and the SSH sandbox
                                     // through these functions alone. They capture raw pointers,
                                     // so none of them may be called after PavluneServices has
                                     // reset its sandbox runtime in the destructor.
                                     terminal.report = [runtime] { return runtime->report(); };
                                     terminal.setEnvironment = [runtime](QString name) {
                                         return runtime->setEnvironment(std::move(name));
                                     };
                                     terminal.loadSsh = [ssh] { return ssh->loadConfig(); };
                                     terminal.sshConnected = [ssh] { return ssh->isConnected(); };
                                     terminal.saveSsh = [ssh](SshConfig config) { return ssh->saveConfig(std::move(config)); };
                                     terminal.testSsh = [ssh](SshConfig config) {
                                         return ssh->testConnection(std::move(config));
                                     };
                                     terminal.disconnectSsh = [ssh] { ssh->disconnect(); };
                                     terminal.clearSsh = [ssh] { return ssh->clearConfig(); };
                                     return new SandboxTerminalController(*store, std::move(terminal),
                                                                          requestThrough(services.backend()));
                                 }});
    // Works over backend requests alone, so the factory has nothing to wait for and does not
    // return null. The same holds for the 3D, traces, knowledge, snapshot, team and workflow
    // pages.
    pages.add("PvaSphereGraphPage", {QUrl("qrc:/Pavlune/Graph/PvaSphereGraphPage.qml"), [&services]() -> QObject* {
                                         return new GraphPageController(requestThrough(services.backend()));
                                     }});
    pages.add("PvaWorkspacePage", {QUrl("qrc:/Pavlune/Workspace/PvaWorkspacePage.qml"), [&services]() -> QObject* {
                                       PersonaStore* store = services.personaStore();
                                       if (!store)
                                           return nullptr;
                                       // The workspace page gets an SSH object of its own, apart
                                       // from the one the sandbox page uses, but names the default
                                       // known-hosts file of SshSandbox instead of a second one.
                                       auto ssh = std::make_shared<SshWorkspace>(services.secrets(),
                                                                                 SshSandbox::defaultKnownHostsPath());
                                       return new WorkspacePageController(*store, std::move(ssh), services.secrets(),
                                                                          requestThrough(services.backend()));
                                   }});
    pages.add("Pva3DPage", {QUrl("qrc:/Pavlune/Model3D/Pva3DPage.qml"), [&services]() -> QObject* {
                                return new Model3dPageController(requestThrough(services.backend()));
                            }});
    pages.add("PvaCreatorPage", {QUrl("qrc:/Pavlune/Creator/PvaCreatorPage.qml"), [&services]() -> QObject* {
                                     BackendClient* client = &services.backend();
                                     // Passes the way to get a runtime, not a runtime: nothing is
                                     // created until the controller calls it, and each call makes
                                     // a new one.
                                     CreatorSource source = [client] { return creatorRuntimeOf(client); };
                                     return new CreatorPageController(std::move(source), requestThrough(*client));
                                 }});
    pages.add("PvaGroupChatPage", {QUrl("qrc:/Pavlune/GroupChat/PvaGroupChatPage.qml"), [&services]() -> QObject* {
                                       ModelRegistry* registry = services.modelRegistry();
                                       // The registry is loaded after the persona store, so this
                                       // page becomes available later in start-up than those that
                                       // need the personas alone.
                                       if (!registry)
                                           return nullptr;
                                       return new GroupChatController(*registry, requestThrough(services.backend()));
                                   }});
    pages.add("PvaProfilePage", {QUrl("qrc:/Pavlune/Profile/PvaProfilePage.qml"), [&services, &pages]() -> QObject* {
                                     PersonaStore* store = services.personaStore();
                                     if (!store)
                                         return nullptr;
                                     ProfileServices profile = ProfileServices::system();
                                     profile.pages = &pages;
                                     return new ProfilePageController(*store, std::move(profile),
                                                                      requestThrough(services.backend()));
                                 }});
    pages.add("PvaAgentsPage", {QUrl("qrc:/Pavlune/Profile/PvaAgentsPage.qml"), [&services]() -> QObject* {
                                    return new AgentsPageController(AgentsStore::instance(),
                                                                    requestThrough(services.backend()));
                                }});
    pages.add("PvaMessagesPage", {QUrl("qrc:/Pavlune/Profile/PvaMessagesPage.qml"), [&services]() -> QObject* {
                                      // A new Announcements is made for each opening, so what one
                                      // holds in memory does not carry over to the next visit. The
                                      // agents page above differs: its controllers share the one
                                      // AgentsStore instance.
                                      return new MessagesPageController(std::make_shared<Announcements>(),
                                                                        requestThrough(services.backend()));
                                  }});
    pages.add("PvaWorksPage", {QUrl("qrc:/Pavlune/Works/PvaWorksPage.qml"), [&services]() -> QObject* {
                                   PersonaStore* store = services.personaStore();
                                   if (!store)
                                       return nullptr;
                                   // The controller is given both the folder to list and the
                                   // function that opens a path, so either can be changed here
                                   // without touching it.
                                   return new WorksPageController(
                                       *store, WorksRegistry::sandboxFolder(),
                                       [](QString path) { return SystemOpener::openPathTold(std::move(path)); },
                                       requestThrough(services.backend()));
                               }});
    pages.add("PvaTracesPage", {QUrl("qrc:/Pavlune/Traces/PvaTracesPage.qml"), [&services]() -> QObject* {
                                    return new TracesPageController(requestThrough(services.backend()));
                                }});
    pages.add("PvaAppMarketPage", {QUrl("qrc:/Pavlune/AppMarket/PvaAppMarketPage.qml"), [&services]() -> QObject* {
                                       // The persona store goes in as a pointer and unchecked, so
                                       // the page also opens while the personas are loading; the
                                       // controller has to accept null.
                                       return new AppMarketController(services.personaStore(),
                                                                      requestThrough(services.backend()));
                                   }});
    pages.add("PvaExperiencePage", {QUrl("qrc:/Pavlune/Experience/PvaExperiencePage.qml"), [&services]() -> QObject* {
                                        ModelRegistry* models = services.modelRegistry();
                                        // A missing registry does not keep this page from opening:
                                        // the parameters then read as an empty object. Otherwise
                                        // chatParams() is called on each use, so the controller
                                        // gets the values current at that moment.
                                        auto params = [models] { return models ? models->chatParams() : Json::object(); };
                                        return new ExperiencePageController(processStore(), std::move(params),
                                                                            requestThrough(services.backend()));
                                    }});
    pages.add("PvaCustomizePage", {QUrl("qrc:/Pavlune/Customize/PvaCustomizePage.qml"), []() -> QObject* {
                                       // Takes nothing from services, so the page depends on
                                       // neither start-up nor the backend. The callback turns the
                                       // saved customization into a look and applies it to the
                                       // shared ShellLook, so the running shell changes at once;
                                       // at the next start _init applies the saved look through
                                       // applySavedLook.
                                       return new CustomizePageController(processStore(), [](const UiCustomizationConfig& saved) {
                                           ShellLook::instance().apply(lookOf(saved));
                                       });
                                   }});
    pages.add("PvaVideoStudioPage", {QUrl("qrc:/Pavlune/VideoStudio/PvaVideoStudioPage.qml"), [&services]() -> QObject* {
                                         BackendClient* client = &services.backend();
                                         // The choice of shell is made once per opening: the
                                         // preview shell stays in place if there is no in-process
                                         // backend at that moment, otherwise the function below
                                         // replaces it.
                                         VideoStudio::Shell shell = VideoStudioController::previewShell();
                                         if (client->backend()) {
                                             shell = [client](QString command, QString cwd) {
                                                 // The backend is looked up again for each command.
                                                 // If it has gone since the page was opened,
                                                 // runInSandbox gets null and the command fails with
                                                 // BackendNotConnected; it does not fall back to the
                                                 // preview shell.
                                                 return runInSandbox(client->backend(), std::move(command), std::move(cwd));
                                             };
                                         }
                                         // The run limit is read from a default-made Limits and
                                         // not written as a number, so a change of the shell
                                         // runner's default reaches this page too.
                                         return new VideoStudioController(processStore(), std::move(shell),
                                                                          ShellRunner::Limits{}.run);
                                     }});
    pages.add("PvaKnowledgePage", {QUrl("qrc:/Pavlune/Knowledge/PvaKnowledgePage.qml"), [&services]() -> QObject* {
                                       return new KnowledgePageController(requestThrough(services.backend()));
                                   }});
    pages.add("PvaSnapshotPage", {QUrl("qrc:/Pavlune/Snapshot/PvaSnapshotPage.qml"), [&services]() -> QObject* {
                                      return new SnapshotPageController(requestThrough(services.backend()));
                                  }});
    pages.add("PvaTeamPage", {QUrl("qrc:/Pavlune/Team/PvaTeamPage.qml"), [&services]() -> QObject* {
                                  return new TeamPageController(requestThrough(services.backend()));
                              }});
    pages.add("PvaWorkflowPage", {QUrl("qrc:/Pavlune/Workflow/PvaWorkflowPage.qml"), [&services]() -> QObject* {
                                      return new WorkflowPageController(requestThrough(services.backend()));
                                  }});
    pages.add("PvaChannelsPage", {QUrl("qrc:/Pavlune/Channels/PvaChannelsPage.qml"), [&services]() -> QObject* {
                                      // Not checked for null: the PavluneServices constructor puts
                                      // a KeychainSecretStore in place when the options bring no
                                      // secret store, and does so before the pages are registered.
                                      return new ChannelsPageController(services.secrets(),
                                                                        requestThrough(services.backend()));
                                  }});
    // Each visit works on a store of its own over the data folder; publications go to the
    // in-process backend's messaging service.
    pages.add("PvaAccountOpsPage", {QUrl("qrc:/Pavlune/AccountOps/PvaAccountOpsPage.qml"), [&services]() -> QObject* {
                                        // The first backend() is the client, the second the
                                        // in-process backend behind it, which can be null. The
                                        // sender is made from the backend present at this opening,
                                        // whereas the video studio looks it up for every command.
                                        return new AccountOpsPageController(
                                            processStore(), AccountOpsPageController::senderFor(services.backend().backend()));
                                    }});
    // A sheet, not a page: the settings page opens it over the window.
    pages.add("PvaVoiceSheet", {QUrl("qrc:/Pavlune/VoiceSheet/PvaVoiceSheet.qml"),
                                [&services]() -> QObject* { return services.createVoiceSheet(); }});
}

}  // namespace pavlune
