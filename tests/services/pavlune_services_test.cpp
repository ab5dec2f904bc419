/*
 * Runs the PavluneServices root as a whole: its start-up over a working or a broken backend, the
 * order in which it builds and disposes its parts, and what it restores from earlier runs. The
 * plain tests build the root with its default or a throwing backend source, while MainWindowTest
 * reaches it through the loaded QML window. RootTest injects a backend, key store and step
 * recorder through Options. In all of them started() has to be awaited before the started state is
 * checked, and restored() before the session is.
 */
#include "pavlune_services.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>

#include "harness/backend/embedded_backend.h"
#include "harness/core/secret_store.h"
#include "harness/store/harness_store.h"
#include "services/account/pavlune_local_auth_provider.h"
#include "ui/chat/home_controller.h"
#include "services/model_registry.h"
#include "services/persona_store.h"
#include "services/sandbox/sandbox_runtime.h"
#include "services/sandbox/sandbox_view.h"
#include "services/sandbox/ssh_sandbox.h"
#include "services/task_scheduler.h"
#include "support/backend_fixture.h"
#include "support/main_window.h"
#include "support/test_support.h"
#include "services/chat/chat_stream_controller.h"

using namespace pavlune;
using pavlune::test::run;

TEST(PavluneServicesTest, StartsTheProcessBackendInTheDocumentsFolder) {
    PavluneServices root;
    run(root.started());
    EXPECT_TRUE(root.backend().isConnected());
    EXPECT_TRUE(root.ready()) << "the backend answered: the progress screen goes";
    EXPECT_NE(root.modelRegistry(), nullptr);
    const QString data = QDir::homePath() + "/Documents/pavlune_harness";
    // These folders are expected under the user's real Documents folder, because this root is
    // built without options that would redirect it.
    for (const char* name : {"models", "cards", "plugins", "work", "downloads", "sandbox"}) {
        EXPECT_TRUE(QFileInfo(data + "/" + name).isDir()) << name;
    }
    EXPECT_EQ(run(root.backend().sendControl("ping")).payload["ok"], true);
}

TEST(PavluneServicesTest, ABackendThatCannotStartLeavesTheRootRunning) {
    PavluneServices root(
        []() -> QCoro::Task<EmbeddedBackend*> {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine.
            // Without it the exception would leave the call itself instead of arriving when the
            // task is awaited.
            throw std::runtime_error("broken");
            co_return nullptr;
        },
        nullptr);
    run(root.started());
    // Ready means that start-up has finished, not that a backend exists: the flag is set here
    // while sendControl still throws BackendNotConnected.
    EXPECT_TRUE(root.ready());
    EXPECT_THROW(run(root.backend().sendControl("ping")), BackendNotConnected);
    ASSERT_NE(root.app(), nullptr);
    ASSERT_NE(root.scheduler(), nullptr);
    EXPECT_TRUE(root.scheduler()->running());
    HomeController& home = *root.app()->home()->controller();
    // With no backend the send still completes. The failure ends up as the last chat message, with
    // error status and the exception's text behind a prefix, and does not reach the caller as an
    // exception.
    run(home.sendMessage("hi"));
    EXPECT_EQ(home.messages().last().status, MessageStatus::error);
    EXPECT_EQ(home.messages().last().content,
              "Bad state: 云端调用失败：" + QString::fromUtf8(BackendNotConnected::kText));
}

namespace {

// The program's window just loaded: its start-up ring shown, the chat home not yet.
class MainWindowTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the bodies use these pointers
    // without checking them again. The objects belong to the loaded window, and the fixture only
    // borrows them.
    void SetUp() override {
        window = loaded.window();
        ASSERT_NE(window, nullptr);
        services = loaded.services();
        ASSERT_NE(services, nullptr);
        ring = loaded.item("startupRing");
        home = loaded.item("chatHome");
        ASSERT_NE(ring, nullptr);
        ASSERT_NE(home, nullptr);
        EXPECT_TRUE(ring->isVisible());
        EXPECT_FALSE(home->isVisible());
        EXPECT_LE(ring->width(), 40);
    }

    test::LoadedMainWindow loaded;
    QQuickWindow* window = nullptr;
    PavluneServices* services = nullptr;
    QQuickItem* ring = nullptr;
    QQuickItem* home = nullptr;
};

}  // namespace

TEST_F(MainWindowTest, LoadsThroughTheQmlModuleAndShowsTheStartUpRingUntilReady) {
    // The backend starts only after the window's first frame.
    int frames = 0;
    // A direct connection counts a frame during the emission itself. A queued one would wait for
    // the event loop, and the count read when readyChanged fires could lag behind.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
    // Starting at -1 keeps a signal that never came apart from one that came before any frame,
    // which would leave 0. Both fail the check for at least 1.
    int framesAtReady = -1;
    QObject::connect(services, &PavluneServices::readyChanged, [&] { framesAtReady = frames; });
    EXPECT_FALSE(services->backend().isConnected());
    run(services->started());
    EXPECT_TRUE(services->backend().isConnected());
    EXPECT_GE(framesAtReady, 1);

    // Ready and the stored session looked at: the ring stops, so an idle window draws nothing.
    EXPECT_TRUE(services->ready());
    run(services->app()->restored());
    EXPECT_FALSE(ring->isVisible());
    EXPECT_FALSE(ring->property("running").toBool());
    EXPECT_TRUE(home->isVisible());
}

namespace {

// A root over a backend of its own and an in-memory key store, recording its steps.
class RootTest : public test::BackendFixture {
protected:
    // The options point into the fixture (backend, store, ssh, steps), so a root built from them
    // must be destroyed before it, as a local of the test body is. Two calls share the backend and
    // the store but get separate key stores, so a second root cannot learn anything from the first
    // one's secrets.
    PavluneServices::Options options(bool backendStarts = true) {
        PavluneServices::Options o;
        if (backendStarts) {
            o.source = [this]() -> QCoro::Task<EmbeddedBackend*> { co_return backend.get(); };
        } else {
            o.source = []() -> QCoro::Task<EmbeddedBackend*> {
                throw std::runtime_error("broken");
                co_return nullptr;
            };
        }
        o.secrets = std::make_shared<MemorySecretStore>();
        o.store = store.get();
        o.conversationsPath = test::freshFolder("documents") + "/pavlune_conversations.json";
        o.onStep = [this](QString step) { steps << step; };
        o.ssh = &ssh;
        return o;
    }

    QStringList steps;
    SshSandbox ssh{std::make_shared<MemorySecretStore>(), test::freshFolder("ssh") + "/known_hosts"};
};

}  // namespace

// The inner scope makes the root's destructor run before the last check, which reads the steps it
// recorded while disposing.
TEST_F(RootTest, CreatesAndDisposesInItsOrder) {
    {
        PavluneServices root(options(), nullptr);
        // The constructor alone records these six steps; started() has not run yet.
        EXPECT_EQ(steps.mid(0, 6), QStringList({"port", "chat provider", "conversation store",
                                                "stream controllers", "model state", "sandbox view"}));
        run(root.started());
        EXPECT_TRUE(root.ready());
        // Dropping the start-up steps leaves just those of the destructor in the list.
        steps.clear();
    }
    // The port and the chat provider are created first and go last, in reverse: the provider, then
    // the port.
    EXPECT_EQ(steps, QStringList({"dispose chat stream", "dispose audio stream", "dispose image",
                                  "dispose model state", "dispose sandbox view", "dispose sandbox runtime",
                                  "dispose scheduler", "dispose persona store", "dispose chat provider",
                                  "stop port"}));
}

TEST_F(RootTest, StartsInItsOrderAndSubscribesTheStreamOnceWhateverFails) {
    for (const bool starts : {true, false}) {
        steps.clear();
        PavluneServices root(options(starts), nullptr);
        run(root.started());
        QStringList expected{"port",         "chat provider", "conversation store", "stream controllers",
                             "model state",  "sandbox view",  "persona store",      "model registry"};
        // This step is the one difference between the two runs: 13 steps with a backend, 12
        // without. The stream is initialised and the scheduler started either way.
        if (starts)
            expected << "port started";
        expected << "chat stream initialised"
                 << "sandbox probe"
                 << "scheduler"
                 << "ready";
        EXPECT_EQ(steps, expected) << "backend starts " << starts;
        if (!starts)
            continue;
        // A failing load after the subscription (the model state's) leaves one subscription.
        backend->_emit("stream_token", {{"token", "ab"}, {"session_id", "s"}});
        // The token reaches the chat stream through the event loop, so the test has to spin until
        // the message appears.
        ASSERT_TRUE(test::spinUntil([&] { return root.chatStream().count() == 1; }));
        // A window: a second subscription would deliver the token twice.
        test::spin(30ms);
        EXPECT_EQ(root.chatStream().messages().front().text, "ab");
    }
}

TEST_F(RootTest, LoadsTheSandboxPolicyAndProbesTheEnvironmentFromTheBackend) {
    PavluneServices root(options(), nullptr);
    run(root.started());
    // The backend's policy file holds the choice; the settings store only mirrors it.
    const Json set = {{"action", "sandbox_policy_set"}, {"environment", "仅本地"}};
    ASSERT_TRUE(isTrueAt(run(root.backend().sendControl("rpc", set)).payload, "ok"));
    // The second root has a new key store, so the choice it shows can only have come from the
    // backend's policy file, which both roots share.
    PavluneServices second(options(), nullptr);
    run(second.started());
    ASSERT_NE(second.sandboxRuntime(), nullptr);
    // The probe's answer may arrive after started() has returned, so the value is polled.
    ASSERT_TRUE(test::spinUntil([&] { return second.sandboxRuntime()->environment() == "仅本地"; }));
    EXPECT_EQ(second.personaStore()->sandboxEnvironment(), "仅本地");
    EXPECT_NE(second.sandboxView().status().version, "未加载");
}

TEST_F(RootTest, WithoutABackendTheSandboxKeepsItsStoredChoiceAndTheViewItsInitialStatus) {
    PavluneServices root(options(false), nullptr);
    run(root.started());
    ASSERT_NE(root.sandboxRuntime(), nullptr);
    // A window: without a backend nothing may change the stored choice.
    test::spin(std::chrono::milliseconds(50));
    EXPECT_EQ(root.sandboxRuntime()->environment(), root.personaStore()->sandboxEnvironment());
    EXPECT_EQ(root.sandboxView().status().version, "未加载");
}

// An earlier provider signs up into the key store that the root then receives, so the root finds a
// session as if from a previous run. The backend is broken on purpose: restoring a local session
// does not need one.
TEST_F(RootTest, RestoresAStoredSessionAndKeepsACopyOfEachNewOne) {
    auto secrets = std::make_shared<MemorySecretStore>();
    PavluneLocalAuthProvider earlier(secrets);
    ASSERT_TRUE(run(earlier.signUp("ann@example.com", "correct horse")).ok());
    PavluneServices::Options o = options(false);
    o.secrets = secrets;
    PavluneServices root(o, nullptr);
    run(root.started());
    run(root.app()->restored());
    EXPECT_FALSE(root.app()->restoring());
    AuthProvider& auth = *root.app()->config().auth;
    EXPECT_EQ(auth.currentUser().id, "local:ann@example.com");

    ASSERT_TRUE(run(auth.signInWithEmail("ann@example.com", "correct horse")).ok());
    // The copy is written after the sign-in has returned, so the test waits for the key to appear.
    ASSERT_TRUE(test::spinUntil([&] { return run(secrets->read("rudo_user")).has_value(); }));
    // Comparing the raw text fixes the order of the fields and shows that unset ones are written
    // as null, not left out.
    EXPECT_EQ(*run(secrets->read("rudo_user")),
              R"({"id":"local:ann@example.com","email":"ann@example.com","displayName":"个人",)"
              R"("photoUrl":null,"phoneNumber":null,"metadata":null})");
    // The provider keeps its own session record, and the copied access token must be the token in
    // it.
    const Json session = Json::parse(u8(*run(secrets->read("pva_local_session_v1"))));
    EXPECT_EQ(run(secrets->read("rudo_access_token")), qs(session["token"]));
}

// The three keys look like a stored sign-in, but the tokens belong to no session. The root falls
// back to the offline user and removes the whole set, so the next start does not meet them again.
TEST_F(RootTest, ARefusedSessionIsForgotten) {
    auto secrets = std::make_shared<MemorySecretStore>();
    run(secrets->write("rudo_access_token", "stale"));
    run(secrets->write("rudo_refresh_token", "stale"));
    run(secrets->write("rudo_user", "{}"));
    PavluneServices::Options o = options(false);
    o.secrets = secrets;
    PavluneServices root(o, nullptr);
    run(root.started());
    run(root.app()->restored());
    EXPECT_EQ(root.app()->config().auth->currentUser(), AuthUser::offline());
    for (const char* key : {"rudo_access_token", "rudo_refresh_token", "rudo_user"})
        EXPECT_FALSE(run(secrets->read(key))) << key;
}

TEST_F(MainWindowTest, LoadsThroughTheQmlModuleAndShowsTheStartUpRing) {
    run(services->started());
    run(services->app()->restored());
    EXPECT_TRUE(services->backend().isConnected());
    EXPECT_FALSE(ring->isVisible());
    EXPECT_TRUE(home->isVisible());
}
