/*
 * Compares dumped replies as exact strings, which pins both the chosen handler and the key order,
 * with every handler coming from answer() and echoing its own label and payload.
 */
#include "harness/core/action_table.h"

#include "support/test_support.h"

using namespace pavlune;
using test::run;

namespace {

ActionTable::Handler answer(const char* name) {
    // Only the pointer is captured, so the text must outlive the table, as string literals do.
    return [name](Json payload) -> QCoro::Task<Json> { co_return Json{{"ran", name}, {"payload", payload}}; };
}

}  // namespace

TEST(ActionTableTest, RunsTheNamedActionOrTheDefaultOrAnswersUnknown) {
    ActionTable table(QStringLiteral("未知 demo 动作："), QStringLiteral("list"), QStringLiteral("(空)"));
    table.on("list", answer("list")).on({"run", "eval"}, answer("run"));

    struct Case {
        Json payload;
        std::string reply;
    };
    // A missing action falls to the default "list", but an empty one is unknown and shown as
    // "(空)". That reply needs the R"j( delimiter because it contains )" itself.
    const Case cases[] = {
        {Json::object(), R"({"ran":"list","payload":{}})"},
        {{{"action", "eval"}}, R"({"ran":"run","payload":{"action":"eval"}})"},
        {{{"action", "run"}, {"x", 1}}, R"({"ran":"run","payload":{"action":"run","x":1}})"},
        {{{"action", "drop"}}, R"({"ok":false,"error":"未知 demo 动作：drop"})"},
        {{{"action", ""}}, R"j({"ok":false,"error":"未知 demo 动作：(空)"})j"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(table.dispatch(c.payload)).dump(), c.reply) << c.payload.dump();
}

TEST(ActionTableTest, ATopicTableForwardsToItsActionTable) {
    ActionTable actions(QStringLiteral("未知动作："));
    actions.on("ping", answer("ping"));
    TopicTable topics;
    topics.add("demo", actions);

    // Asserted because the lines below dereference the pointer.
    ASSERT_NE(topics.find("demo"), nullptr);
    EXPECT_EQ(topics.find("other"), nullptr);
    EXPECT_EQ(run((*topics.find("demo"))({{"action", "ping"}}))["ran"], "ping");
    EXPECT_EQ(run((*topics.find("demo"))(Json::object())).dump(), R"({"ok":false,"error":"未知动作："})");
}
