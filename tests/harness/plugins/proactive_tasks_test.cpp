/*
 * Checks the list, add, set_rule, toggle and delete actions of proactive_task, comparing each
 * reply with the records the store holds afterwards. The store starts with one seeded rule under
 * id 1, and tests add more through the tool or insert them as the kernel would. Most tables run
 * their rows against the same store, so a row often relies on the state left by the one before.
 * The last test calls ProactiveRule directly for the rules on truth values and names.
 */
#include "harness/plugins/proactive_tasks.h"

#include "harness/plugins/proactive_rule.h"
#include "support/backend_fixture.h"
#include "support/test_support.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class ProactiveTasksTest : public test::BackendFixture {
protected:
    // Reads the stored records rather than the tool's view, which converts "enabled" and fills in
    // missing names.
    Json rules() const { return store->readRecordsNow("proactive_rules"); }

    Json task(const Json& payload) { return dispatch("proactive_task", payload); }

    // A rule as the kernel's scheduler plug-in adds it: no "name".
    qint64 addKernelRule(const char* title) {
        const Json rule = {{"title", title}, {"enabled", 1}, {"ts", 1.5}};
        // Returns the id the store gave. With the seeded rule as the sole other record, that is 2.
        return run(store->insert("proactive_rules", rule));
    }
};

// Json keeps its keys in insertion order, and comparing them as a list checks that order as well
// as the set of keys.
std::vector<std::string> keysOf(const Json& map) {
    std::vector<std::string> keys;
    for (auto it = map.begin(); it != map.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

TEST_F(ProactiveTasksTest, ListShowsTheSeededRule) {
    const Json reply = task({{"action", "list"}});
    EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"ok", "rules", "timers", "scheduler", "note"}));
    EXPECT_EQ(reply["timers"], Json::array());
    EXPECT_EQ(reply["scheduler"], "in-app");
    EXPECT_EQ(reply["note"], "规则由 App 内调度器在进程存活期间按 HH:mm 触发执行");
    ASSERT_EQ(reply["rules"].size(), 1u);
    const Json& view = reply["rules"][0];
    EXPECT_EQ(keysOf(view), (std::vector<std::string>{"id", "title", "name", "enabled", "scheduled", "ts"}));
    EXPECT_EQ(view["id"], 1);
    EXPECT_EQ(view["title"], "每日工作回顾");
    EXPECT_EQ(view["enabled"], true);
    EXPECT_EQ(view["ts"], rules()[0]["ts"]);
    // An empty payload has no action and must give the same rules as an explicit list.
    EXPECT_EQ(task(Json::object())["rules"], reply["rules"]);
}

TEST_F(ProactiveTasksTest, ViewFallsBackBetweenTitleAndName) {
    // These records are written past the tool to get shapes that add wouldn't store: one of the
    // two names missing, both missing, a number as title, and "enabled" as boolean, float or text.
    store->writeJsonNow("proactive_rules.json", Json::parse(R"([
        {"id": 1, "title": "t only", "enabled": true},
        {"id": 2, "name": "n only", "enabled": 1.0},
        {"id": 3, "enabled": "1"},
        {"id": 4, "title": 5, "name": null, "enabled": false}])"));
    const Json views = task({{"action", "list"}})["rules"];
    ASSERT_EQ(views.size(), 4u);
    // A missing title or name borrows the other, and "规则" stands in when both are missing. Record
    // 4 shows the number 5 turned into text and a null name treated as missing. The text "1"
    // doesn't count as enabled, though the number 1.0 does.
    const struct {
        const char* title;
        const char* name;
        bool enabled;
    } expected[] = {
        {"t only", "t only", true}, {"n only", "n only", true}, {"规则", "规则", false}, {"5", "5", false}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(views[i]["title"], expected[i].title) << i;
        EXPECT_EQ(views[i]["name"], expected[i].name) << i;
        EXPECT_EQ(views[i]["enabled"], expected[i].enabled) << i;
        // The view keeps the "ts" key even when the record has none. The contains() test must come
        // first, because reading a missing key of a const Json is undefined.
        EXPECT_TRUE(views[i].contains("ts") && views[i]["ts"].is_null()) << i;
    }
}

TEST_F(ProactiveTasksTest, AddStoresTitleAsNameInKeyOrder) {
    // Outer blanks are trimmed while the inner line break stays. The name serves as title when no
    // title is given, but a blank title is refused even beside a usable name. Ids go on from the
    // seeded rule, so the first one is 2.
    const struct {
        Json payload;
        const char* reply;
        const char* stored;  // title of the new record, or nullptr when refused
    } cases[] = {
        {{{"action", "add"}, {"title", " 晨报 @8:05\n汇总 "}}, R"({"ok":true,"id":2})", "晨报 @8:05\n汇总"},
        {{{"action", "add"}, {"name", "只有名字"}}, R"({"ok":true,"id":3})", "只有名字"},
        {{{"action", "add"}, {"title", "标题"}, {"name", "名字"}}, R"({"ok":true,"id":4})", "标题"},
        {{{"action", "add"}, {"title", "  "}, {"name", "名字"}},
         R"({"ok":false,"error":"规则标题为空"})",
         nullptr},
        {{{"action", "add"}}, R"({"ok":false,"error":"规则标题为空"})", nullptr},
    };
    for (const auto& c : cases) {
        const size_t before = rules().size();
        EXPECT_EQ(task(c.payload).dump(), c.reply) << c.payload.dump();
        const Json after = rules();
        // A refused request must leave the number of records as it was.
        if (!c.stored) {
            EXPECT_EQ(after.size(), before);
            continue;
        }
        const Json& rule = after.back();
        EXPECT_EQ(keysOf(rule), (std::vector<std::string>{"id", "title", "name", "enabled", "ts"}));
        EXPECT_EQ(rule["title"], c.stored);
        EXPECT_EQ(rule["name"], c.stored);
        EXPECT_EQ(rule["enabled"], 1);
        // Needed beside the comparison above, since Json treats 1 and 1.0 as equal.
        EXPECT_TRUE(rule["enabled"].is_number_integer());
        EXPECT_TRUE(rule["ts"].is_number_float());
    }
}

TEST_F(ProactiveTasksTest, SetRuleEnablesOnlyForTheTruthValueTrue) {
    const qint64 kernel = addKernelRule("来自内核 @9:00");
    // Apart from the boolean true, whatever is sent switches the rule off: the text "true" turns
    // off what the row before turned on, and a missing value disables the kernel's rule, stored
    // with 1. That rule has no name and is found by its title. Names must match exactly, so the
    // leading blank leads to a refusal.
    const struct {
        Json payload;
        const char* reply;
        qint64 id;
        Json enabled;
    } cases[] = {
        {{{"action", "set_rule"}, {"name", "每日工作回顾"}, {"enabled", false}}, R"({"ok":true})", 1, false},
        {{{"action", "set_rule"}, {"name", "每日工作回顾"}, {"enabled", true}}, R"({"ok":true})", 1, true},
        {{{"action", "set_rule"}, {"name", "每日工作回顾"}, {"enabled", "true"}}, R"({"ok":true})", 1, false},
        {{{"action", "set_rule"}, {"name", "每日工作回顾"}, {"enabled", 1}}, R"({"ok":true})", 1, false},
        {{{"action", "set_rule"}, {"name", "来自内核 @9:00"}}, R"({"ok":true})", kernel, false},
        {{{"action", "set_rule"}, {"name", " 每日工作回顾"}, {"enabled", true}},
         R"({"ok":false,"error":"规则不存在： 每日工作回顾"})",
         1,
         false},
        {{{"action", "set_rule"}}, R"({"ok":false,"error":"规则不存在："})", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task(c.payload).dump(), c.reply) << c.payload.dump();
        // Nothing is deleted in this test, so ids run from 1 without gaps and id - 1 is the index.
        // Refused rows check that rule 1 kept its value.
        EXPECT_EQ(rules()[c.id - 1]["enabled"], c.enabled) << c.payload.dump();
    }
}

TEST_F(ProactiveTasksTest, ToggleFlipsStoredValues) {
    // The seeded rule starts enabled, so the three accepted rows give off, on, off; the text "1"
    // works as an id. The two refused rows must leave it off.
    const struct {
        Json id;
        const char* reply;
        Json enabled;
    } cases[] = {
        {1, R"({"ok":true})", false},
        {"1", R"({"ok":true})", true},
        {1, R"({"ok":true})", false},
        {9, R"({"ok":false,"error":"规则不存在"})", false},
        {"x", R"({"ok":false,"error":"规则不存在"})", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task({{"action", "toggle"}, {"id", c.id}}).dump(), c.reply) << c.id.dump();
        EXPECT_EQ(rules()[0]["enabled"], c.enabled) << c.id.dump();
        // Toggle stores a boolean, whereas add stores the integer 1, so readers of the file have
        // to accept both.
        EXPECT_TRUE(rules()[0]["enabled"].is_boolean());
    }
    EXPECT_EQ(task({{"action", "toggle"}}).dump(), R"({"ok":false,"error":"规则不存在"})");
}

TEST_F(ProactiveTasksTest, DeleteByIdOrByLookupName) {
    const qint64 kernel = addKernelRule("内核规则");
    task({{"action", "add"}, {"title", "留下"}});
    // Starts with three rules: the seeded one, the kernel's with id 2 and the added one with id 3.
    // Repeating a name after its rule is gone fails, and so does id 2 once the kernel's rule was
    // deleted by its title.
    const struct {
        Json payload;
        bool ok;
        size_t left;
    } cases[] = {
        {{{"action", "delete"}, {"id", "abc"}}, false, 3},
        {{{"action", "delete"}, {"name", "没有这条"}}, false, 3},
        {{{"action", "delete"}, {"name", "每日工作回顾"}}, true, 2},
        {{{"action", "delete"}, {"name", "每日工作回顾"}}, false, 2},
        {{{"action", "delete"}, {"name", "内核规则"}}, true, 1},
        {{{"action", "delete"}, {"id", kernel}}, false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(task(c.payload).dump(), Json({{"ok", c.ok}}).dump()) << c.payload.dump();
        EXPECT_EQ(rules().size(), c.left) << c.payload.dump();
    }
    // Now the first record, yet its id is still 3: deleting others doesn't renumber the rules.
    EXPECT_EQ(rules()[0]["title"], "留下");
    // An id wins over a name.
    EXPECT_EQ(task({{"action", "delete"}, {"id", 3}, {"name", "别的"}}).dump(), R"({"ok":true})");
    EXPECT_TRUE(rules().empty());
}

TEST(ProactiveRuleTest, EnabledCountsTrueAndOne) {
    for (const char* text : {R"({"enabled":true})", R"({"enabled":1})", R"({"enabled":1.0})"})
        EXPECT_TRUE(ProactiveRule::isEnabled(Json::parse(text))) << text;
    // Besides true, the number 1 alone enables a rule; 2 and the text "true" don't.
    for (const char* text : {R"({"enabled":false})", R"({"enabled":0})", R"({"enabled":"true"})",
                             R"({"enabled":2})", R"({})", R"({"enabled":null})"})
        EXPECT_FALSE(ProactiveRule::isEnabled(Json::parse(text))) << text;
    // The "规则" shown in the list is no lookup name, so a rule without title and name can't be
    // addressed by it.
    EXPECT_FALSE(ProactiveRule::lookupName(Json::parse(R"({"id":1})")).has_value());
}

}  // namespace
