// The "plugin_kernel" topic through the bridge, over a backend with the built-in assembly.
#include "harness/backend/kernel_fixture.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class KernelTopicTest : public test::KernelFixture {
protected:
    // Repeated topics stay in the list, so count() tells how often an event was logged and
    // indexOf() where it first appeared.
    static QStringList topicsOf(const Json& events) {
        QStringList topics;
        for (const Json& event : events)
            topics << qs(event["topic"]);
        return topics;
    }

    // get<qint64>() throws on a seq that is a string or null, so such an event fails the test
    // instead of passing as 0.
    static QList<qint64> seqsOf(const Json& events) {
        QList<qint64> seqs;
        for (const Json& event : events)
            seqs << event["seq"].get<qint64>();
        return seqs;
    }

    // The topics of the log in file order.
    QStringList loggedTopics() { return topicsOf(kernel({{"action", "events"}})["events"]); }
};

// The order is part of the expectation: the catalog is compared with this list as an array, and
// the tests use positions that follow from it. Counted from 0, core.storage is 0, core.agent-loop
// 8 and ui.pages 13, which makes 14 entries. A plugin added to the assembly or moved in it also
// changes the counts and indexes written out below.
const QStringList kBuiltinIds = {"core.storage",    "core.tools",      "core.session",   "core.system-prompt",
                                 "core.model",      "core.sandbox",    "core.skills",    "core.mcp",
                                 "core.agent-loop", "core.trajectory", "core.scheduler", "core.im",
                                 "ext.hooks",       "ui.pages"};

TEST_F(KernelTopicTest, TreeSeamsModesAndConfigurationHaveTheirShapes) {
    const Json tree = kernel({{"action", "tree"}});
    EXPECT_EQ(tree["catalog"], toJsonArray(kBuiltinIds));
    // Asserted rather than expected, because indexing past the end of a const JSON array is
    // undefined behaviour.
    ASSERT_EQ(tree["nodes"].size(), 14u);
    EXPECT_EQ(tree["nodes"][0]["id"], "core.storage");
    EXPECT_EQ(tree["nodes"][13]["id"], "ui.pages");

    const Json seams = kernel({{"action", "seams"}})["seams"];
    ASSERT_EQ(seams.size(), 14u);
    const Json storage = seams[0];
    EXPECT_EQ(storage["name"], "core/storage");
    EXPECT_EQ(storage["definition"], "读写具名 JSON 文档与记录集合（原子写、可恢复）");
    EXPECT_EQ(storage["active_provider"], "harness-store");
    ASSERT_EQ(storage["providers"].size(), 2u);
    EXPECT_EQ(storage["providers"][1]["id"], "in-memory");
    EXPECT_EQ(storage["providers"][1]["owner"], "core.storage");
    EXPECT_EQ(storage["consumers"], (Json{"session", "trajectory", "scheduler"}));
    EXPECT_EQ(seams[8]["name"], "core/agent-loop");

    const Json modes = kernel({{"action", "modes"}});
    EXPECT_EQ(modes["active"], "standard");
    ASSERT_EQ(modes["modes"].size(), 4u);
    EXPECT_EQ(modes["modes"][2]["id"], "minimal");

    const Json dump = kernel({{"action", "dump_config"}});
    // Json keeps its keys in insertion order, so collecting them into an array also pins the order
    // in which the dump lists its sections.
    Json keys = Json::array();
    for (const auto& [key, value] : dump.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (Json{"ok", "profile", "home_patch", "runtime_patch", "mode", "layers", "entries"}));
    EXPECT_EQ(dump["layers"], (Json{"bundle:core", "bundle:ext", "profile:default", "home", "runtime"}));
    EXPECT_EQ(dump["profile"]["name"], "Pavlune 标准组装");
}

TEST_F(KernelTopicTest, MinimalModeUnmountsAfterTheModeChangeEvent) {
    const Json reply = kernel({{"action", "set_mode"}, {"mode", "minimal"}});
    EXPECT_EQ(reply, (Json{{"ok", true}, {"mode", "minimal"}, {"mounted", 4}}));
    EXPECT_EQ(kernel()["mounted"], 4);

    const QStringList topics = loggedTopics();
    const qsizetype changed = topics.indexOf("kernel.mode_changed");
    // indexOf() gives -1 for a missing topic. Without this stop, a log with no mode change would
    // pass the comparison below, since the first unmount would sit at 0 or later.
    ASSERT_GE(changed, 0);
    // Minimal keeps 4 of the 14 mounted plugins, which leaves 10 unmounts to log.
    EXPECT_EQ(topics.count("plugin.unmounted"), 10);
    // indexOf() finds the first unmount; if that one follows the mode change, so do the other
    // nine.
    EXPECT_GT(topics.indexOf("plugin.unmounted"), changed);

    EXPECT_EQ(kernel({{"action", "set_mode"}, {"mode", "standard"}})["mounted"], 14);
}

TEST_F(KernelTopicTest, AHomePatchOutlivesTheBackendAndARuntimePatchDoesNot) {
    EXPECT_EQ(
        kernel({{"action", "set_patch"}, {"layer", "home"}, {"key", "theme"}, {"value", "dark"}})["entry"],
        (Json{{"key", "theme"}, {"value", "dark"}, {"layer", "home"}}));
    // No layer is given here, and the patch lands in the runtime layer.
    EXPECT_EQ(kernel({{"action", "set_patch"}, {"key", "trace"}, {"value", true}})["entry"]["layer"],
              "runtime");

    restart();
    const Json dump = kernel({{"action", "dump_config"}});
    EXPECT_EQ(dump["home_patch"], (Json{{"theme", "dark"}}));
    EXPECT_EQ(dump["runtime_patch"], Json::object());
}

TEST_F(KernelTopicTest, EventsTakeOnlyNumbersAsTheirStartAndExactTopics) {
    const qint64 all = kernel({{"action", "events"}})["count"];
    ASSERT_GT(all, 3);
    // Zero, a negative number, a string and a bool each act as if no start had been given. If "3"
    // were read as a number, the count would drop to all - 2. Asking for events adds none to the
    // log, or the count would grow between two calls.
    for (const Json& from : {Json(0), Json(-4), Json("3"), Json(true)})
        EXPECT_EQ(kernel({{"action", "events"}, {"from_seq", from}})["count"], all) << from.dump();
    // A fraction is cut, not rounded: 2.9 starts at 2. Sequence numbers begin at 1, so exactly one
    // event is left out; rounding up to 3 would leave out two.
    const Json fromTwo = kernel({{"action", "events"}, {"from_seq", 2.9}});
    EXPECT_EQ(fromTwo["count"], all - 1);
    EXPECT_EQ(seqsOf(fromTwo["events"]).first(), 2);

    const Json mounted = kernel({{"action", "events"}, {"topic", "plugin.mounted"}});
    EXPECT_EQ(mounted["count"], 14);
    // The agent loop hears its own mount and the five after it.
    const Json observed = kernel({{"action", "events"}, {"topic", "agent-loop.observe"}});
    ASSERT_EQ(observed["count"], 6);
    // Index 8 among the mounts is the agent loop's own, and 14 - 8 gives the six observations. The
    // data of an observation names the seq of the event that was heard, not its own.
    EXPECT_EQ(observed["events"][0]["data"]["seq"], mounted["events"][8]["seq"]);
    EXPECT_EQ(topicsOf(mounted["events"]).count("plugin.mounted"), 14);
    // The search ignores case. The lower bound leaves room for matches in events of other topics.
    const Json found = kernel({{"action", "search"}, {"query", "PLUGIN.MOUNTED"}});
    EXPECT_GE(found["count"].get<qint64>(), 14);

    const Json forked = kernel({{"action", "fork"}});
    const Json forks = kernel({{"action", "events"}, {"topic", "session.fork"}})["events"];
    ASSERT_EQ(forks.size(), 1u);
    // fork_seq is the number of the logged fork event itself. Where the fork starts is in the
    // event's data, and is 0 if the request names no start.
    EXPECT_EQ(forks[0]["seq"], forked["fork_seq"]);
    EXPECT_EQ(forks[0]["data"], (Json{{"from_seq", 0}}));
    EXPECT_EQ(kernel({{"action", "fork"}, {"from_seq", "7"}})["ok"], true);
}

TEST_F(KernelTopicTest, ControlActionsAnswerOnlyWhileTheirPluginIsMounted) {
    const Json calls = Json::array();
    EXPECT_EQ(kernel({{"action", "tools.ptc"}, {"calls", calls}})["result"]["executed"], 0);

    EXPECT_EQ(kernel({{"action", "unmount"}, {"plugin", "core.tools"}}),
              (Json{{"ok", true}, {"plugin", "core.tools"}, {"reason", "user"}}));
    // The action disappears with its plugin: the answer is the same text as for a name the kernel
    // does not know.
    EXPECT_EQ(kernel({{"action", "tools.ptc"}}), (Json{{"ok", false}, {"error", "未知内核动作：tools.ptc"}}));
    EXPECT_EQ(kernel({{"action", "unmount"}, {"plugin", "core.tools"}})["error"], "插件 core.tools 未挂载");

    EXPECT_EQ(kernel({{"action", "mount"}, {"plugin", "core.tools"}})["ok"], true);
    const Json tree = kernel({{"action", "tree"}});
    // A plugin mounted again goes to the end of the tree, not back to its old index 1.
    EXPECT_EQ(tree["nodes"].back()["id"], "core.tools");
    EXPECT_EQ(tree["nodes"].back()["source"], "runtime");
    EXPECT_EQ(kernel({{"action", "tools.ptc"}})["ok"], true);
    EXPECT_EQ(kernel({{"action", "mount"}, {"plugin", "nope"}})["error"], "插件 nope 未注册到内核目录");
}

TEST_F(KernelTopicTest, UnknownActionsAndOpsAnswerTheirFixedTexts) {
    // An action that is present but empty is answered as unknown, with nothing after the colon.
    EXPECT_EQ(kernel({{"action", ""}}), (Json{{"ok", false}, {"error", "未知内核动作："}}));
    // Action names are case-sensitive.
    EXPECT_EQ(kernel({{"action", "Describe"}})["error"], "未知内核动作：Describe");
    EXPECT_EQ(kernel({{"action", "pages"}, {"op", "sort"}})["error"],
              "未知 pages 操作：sort（list/add/remove/reorder）");
    EXPECT_EQ(kernel({{"action", "text_overrides"}, {"op", "del"}})["error"],
              "未知 text_overrides 操作：del（set/get/list）");
    EXPECT_EQ(kernel({{"action", "permission_policies"}, {"op", "get"}})["error"],
              "未知 permission_policies 操作：get（set/list）");
}

TEST_F(KernelTopicTest, RegistriesAnswerThroughTheirOps) {
    EXPECT_EQ(kernel({{"action", "pages"}})["pages"], Json::array());
    // A meta that is not an object is accepted but kept as an empty one. The last check on the
    // pages shows this, because the reorder has moved page a to index 1 by then.
    EXPECT_EQ(kernel({{"action", "pages"}, {"op", "add"}, {"id", "a"}, {"meta", "x"}})["ok"], true);
    EXPECT_EQ(kernel({{"action", "pages"}, {"op", "add"}, {"id", "b"}})["ok"], true);
    EXPECT_EQ(kernel({{"action", "pages"}, {"op", "reorder"}, {"ids", {"b", "a"}}})["ok"], true);
    const Json pages = kernel({{"action", "pages"}, {"op", "list"}})["pages"];
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["id"], "b");
    EXPECT_EQ(pages[1]["meta"], Json::object());

    // A missing override is not a failure: ok stays true, and found tells it apart from a stored
    // value.
    EXPECT_EQ(kernel({{"action", "text_overrides"}, {"op", "get"}, {"locale", "en"}, {"key", "k"}}),
              (Json{{"ok", true}, {"locale", "en"}, {"key", "k"}, {"value", nullptr}, {"found", false}}));
    // The number 5 is stored as text, so reading it back gives the string "5".
    EXPECT_EQ(kernel({{"action", "text_overrides"},
                      {"op", "set"},
                      {"locale", "en"},
                      {"key", "k"},
                      {"value", 5}})["ok"],
              true);
    EXPECT_EQ(kernel({{"action", "text_overrides"}, {"op", "get"}, {"locale", "en"}, {"key", "k"}})["value"],
              "5");

    EXPECT_EQ(kernel({{"action", "widget_slots"}}), (Json{{"ok", true}, {"slots", Json::array()}}));
    EXPECT_EQ(
        kernel({{"action", "compose_prompt"}})["prompt"],
        "[运行内核] 当前为插件化 harness，已挂载 14 个能力插件，运行模式 standard。能力通过接缝按需替换，"
        "工具调用经三段式校验执行。");
}

}  // namespace
