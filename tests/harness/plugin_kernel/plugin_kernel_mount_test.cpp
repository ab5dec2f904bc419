/*
 * Follows plug-ins through mounting and unmounting and checks that whatever they register goes
 * away with them. Scripted plug-ins get a PluginContext in their apply coroutine and use it to
 * provide services, tools, seams or control actions, and each such step is recorded together with
 * its undo. A failed apply and an unmount both run those undo steps, last one first, and then
 * close the context. Several tests keep a copy of the context, or a task that is still running, to
 * see what happens after the unmount or halfway through it.
 */
#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include "harness/core/async.h"
#include "harness/core/error_text.h"
#include "test_plugins.h"

namespace pavlune::test {
namespace {

using MountTest = KernelFixture;

TEST_F(MountTest, RefusalsCarryTheirTextsAndEmitNothing) {
    boot();
    kernel->registerPlugin(plugin("p.one"));
    ASSERT_EQ(mount("p.one").value("ok", false), true);
    // The number is taken after the one successful mount, so any event a refusal sent out would
    // show as a difference.
    const qint64 seq = kernel->eventSeq();

    struct Case {
        const char* what;
        std::function<Json()> call;
        QString error;
    };
    const std::vector<Case> cases{
        {"not in the catalog", [&] { return mount("p.none"); }, "插件 p.none 未注册到内核目录"},
        {"mounted twice", [&] { return mount("p.one"); }, "插件 p.one 已挂载"},
        {"unmount of a plug-in not mounted", [&] { return unmount("p.none"); }, "插件 p.none 未挂载"},
    };
    for (const Case& c : cases) {
        const Json reply = c.call();
        // The fallback is true, so a reply without "ok" counts as a failure here.
        EXPECT_EQ(reply.value("ok", true), false) << c.what;
        EXPECT_EQ(errorOf(reply), c.error) << c.what;
    }
    EXPECT_EQ(kernel->eventSeq(), seq);
    EXPECT_EQ(kernel->mountedCount(), 1);
}

TEST_F(MountTest, MissingServiceIsNamedUntilAProviderIsMounted) {
    boot();
    // Services are looked up in the order given and the first missing one is named, so the refusal
    // moves from svc.a to svc.b once gives.a is mounted.
    kernel->registerPlugin(plugin("needs.both", {}, {"svc.a", "svc.b"}));
    kernel->registerPlugin(plugin("gives.a", [](PluginContext c) -> QCoro::Task<> {
        c.provideService("svc.a");
        co_return;
    }));
    kernel->registerPlugin(plugin("gives.b", [](PluginContext c) -> QCoro::Task<> {
        c.provideService("svc.b");
        co_return;
    }));

    Json reply = mount("needs.both");
    EXPECT_EQ(errorOf(reply), "插件 needs.both 依赖服务 svc.a 尚未挂载，拒绝挂载（不假装就绪）");
    EXPECT_EQ(reply.value("missing_dependency", ""), "svc.a");

    mount("gives.a");
    EXPECT_EQ(mount("needs.both").value("missing_dependency", ""), "svc.b");

    mount("gives.b");
    reply = mount("needs.both");
    // The plug-in registers nothing itself, so it mounts with 0 effects; needing a service is not
    // a step to undo.
    EXPECT_EQ(reply, (Json{{"ok", true}, {"plugin", "needs.both"}, {"effects", 0}}));
}

TEST_F(MountTest, FailedApplyUndoesEveryStepAndClosesItsContext) {
    // A tool of the same name is there before the plug-in comes. Undoing must bring it back and
    // not merely remove the newer one.
    tools.registerTool(namedTool("shared.tool", "backend"));
    boot();
    std::optional<PluginContext> kept;
    kernel->registerPlugin(plugin("p.bad", [&kept](PluginContext c) -> QCoro::Task<> {
        // The copy outlives apply() and lets the test use the context after the mount has failed.
        kept = c;
        c.provideService("svc.bad");
        c.provideSeamProvider("seam/bad", "bad.provider", "d", [](QString, Json) -> QCoro::Task<Json> {
            co_return Json{{"ok", true}};
        });
        c.registerTool(namedTool("shared.tool", "from plug-in"));
        // The pause makes the failure arrive after the coroutine has been suspended and resumed,
        // so it cannot be caught as part of the first call.
        co_await QCoro::sleepFor(1ms);
        throw std::runtime_error("boom");
    }));
    const qsizetype mountedBefore = kernel->mountedCount();

    const Json reply = mount("p.bad");

    EXPECT_EQ(reply, (Json{{"ok", false}, {"error", "挂载失败：boom"}}));
    ASSERT_TRUE(tools.find("shared.tool"));
    EXPECT_EQ(tools.find("shared.tool")->description, "backend");
    EXPECT_FALSE(kernel->hasService("svc.bad"));
    // Undoing takes out the provider but leaves the seam itself, now empty, in the list.
    EXPECT_EQ(kernel->seamsJson(), Json::parse(R"([{"name":"seam/bad","definition":"","active_provider":"",
                                                   "providers":[],"consumers":[]}])"));
    EXPECT_EQ(kernel->mountedCount(), mountedBefore);
    EXPECT_EQ(kernel->nodesJson(), Json::array());
    const KernelEvent last = events().back();
    EXPECT_EQ(last.topic, "plugin.mount_failed");
    EXPECT_EQ(last.data, (Json{{"plugin", "p.bad"}, {"error", "boom"}}));

    // A registration the plug-in attempts afterwards is refused and changes nothing.
    ASSERT_TRUE(kept);
    EXPECT_THROW(kept->provideService("svc.late"), StateError);
    EXPECT_THROW(kept->registerTool(namedTool("late.tool", "late")), StateError);
    EXPECT_FALSE(kernel->hasService("svc.late"));
    EXPECT_FALSE(tools.find("late.tool"));

    // The id mounts again once the plug-in behaves.
    kernel->registerPlugin(plugin("p.bad"));
    EXPECT_EQ(mount("p.bad").value("ok", false), true);
}

TEST_F(MountTest, UnmountUndoesInReverseOrderIncludingStepsRecordedAfterApply) {
    tools.registerTool(namedTool("t", "v0"));
    boot();
    std::optional<PluginContext> kept;
    kernel->registerPlugin(plugin("p.layers", [&kept](PluginContext c) -> QCoro::Task<> {
        kept = c;
        c.registerTool(namedTool("t", "v1"));
        c.registerTool(namedTool("t", "v2"));
        c.consumeSeam("seam/x", "p.layers");
        co_return;
    }));
    // The three effects are the two tool registrations and the seam consumer; registering one name
    // twice counts as two steps.
    EXPECT_EQ(mount("p.layers").value("effects", -1), 3);
    EXPECT_EQ(tools.find("t")->description, "v2");

    // Registered while mounted, after apply: undone with the rest.
    kept->provideService("svc.later");
    kept->on("*", [](KernelEvent) {});
    // The service and the subscription raise the count from 3 to 5, so the node counts its steps
    // live and not just once when apply() ends.
    EXPECT_EQ(kernel->nodesJson()[0].value("effects", -1), 5);

    const Json reply = unmount("p.layers");

    EXPECT_EQ(reply, (Json{{"ok", true}, {"plugin", "p.layers"}, {"reason", "user"}}));
    // Undone forward, "t" would end at v1.
    EXPECT_EQ(tools.find("t")->description, "v0");
    EXPECT_FALSE(kernel->hasService("svc.later"));
    EXPECT_EQ(kernel->seamsJson()[0]["consumers"], Json::array());
    const KernelEvent last = events().back();
    EXPECT_EQ(last.topic, "plugin.unmounted");
    EXPECT_EQ(last.data, (Json{{"plugin", "p.layers"}, {"reason", "user"}, {"effects", 5}}));
    EXPECT_THROW(kept->provideService("svc.after"), StateError);
}

TEST_F(MountTest, ThrowingTeardownAndUndoStepsDoNotStopTheUnmount) {
    boot();
    bool laterStepRan = false;
    auto p = plugin("p.throws", [&laterStepRan](PluginContext c) -> QCoro::Task<> {
        c.provideService("svc.first");
        c._track([&laterStepRan] { laterStepRan = true; });
        // Steps are undone last first, so this one throws before the other two have had their
        // turn. Both must still run.
        c._track([] { throw std::runtime_error("undo fails"); });
        co_return;
    });
    // The teardown fails too, after a suspension, and that must not keep the undo steps from
    // running.
    p->onTeardown = [](PluginContext) -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw std::runtime_error("teardown fails");
    };
    kernel->registerPlugin(p);
    mount("p.throws");

    EXPECT_EQ(unmount("p.throws", "reset").value("ok", false), true);
    EXPECT_TRUE(laterStepRan);
    EXPECT_FALSE(kernel->hasService("svc.first"));
    EXPECT_EQ(kernel->mountedCount(), 0);
}

TEST_F(MountTest, OneControlActionNameFromTwoPluginsUnmountedInReverseOrder) {
    boot();
    for (const char* who : {"p.first", "p.second"}) {
        kernel->registerPlugin(plugin(who, [who](PluginContext c) -> QCoro::Task<> {
            // The pointer leads to a string literal, so the copies held by the handler stay valid
            // after the loop has moved on.
            c.registerControlAction("shared.action", [who](Json) -> QCoro::Task<Json> {
                co_return Json{{"ok", true}, {"who", who}};
            });
            co_return;
        }));
        mount(who);
    }
    const auto answer = [this] {
        // The handler is looked up afresh for each question and used at once. It is null when no
        // plug-in offers the action, and no pointer is kept across an unmount.
        const PluginKernel::ControlHandler* handler = kernel->controlAction("shared.action");
        return handler ? textAt(run((*handler)(Json::object())), "who") : QStringLiteral("<none>");
    };
    // The later registration hides the earlier one, and unmounting it brings the earlier one back.
    EXPECT_EQ(answer(), "p.second");
    unmount("p.second");
    EXPECT_EQ(answer(), "p.first");
    unmount("p.first");
    EXPECT_EQ(answer(), "<none>");
    EXPECT_EQ(kernel->controlActionCount(), 0);
}

TEST_F(MountTest, OverlappingMountsOfOneIdLeaveOneNodeWithAllItsSteps) {
    boot();
    int applies = 0;
    kernel->registerPlugin(plugin("p.slow", [&applies](PluginContext c) -> QCoro::Task<> {
        ++applies;
        c.provideService("svc.slow");
        // The pause splits apply() in two, with one step before it and one after. Both must land
        // on the same node, which gives the 2 effects below.
        co_await QCoro::sleepFor(30ms);
        c.consumeSeam("seam/slow", "p.slow");
    }));

    // The task starts at once and runs up to the pause, so the next calls meet a plug-in that is
    // half mounted. Its id is already taken for a mount but not yet there for an unmount.
    QCoro::Task<Json> first = kernel->mount("p.slow");
    const Json second = mount("p.slow");
    EXPECT_EQ(errorOf(second), "插件 p.slow 已挂载");
    EXPECT_EQ(errorOf(unmount("p.slow")), "插件 p.slow 未挂载");
    EXPECT_EQ(run(std::move(first)).value("effects", -1), 2);
    EXPECT_EQ(applies, 1);

    // A second unmount while the first awaits the teardown must not undo the steps twice.
    int undone = 0;
    auto leaving = plugin("p.leaving", [&undone](PluginContext c) -> QCoro::Task<> {
        c._track([&undone] { ++undone; });
        co_return;
    });
    leaving->onTeardown = [](PluginContext) -> QCoro::Task<> { co_await QCoro::sleepFor(30ms); };
    kernel->registerPlugin(leaving);
    mount("p.leaving");
    // The same holds on the way out: while the teardown pauses, the plug-in no longer counts as
    // mounted for a second unmount, yet its id stays taken for a new mount.
    QCoro::Task<Json> unmounting = kernel->unmount("p.leaving");
    EXPECT_EQ(errorOf(unmount("p.leaving")), "插件 p.leaving 未挂载");
    EXPECT_EQ(errorOf(mount("p.leaving")), "插件 p.leaving 已挂载");
    EXPECT_EQ(run(std::move(unmounting)).value("ok", false), true);
    // The counter is read after the first unmount has finished, so a second round of undoing would
    // show as 2.
    EXPECT_EQ(undone, 1);
    EXPECT_EQ(kernel->mountedIds(), QStringList{"p.slow"});
}

TEST_F(MountTest, ToolsOutlivingTheirKernelAnswerAnErrorInsteadOfReachingIt) {
    boot();
    kernel->registerPlugin(plugin("p.tool", [](PluginContext c) -> QCoro::Task<> {
        AgentTool tool = namedTool("kernel.count", "");
        // The handler holds its own copy of the context, which therefore lives on with the tool
        // once the kernel is gone.
        tool.handler = [c](Json) -> QCoro::Task<ToolResult> {
            co_return ToolResult::success(QString::number(c.kernel()->mountedCount()));
        };
        c.registerTool(tool);
        co_return;
    }));
    mount("p.tool");
    EXPECT_EQ(run(tools.run("kernel.count", Json::object())).content, "1");

    // The tool registry belongs to the fixture and not to the kernel, so the tool can still be
    // called after this.
    kernel.reset();

    const ToolResult result = run(tools.run("kernel.count", Json::object()));
    // The caller gets an ordinary failed result with a text; no exception comes out of run().
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains("插件内核已不存在")) << result.error.toStdString();
}

TEST_F(MountTest, NodeJsonKeepsItsKeysInOrder) {
    boot();
    kernel->registerPlugin(plugin("p.node", {}, {}, {"seam/node"}));
    mount("p.node", "creator");
    Json node = kernel->nodesJson()[0];
    const QString mountedAt = textAt(node, "mounted_at");
    EXPECT_FALSE(mountedAt.isEmpty());
    // The time differs from run to run, so it is checked for being there and then removed. The
    // rest can be compared as text, which fixes the order of the keys as well as their values.
    node.erase("mounted_at");
    EXPECT_EQ(
        node.dump(),
        R"({"id":"p.node","name":"Scripted p.node","version":"0.1","description":"test plug-in","parent":null,)"
        R"("children":[],"source":"creator","config_layer":"runtime","state":"mounted","error":"","effects":0,)"
        R"("provides_seams":["seam/node"],"requires":[]})");
    EXPECT_EQ(kernel->catalogIds(), QStringList{"p.node"});
}

}  // namespace
}  // namespace pavlune::test
