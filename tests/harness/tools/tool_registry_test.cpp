/*
 * Checks a registry that holds tools by name and runs them as coroutines, along with the result
 * type and the argument validation it relies on. A run looks up the tool, validates the arguments
 * against its schema and then calls the handler; a failure at each of these stages comes back as a
 * failed result instead of an exception. Most tests build small echo tools and drive a run to its
 * end on the event loop, then compare the exact JSON text.
 */
#include "harness/tools/tool_registry.h"

#include <qcoro/qcorotimer.h>
#include <stdexcept>

#include "support/test_support.h"

using namespace pavlune;

namespace {

// Takes its parameters by value so that they live in the coroutine frame. The counter stays a
// pointer to the test's own variable, which must outlive the run; null means no counting.
QCoro::Task<ToolResult> echoed(QString reply, int* calls, Json arguments) {
    if (calls)
        ++*calls;
    co_return ToolResult::success(reply, arguments);
}

// A tool answering its name and the arguments it received, counting its calls.
AgentTool echoTool(QString name, QString reply, Json parameters = Json::object(), int* calls = nullptr) {
    AgentTool tool;
    tool.name = std::move(name);
    tool.description = "echo";
    tool.parameters = std::move(parameters);
    // An ordinary lambda that starts a coroutine, not a coroutine itself. Captures of a coroutine
    // lambda stay in the closure, so they would dangle if the handler were destroyed while the
    // task was suspended.
    tool.handler = [reply, calls](Json arguments) { return echoed(reply, calls, std::move(arguments)); };
    return tool;
}

ToolResult runTool(const ToolRegistry& registry, const QString& name, const Json& arguments) {
    return test::run(registry.run(name, arguments));
}

}  // namespace

// Replacing keeps the old position: evaluate stays ahead of shell and the length stays 2, yet a
// run already answers "second". The overwrite is still recorded as a warning.
TEST(ToolRegistryTest, DuplicateNameReplacesInPlaceWithOneWarning) {
    ToolRegistry registry({echoTool("evaluate", "first"), echoTool("shell", "shell")});
    registry.registerTool(echoTool("evaluate", "second"));

    EXPECT_EQ(registry.names(), QStringList({"evaluate", "shell"}));
    EXPECT_EQ(registry.length(), 2);
    EXPECT_EQ(registry.warnings(), QStringList({"重复工具名 evaluate：后者覆盖前者"}));
    EXPECT_EQ(runTool(registry, "evaluate", Json::object()).content, "second");
}

TEST(ToolRegistryTest, EmptyNameIsRefusedAndChangesNothing) {
    ToolRegistry registry({echoTool("a", "a")});
    try {
        registry.registerTool(echoTool("", "x"));
        FAIL() << "an empty name was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "工具名不能为空");
    }
    // The refusal must come before the registry is touched, so neither the count nor the warnings
    // may have moved.
    EXPECT_EQ(registry.length(), 1);
    EXPECT_TRUE(registry.warnings().isEmpty());
}

TEST(ToolRegistryTest, UnregisterAnswersWhetherTheToolWasThere) {
    ToolRegistry registry({echoTool("a", "a"), echoTool("b", "b"), echoTool("c", "c")});
    EXPECT_TRUE(registry.unregister("b"));
    EXPECT_FALSE(registry.unregister("b"));
    EXPECT_EQ(registry.names(), QStringList({"a", "c"}));
    // After a removal the name is new again, so b goes to the end, unlike a replacement, which
    // keeps its place.
    registry.registerTool(echoTool("b", "b"));
    EXPECT_EQ(registry.names(), QStringList({"a", "c", "b"}));
}

TEST(ToolRegistryTest, DescribeListsToolsInOrderWithTierNames) {
    AgentTool shell = echoTool("shell", "", Json{{"required", {"command"}}});
    shell.tier = ApprovalTier::exec;
    AgentTool note = echoTool("remember", "");
    note.tier = ApprovalTier::write;
    const ToolRegistry registry({shell, note});
    // Comparing the whole dump makes key order part of the check: name comes before description,
    // which a JSON type that sorts its keys would reverse.
    EXPECT_EQ(registry.describe().dump(),
              R"([{"name":"shell","description":"echo","parameters":{"required":["command"]},"tier":"exec"},)"
              R"({"name":"remember","description":"echo","parameters":{},"tier":"write"}])");
}

TEST(ToolRegistryTest, UnknownNameAnswersAFailedResult) {
    const ToolRegistry registry;
    // An unknown name does not throw out of run. The error text carries the exception's name,
    // unlike a handler's own exception below, which is reported by its message alone.
    const ToolResult result = runTool(registry, "nope", Json::object());
    EXPECT_EQ(result.toJson().dump(), R"({"ok":false,"content":"","error":"ToolNotFoundException: nope"})");
}

TEST(ToolRegistryTest, HandlerFailuresBecomeResultsAndOwnFailuresPassThrough) {
    AgentTool throwing = echoTool("boom", "");
    throwing.handler = [](Json) -> QCoro::Task<ToolResult> {
        throw std::runtime_error("磁盘已满");
        // Not reached, but it makes the lambda a coroutine. Without it the exception would leave
        // the handler call directly instead of coming out of the awaited task.
        co_return ToolResult::success("never");
    };
    AgentTool refusing = echoTool("refuse", "");
    refusing.handler = [](Json) -> QCoro::Task<ToolResult> { co_return ToolResult::failure("不行"); };
    const ToolRegistry registry({throwing, refusing});

    EXPECT_EQ(runTool(registry, "boom", Json::object()).toJson().dump(),
              R"({"ok":false,"content":"","error":"磁盘已满"})");
    EXPECT_EQ(runTool(registry, "refuse", Json::object()).toJson().dump(),
              R"({"ok":false,"content":"","error":"不行"})");
}

TEST(ToolRegistryTest, HandlerGetsACopySoTheCallerMapStaysUnchanged) {
    AgentTool mutating = echoTool("mutate", "");
    mutating.handler = [](Json arguments) -> QCoro::Task<ToolResult> {
        // Changes the handler's own by-value parameter. The result shows 99 while the caller's map
        // still holds 1, so nothing on the way may pass the caller's object through for writing.
        arguments["x"] = 99;
        co_return ToolResult::success("done", arguments);
    };
    const ToolRegistry registry({mutating});
    const Json arguments = {{"x", 1}};
    const ToolResult result = runTool(registry, "mutate", arguments);
    EXPECT_EQ(result.data->dump(), R"({"x":99})");
    EXPECT_EQ(arguments.dump(), R"({"x":1})");
}

TEST(ToolRegistryTest, ARunKeepsItsToolWhenTheRegistryChanges) {
    ToolRegistry registry;
    AgentTool slow = echoTool("slow", "");
    slow.handler = [](Json) -> QCoro::Task<ToolResult> {
        // Keeps the handler suspended long enough for the registry to change underneath it.
        co_await QCoro::sleepFor(10ms);
        co_return ToolResult::success("old");
    };
    registry.registerTool(slow);
    // Obtained before the replacement and finished after it, so the task must hold on to the old
    // tool. A lookup delayed until the task is run would answer "new" here.
    auto pending = registry.run("slow", Json::object());
    registry.registerTool(echoTool("slow", "new"));
    EXPECT_EQ(test::run(std::move(pending)).content, "old");
    EXPECT_EQ(runTool(registry, "slow", Json::object()).content, "new");
}

// The content key is written even when empty, while error and data appear only when there is
// something to report.
TEST(ToolResultTest, JsonFormOmitsEmptyErrorAndAbsentData) {
    EXPECT_EQ(ToolResult::success("14").toJson().dump(), R"({"ok":true,"content":"14"})");
    EXPECT_EQ(ToolResult::success("14", Json{{"value", 14}}).toJson().dump(),
              R"({"ok":true,"content":"14","data":{"value":14}})");
    EXPECT_EQ(ToolResult::failure("坏").toJson().dump(), R"({"ok":false,"content":"","error":"坏"})");
}

// Null counts as missing for a required parameter but passes for an optional one, even with an
// enum. Numbers are judged by their JSON kind: 3.0 is no integer, while the integer 3 passes as a
// number. Bounds are inclusive, so count accepts 1 and 10 and refuses 0 and 11. Parameters the
// schema does not mention pass, and so does one whose schema entry is not an object.
TEST(ToolValidationTest, SchemaChecksInOrder) {
    const Json schema = Json::parse(R"({
        "required": ["expression"],
        "properties": {
            "expression": {"type": "string"},
            "count": {"type": "integer", "minimum": 1, "maximum": 10},
            "ratio": {"type": "number", "minimum": 0.5},
            "mode": {"type": "string", "enum": ["fast", "slow"]},
            "flag": {"type": "boolean"},
            "items": {"type": "array"},
            "options": {"type": "object"},
            "anything": {"type": "any"},
            "untyped": {"enum": [1, 2]},
            "loose": "not a schema"
        }
    })");
    struct Case {
        const char* arguments;
        const char* error;  // empty: accepted
    };
    const Case cases[] = {
        {R"({})", R"(calc 缺少必填参数 "expression")"},
        {R"({"expression": null})", R"(calc 缺少必填参数 "expression")"},
        {R"({"expression": 5})", R"(calc 参数 "expression" 类型应为 string，实际为 integer)"},
        {R"({"expression": "1", "count": 3})", ""},
        {R"({"expression": "1", "count": 3.0})", R"(calc 参数 "count" 类型应为 integer，实际为 number)"},
        {R"({"expression": "1", "count": "3"})", R"(calc 参数 "count" 类型应为 integer，实际为 string)"},
        {R"({"expression": "1", "count": 1})", ""},
        {R"({"expression": "1", "count": 10})", ""},
        {R"({"expression": "1", "count": 0})", R"(calc 参数 "count" 小于最小值 1)"},
        {R"({"expression": "1", "count": 11})", R"(calc 参数 "count" 大于最大值 10)"},
        {R"({"expression": "1", "ratio": 3})", ""},
        {R"({"expression": "1", "ratio": 0.5})", ""},
        {R"({"expression": "1", "ratio": 0.25})", R"(calc 参数 "ratio" 小于最小值 0.5)"},
        {R"({"expression": "1", "ratio": true})", R"(calc 参数 "ratio" 类型应为 number，实际为 boolean)"},
        {R"({"expression": "1", "mode": "slow"})", ""},
        {R"({"expression": "1", "mode": "warp"})", R"(calc 参数 "mode" 取值不在允许集合内)"},
        {R"({"expression": "1", "mode": null})", ""},
        {R"({"expression": "1", "flag": "yes"})", R"(calc 参数 "flag" 类型应为 boolean，实际为 string)"},
        {R"({"expression": "1", "items": {}})", R"(calc 参数 "items" 类型应为 array，实际为 object)"},
        {R"({"expression": "1", "options": []})", R"(calc 参数 "options" 类型应为 object，实际为 array)"},
        {R"({"expression": "1", "anything": [1, {"a": 2}]})", ""},
        {R"({"expression": "1", "untyped": 2})", ""},
        {R"({"expression": "1", "untyped": 3})", R"(calc 参数 "untyped" 取值不在允许集合内)"},
        {R"({"expression": "1", "loose": 42})", ""},
        {R"({"expression": "1", "unmentioned": [1]})", ""},
    };
    // Each row is checked in both directions. If validation returns for a row that expects an
    // error, the first expectation fails; if it throws for an accepted row, the message differs
    // from the empty text.
    for (const Case& c : cases) {
        const Json arguments = Json::parse(c.arguments);
        try {
            const Json checked = validateToolArguments(arguments, schema, "calc");
            EXPECT_STREQ(c.error, "") << c.arguments;
            // The validated arguments must equal the input, so validation adds no values and drops
            // no unmentioned ones.
            EXPECT_EQ(checked, arguments) << c.arguments;
        } catch (const ToolValidationException& e) {
            EXPECT_EQ(e.message().toStdString(), c.error) << c.arguments;
            EXPECT_EQ(e.what(), "ToolValidationException: " + std::string(c.error));
        }
    }
}

// A missing key, a null value and null in place of the whole argument object all give the same
// message. The count of 0 shows that validation comes before the handler, and the valid call
// afterwards proves that the counter works.
TEST(ToolValidationTest, AViolationFailsTheRunWithoutCallingTheHandler) {
    int calls = 0;
    const ToolRegistry registry({echoTool("evaluate", "ok", Json{{"required", {"expression"}}}, &calls)});
    for (const Json& arguments : {Json::object(), Json{{"expression", nullptr}}, Json()}) {
        const ToolResult result = runTool(registry, "evaluate", arguments);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.content, "");
        EXPECT_EQ(result.error, R"(ToolValidationException: evaluate 缺少必填参数 "expression")");
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(runTool(registry, "evaluate", Json{{"expression", "1"}}).ok);
    EXPECT_EQ(calls, 1);
}
