// The backend's plug-in kernel: the boot at start-up and on first need, shared by overlapping
// requests, and a failed boot that leaves nothing behind and is tried again.
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThreadPool>

#include "harness/backend/kernel_fixture.h"
#include "harness/plugin_kernel/plugin_kernel.h"
#include "harness/tools/tool_registry.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

// The debug lines of the "pavlune.backend" category while it lives.
class BackendLogLines {
public:
    BackendLogLines() {
        lines().clear();
        _previous = qInstallMessageHandler(&BackendLogLines::keep);
    }
    ~BackendLogLines() { qInstallMessageHandler(_previous); }
    static QStringList& lines() {
        static QStringList kept;
        return kept;
    }

private:
    static void keep(QtMsgType, const QMessageLogContext& context, const QString& text) {
        if (context.category && QByteArray(context.category) == "pavlune.backend")
            lines().append(text);
    }
    QtMessageHandler _previous = nullptr;
};

class KernelBootTest : public test::KernelFixture {
protected:
    QString kernelFolder() const { return store->sub("kernel"); }

    // The events of one topic in the log as the last kernel left it (a dropped kernel writes its
    // queued lines when it goes).
    int loggedCount(const std::string& topic) {
        int count = 0;
        QFile log(kernelFolder() + "/kernel_events.jsonl");
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (!line.trimmed().isEmpty() && Json::parse(line.toStdString())["topic"] == topic)
                ++count;
        }
        return count;
    }

    void expectNoKernelLeft() {
        EXPECT_EQ(backend->kernel(), nullptr);
        EXPECT_EQ(backend->tools().find("kernel.inspect"), nullptr);
        const Json status = send("status");
        EXPECT_EQ(status["kernel_booted"], false);
        EXPECT_EQ(status["kernel_mounted"], 0);
    }
};

TEST_F(KernelBootTest, ARequestWithoutActionDescribesTheBootedDefaultAssembly) {
    const Json reply = kernel();
    const Json expectedKeys = {
        "ok",       "booted",          "profile",         "mode",     "mounted", "seams",
        "services", "control_actions", "prompt_sections", "event_seq"};
    Json keys = Json::array();
    for (const auto& [key, value] : reply.items())
        keys.push_back(key);
    EXPECT_EQ(keys, expectedKeys);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["booted"], true);
    EXPECT_EQ(reply["profile"], "default");
    EXPECT_EQ(reply["mode"], "standard");
    EXPECT_EQ(reply["mounted"], 14);
    EXPECT_EQ(reply["seams"], 14);
    EXPECT_EQ(reply["services"], 14);
    EXPECT_EQ(reply["control_actions"], 2);  // "tools.ptc", "hooks.fired"
    EXPECT_EQ(reply["prompt_sections"], 1);
    EXPECT_GT(reply["event_seq"].get<qint64>(), 14);
}

TEST_F(KernelBootTest, StatusAndCapabilitiesShowTheBootedKernel) {
    ASSERT_EQ(kernel()["ok"], true);
    const Json status = send("status");
    EXPECT_EQ(status["kernel_booted"], true);
    EXPECT_EQ(status["kernel_mounted"], 14);
    const Json kernelCaps = send("capability_negotiation")["plugin_kernel"];
    EXPECT_EQ(kernelCaps["booted"], true);
    EXPECT_EQ(kernelCaps["mounted"], 14);
    EXPECT_EQ(kernelCaps["seams"], 14);
    EXPECT_EQ(kernelCaps["run_modes"], (Json{"standard", "ptc", "minimal", "creator"}));
}

TEST_F(KernelBootTest, RequestsDuringTheStartUpBootShareIt) {
    const Json boots = {{"action", "events"}, {"topic", "kernel.boot"}};
    ASSERT_EQ(kernel(boots)["count"], 1);
    restart();
    auto first = client->sendControl("plugin_kernel", Json::object());
    auto second = client->sendControl("plugin_kernel", Json{{"action", "status"}});
    EXPECT_EQ(run(std::move(first)).payload["mounted"], 14);
    EXPECT_EQ(run(std::move(second)).payload["mounted"], 14);
    const std::shared_ptr<PluginKernel> booted = backend->kernel();
    // One boot for this backend, one for the fixture's first.
    EXPECT_EQ(kernel(boots)["count"], 2);
    EXPECT_EQ(backend->kernel(), booted);
}

TEST_F(KernelBootTest, ABackendGoneDuringItsStartUpBootIsLeftAlone) {
    for (int i = 0; i < 5; ++i) {
        auto early = run(EmbeddedBackend::create(*store));
        early.reset();
    }
    // A window: the boots of the gone backends end meanwhile and must touch nothing of theirs.
    test::spin(300ms);
    EXPECT_EQ(kernel()["booted"], true);
}

TEST_F(KernelBootTest, ABootThatFailsAfterMountingUnmountsEverythingAndIsTriedAgain) {
    client.reset();
    backend.reset();
    ASSERT_TRUE(QDir(kernelFolder()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(kernelFolder() + "/kernel_config.json/blocker"));
    backend = run(EmbeddedBackend::create(*store));
    connectClient();
    const int toolsBefore = int(backend->tools().length());

    EXPECT_EQ(kernel(), (Json{{"ok", false}, {"error", "插件内核装配失败，请稍后重试"}}));
    expectNoKernelLeft();
    EXPECT_EQ(backend->tools().length(), toolsBefore);
    // The start-up boot and the request's own may both have failed: each unmounted all it mounted.
    EXPECT_GE(loggedCount("plugin.mounted"), 14);
    EXPECT_EQ(loggedCount("plugin.unmounted"), loggedCount("plugin.mounted"));

    ASSERT_TRUE(QDir(kernelFolder() + "/kernel_config.json").removeRecursively());
    EXPECT_EQ(kernel()["mounted"], 14);
    EXPECT_NE(backend->tools().find("kernel.inspect"), nullptr);
    EXPECT_EQ(send("status")["kernel_booted"], true);
}

TEST_F(KernelBootTest, ABootThatFailsAtOnceLeavesNoKernelAndIsTriedAgain) {
    client.reset();
    backend.reset();
    // The start-up boot of the backend just gone may still be making the kernel's folder on the pool:
    // under a load of 20 it made it again after the folder below was removed.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(QDir(kernelFolder()).removeRecursively());
    QFile blocker(kernelFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    backend = run(EmbeddedBackend::create(*store));
    connectClient();

    const BackendLogLines log;
    EXPECT_EQ(kernel()["error"], "插件内核装配失败，请稍后重试");
    EXPECT_EQ(kernel()["error"], "插件内核装配失败，请稍后重试");
    expectNoKernelLeft();
    // Each request tried a boot of its own and said why it failed.
    EXPECT_GE(log.lines().size(), 2);
    for (const QString& line : log.lines())
        EXPECT_TRUE(line.startsWith("PVA_KERNEL_BOOT_FAIL: 无法创建文件夹：")) << line.toStdString();

    ASSERT_TRUE(QFile::remove(kernelFolder()));
    EXPECT_EQ(kernel()["booted"], true);
    EXPECT_NE(backend->tools().find("kernel.inspect"), nullptr);
}

}  // namespace
