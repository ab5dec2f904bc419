/*
 * Tests the small registries the kernel keeps beside its plug-ins: pages, text overrides,
 * permission policies and the system prompt section. Each test starts on a freshly booted kernel
 * without plug-ins, calls a registry directly and compares the reply, the listing and often the
 * events. The pattern shared by the page tests is that a refused call changes neither the list nor
 * the event sequence.
 */
#include <gtest/gtest.h>

#include "test_plugins.h"

namespace pavlune::test {
namespace {

class RegistriesTest : public KernelFixture {
protected:
    // The fixture's own set-up has to run before boot(). Booting here also means that the event
    // log of each test opens with kernel.boot.
    void SetUp() override {
        KernelFixture::SetUp();
        boot();
    }

    QStringList pageIds() {
        QStringList ids;
        for (const Json& page : kernel->listPages())
            ids << textAt(page, "id");
        return ids;
    }
};

TEST_F(RegistriesTest, PagesAddRemoveAndRefuse) {
    struct Case {
        const char* what;
        std::function<Json()> call;
        Json reply;
        QStringList after;
    };
    // The rows run in order on one kernel, and each starts from the pages the row before it left.
    // Pages added straight through the kernel have "runtime" as their owner.
    const std::vector<Case> cases{
        {"add",
         [&] {
             return kernel->addPage("one", Json{{"title", "One"}});
         },
         Json{{"ok", true}, {"page", {{"id", "one"}, {"meta", {{"title", "One"}}}, {"owner", "runtime"}}}},
         {"one"}},
        {"add a second",
         [&] { return kernel->addPage("two", Json::object()); },
         Json{{"ok", true}, {"page", {{"id", "two"}, {"meta", Json::object()}, {"owner", "runtime"}}}},
         {"one", "two"}},
        {"empty id",
         [&] { return kernel->addPage("", Json::object()); },
         Json{{"ok", false}, {"error", "页面 id 不能为空"}},
         {"one", "two"}},
        {"duplicate",
         [&] {
             return kernel->addPage("one", Json{{"title", "Other"}});
         },
         Json{{"ok", false}, {"error", "页面 one 已存在"}},
         {"one", "two"}},
        {"remove missing",
         [&] { return kernel->removePage("zzz"); },
         Json{{"ok", false}, {"error", "页面 zzz 不存在"}},
         {"one", "two"}},
        {"remove",
         [&] { return kernel->removePage("two"); },
         Json{{"ok", true}, {"page", {{"id", "two"}, {"meta", Json::object()}, {"owner", "runtime"}}}},
         {"one"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.reply) << c.what;
        EXPECT_EQ(pageIds(), c.after) << c.what;
    }
    // The refused duplicate carried another title, so this shows that it did not overwrite the
    // first page.
    EXPECT_EQ(kernel->listPages()[0]["meta"], (Json{{"title", "One"}}));
    QStringList topics;
    for (const KernelEvent& e : events())
        topics << e.topic + ":" + textAt(e.data, "page");
    // Six calls leave three page events, since the refusals are silent. The boot event has no
    // page, so nothing follows its colon.
    EXPECT_EQ(topics, (QStringList{"kernel.boot:", "kernel.page_added:one", "kernel.page_added:two",
                                   "kernel.page_removed:two"}));
}

TEST_F(RegistriesTest, ReorderAcceptsOnlyAPermutation) {
    const Json refused{{"ok", false},
                       {"error", "reorder 的 ids 必须是当前页面 id 的一个无重复排列"},
                       {"current", {"a", "b", "c"}}};
    // With no pages yet, the empty list is a valid order of all of them.
    EXPECT_EQ(kernel->reorderPages({}).value("ok", false), true);
    for (const QString id : {"a", "b", "c"})
        kernel->addPage(id, Json::object());
    const qint64 seq = kernel->eventSeq();

    // Comparing lengths would let through "a, a, b" and "a, b, x", and checking that the ids exist
    // would let through "a, b"; only both together with a check for repeats refuse all four.
    const std::vector<QStringList> bad{{"a", "a", "b"}, {"a", "b"}, {"a", "b", "c", "d"}, {"a", "b", "x"}};
    for (const QStringList& ids : bad)
        EXPECT_EQ(kernel->reorderPages(ids), refused) << ids.join(",").toStdString();
    EXPECT_EQ(kernel->eventSeq(), seq);

    const Json reply = kernel->reorderPages({"c", "a", "b"});
    EXPECT_EQ(reply["order"].size(), 3u);
    EXPECT_EQ(pageIds(), (QStringList{"c", "a", "b"}));
    // One accepted reorder makes exactly one event, however many pages move.
    EXPECT_EQ(kernel->eventSeq(), seq + 1);
    EXPECT_EQ(events().back().data, (Json{{"order", {"c", "a", "b"}}}));
}

TEST_F(RegistriesTest, TextOverridesListByFirstSetOrder) {
    EXPECT_EQ(kernel->setTextOverride("", "k", "v"),
              (Json{{"ok", false}, {"error", "locale 与 key 不能为空"}}));
    EXPECT_EQ(kernel->setTextOverride("en", "", "v"),
              (Json{{"ok", false}, {"error", "locale 与 key 不能为空"}}));
    EXPECT_EQ(kernel->setTextOverride("en", "a", "A1"),
              (Json{{"ok", true}, {"entry", {{"locale", "en"}, {"key", "a"}, {"value", "A1"}}}}));
    kernel->setTextOverride("zh", "b", "乙");
    kernel->setTextOverride("en", "c", "C");
    kernel->setTextOverride("en", "a", "A2");

    // Entries are grouped by locale, and both locales and keys stand in the order of their first
    // use. So "c" comes before "b" though it was set later, and "a" keeps its place when A2
    // replaces A1.
    EXPECT_EQ(kernel->listTextOverrides(), Json::parse(R"([{"locale":"en","key":"a","value":"A2"},
        {"locale":"en","key":"c","value":"C"},{"locale":"zh","key":"b","value":"乙"}])"));
    EXPECT_EQ(kernel->getTextOverride("zh", "b"), std::optional<QString>("乙"));
    EXPECT_EQ(kernel->getTextOverride("fr", "b"), std::nullopt);
    // The event names the entry but leaves out the value.
    EXPECT_EQ(events().back().data, (Json{{"locale", "en"}, {"key", "a"}}));
}

TEST_F(RegistriesTest, PermissionPoliciesReplaceWholeAndSlotsStayEmpty) {
    EXPECT_EQ(kernel->setPermissionPolicy("", Json::object()),
              (Json{{"ok", false}, {"error", "权限策略 id 不能为空"}}));
    kernel->setPermissionPolicy("shell", Json{{"allow", true}, {"max", 3}});
    kernel->setPermissionPolicy("net", Json::object());
    const Json reply = kernel->setPermissionPolicy("shell", Json{{"deny", {"rm"}}});
    // The new policy replaces the old one and is not merged into it: "allow" and "max" are gone.
    // The entry still keeps its place ahead of "net".
    EXPECT_EQ(reply, (Json{{"ok", true}, {"entry", {{"id", "shell"}, {"policy", {{"deny", {"rm"}}}}}}}));
    EXPECT_EQ(kernel->listPermissionPolicies(),
              Json::parse(R"([{"id":"shell","policy":{"deny":["rm"]}},{"id":"net","policy":{}}])"));
    EXPECT_EQ(events().back().topic, "kernel.permission_policy_set");
    EXPECT_EQ(kernel->listWidgetSlots(), Json::array());
}

TEST_F(RegistriesTest, SystemPromptFromTheOneSection) {
    EXPECT_EQ(kernel->composeSystemPrompt(), "");
    // The producer is a plain function pointer, so the lambdas passed in below cannot capture
    // anything, and the registered section does not depend on this helper's locals.
    const auto section = [this](QString id, QString (*producer)()) {
        kernel->registerPlugin(plugin(id, [producer](PluginContext c) -> QCoro::Task<> {
            c.registerPromptSection(producer);
            co_return;
        }));
        mount(id);
    };
    section("p.text", [] { return QStringLiteral("  能力：shell\n\n"); });
    EXPECT_EQ(kernel->composeSystemPrompt(), "能力：shell");
    section("p.blank", [] { return QStringLiteral(" \n\t "); });
    // The newest section alone counts. A blank one gives an empty prompt and does not fall back to
    // the text beneath it.
    EXPECT_EQ(kernel->composeSystemPrompt(), "");
    // The return type is spelled out because a body that only throws would otherwise be deduced as
    // void and would not fit the pointer.
    section("p.throws", []() -> QString { throw std::runtime_error("no prompt"); });
    EXPECT_EQ(kernel->composeSystemPrompt(), "");
    // Three plug-ins have registered a section, yet the count is 1: it tells whether there is a
    // section in force, not how many are stacked.
    EXPECT_EQ(kernel->promptSectionCount(), 1);

    unmount("p.throws");
    unmount("p.blank");
    // With the two later sections unmounted, the first one is in force again, so it was hidden and
    // not lost.
    EXPECT_EQ(kernel->composeSystemPrompt(), "能力：shell");
    unmount("p.text");
    EXPECT_EQ(kernel->promptSectionCount(), 0);
}

}  // namespace
}  // namespace pavlune::test
