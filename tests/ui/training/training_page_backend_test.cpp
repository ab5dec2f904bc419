// The training page over the real backend: the sandbox policy loaded, switched and saved, the
// corpus counted and a refused distillation told, and a weight in "models" deleted by the backend.
#include <QFile>
#include <QSignalSpy>

#include "harness/core/secret_store.h"
#include "services/model_registry.h"
#include "services/persona_store.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"
#include "ui/training/training_page_controller.h"

using namespace pavlune;
using pavlune::test::run;
using pavlune::test::spinUntil;

namespace {

class TrainingPageBackendTest : public test::BackendFixture {};

TEST_F(TrainingPageBackendTest, PolicyCorpusDistillationAndAWeightDelete) {
    const auto client = connectedClient();
    PersonaStore persona(std::make_shared<MemorySecretStore>());
    const std::unique_ptr<ModelRegistry> registry =
        run(ModelRegistry::load(*store, std::make_shared<MemorySecretStore>()));
    TrainingServices services;
    services.registry = registry.get();
    services.dataFolder = store->root();
    // Asks the client each time instead of storing a value. It holds a reference to client, which
    // is declared before the page and so outlives it.
    services.connected = [&client] { return client->isConnected(); };
    TrainingPageController page(persona, std::move(services), requestThrough(*client));
    QSignalSpy toasts(&page, &TrainingPageController::toast);
    EXPECT_TRUE(page.connected());

    run(page.loadPolicy());
    EXPECT_EQ(page.policySource(), "真实策略");
    EXPECT_EQ(page.environment(), "内置沙箱");
    // The same number as the page's own default, so it is the policy source above that proves the
    // load worked.
    EXPECT_EQ(page.cpu(), "50");

    run(page.applyEnvironmentNow("工作区沙箱"));
    EXPECT_EQ(page.environment(), "工作区沙箱");
    EXPECT_EQ(persona.sandboxEnvironment(), "工作区沙箱");
    page.setCpu("60");
    // Leading zeros are accepted: the toast and the stored policy both show the number 256.
    page.setMemory("0256");
    page.setTimeout("10");
    page.setExceedAction("kill");
    run(page.savePolicyNow());
    ASSERT_FALSE(toasts.isEmpty());
    EXPECT_EQ(toasts.last()[0], "策略已保存：CPU ≤60% · 内存 ≤256MB · 超时 10s · 超限 kill");
    // Read back from the backend, not from the page, to show that the environment and the quota
    // were both really stored.
    const Json policy = dispatch("rpc", {{"action", "sandbox_policy"}});
    EXPECT_EQ(policy["environment"], "工作区沙箱");
    EXPECT_EQ(policy["gates"]["quota"]["memory_mb"], 256);
    // 301 is a whole number, so the page lets it pass to the backend, whose range check refuses
    // it.
    page.setTimeout("301");
    run(page.savePolicyNow());
    EXPECT_EQ(toasts.last()[0], "保存失败：超时需在 1~300 秒之间");

    run(page.loadTraces());
    run(page.loadCorpus());
    // The text is compared only up to the minimum number of pairs, which the backend supplies.
    EXPECT_TRUE(page.corpusText().startsWith("对话消息 0 条 · 可蒸馏问答 0 对 · 工作轨迹 0 条，满 ")) << page.corpusText().toStdString();
    // With no dialogue at all there is nothing to distil, so the run must end in an error text and
    // no result.
    run(page.runDistillNow());
    EXPECT_FALSE(page.hasResult());
    EXPECT_FALSE(page.lastError().isEmpty());

    const QString weight = store->sub("models") + "/w.gguf";
    test::writeFile(weight, QByteArray(1024, 'w'));
    // The weight was written behind the registry's back; without a new scan byId() below would not
    // find it.
    run(registry->refresh());
    ASSERT_EQ(page.teacher()->localRows().size(), 1);
    // The teacher part sends its own toasts, so the page's spy would miss this one.
    QSignalSpy teacherToasts(page.teacher(), &TeacherSourceController::toast);
    run(page.teacher()->deleteLocalNow(*registry->byId("local:w.gguf")));
    ASSERT_EQ(teacherToasts.count(), 1);
    EXPECT_EQ(teacherToasts[0][0], "已删除权重「w」");
    EXPECT_FALSE(QFile::exists(weight));
    EXPECT_TRUE(page.teacher()->localRows().isEmpty());
}

}  // namespace
