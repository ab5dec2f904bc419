// Planning aids and the risk scan: what they read from a model's reply, what they record and what they
// answer, with the real chat turn against a scripted OpenAI-compatible server on loopback.
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "super_agent_fixture.h"

using namespace pavlune;
using namespace pavlune::test;

namespace {

using SuperAidsTest = SuperAgentFixture;

// Engine name expected in replies that come from the scripted server; an aid reporting it counts
// as answered by a real model.
const std::string kEngine = "openai-compatible:scripted";

// The rows pin the order of attempts: a fenced block first, then the whole text, then the span
// from the first opening brace to the last closing one. An attempt that yields something other
// than an object falls through to the next, and when all fail the answer is an empty object.
TEST(SuperAgentJsonInReply, TheFirstObjectIsFoundInFenceWholeTextOrOuterBraces) {
    struct Case {
        const char* reply;
        const char* object;  // compact JSON of the answer
    };
    // Two separate objects in prose give an empty object, because the outer span from {"a" to the
    // end of {"b": 2} is not valid JSON. A fence around the first one settles it, so {"a":1} wins.
    // An array holding one object fails as whole text but succeeds by its outer braces, while a
    // closing brace ahead of the opening one leaves no span at all.
    const Case cases[] = {
        {"```json\n{\"questions\": [\"谁?\"]}\n```", R"({"questions":["谁?"]})"},
        {"{\"questions\": [\"谁?\"]}", R"({"questions":["谁?"]})"},
        {"好的：{\"questions\": [\"谁?\"]} 以上。", R"({"questions":["谁?"]})"},
        {"```JSON\n{\"a\": 1}\n```", R"({"a":1})"},
        {"```\n{\"a\": 1}\n```", R"({"a":1})"},
        {"先看 {\"a\": 1} 再看 {\"b\": 2}", "{}"},
        {"```json\n{\"a\": 1}\n``` 和 {\"b\": 2}", R"({"a":1})"},
        {"[1, 2, 3]", "{}"},
        {"[{\"a\": 1}]", R"({"a":1})"},
        {"```json\n[1]\n``` {\"a\": 1}", R"({"a":1})"},
        {"``` unclosed {\"a\": 1}", R"({"a":1})"},
        {"no object } here {", "{}"},
        {"   ", "{}"},
        {"\"text\"", "{}"},
        {"{\"a\": {\"b\": [1, {\"c\": null}]}}", R"({"a":{"b":[1,{"c":null}]}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(SuperAgent::_parseJsonObject(QString::fromUtf8(c.reply)).dump(), c.object);
    }
}

// The engine name decides first: a missing name, the builtin loop or a failed remote is degraded
// even with ok true. A real engine name is degraded only by a boolean false, so the string "false"
// and an absent ok both pass.
TEST(SuperAgentJsonInReply, OnlyARealEngineIsNotDegraded) {
    struct Case {
        Json reply;
        bool degraded;
    };
    const Case cases[] = {
        {{{"ok", true}, {"engine", kEngine}}, false},
        {{{"engine", "local-inference-failed"}}, false},
        {{{"ok", "false"}, {"engine", "llama.cpp[tiny.gguf]"}}, false},
        {{{"ok", false}, {"engine", kEngine}}, true},
        {{{"ok", true}, {"engine", "builtin-agent-loop"}}, true},
        {{{"ok", true}, {"engine", "remote-failed"}}, true},
        {{{"ok", true}}, true},
        {{{"ok", false}, {"engine", "error"}, {"error", "x"}}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SuperAgent::_engineDegraded(c.reply), c.degraded) << c.reply.dump();
}

// Each model aid with a structured answer, then with prose, and what it records.
TEST_F(SuperAidsTest, ClarifyReadsTheObjectAndRecordsItEitherWay) {
    // The fenced reply is deliberately uneven: padded strings, a blank question, a bare string
    // where a list belongs and a number inside a list. The expectations below show how each is
    // normalised.
    ai.script({"```json\n{\"questions\": [\" 哪个环境? \", \"\"], \"implicit_goal\": \" 稳定发布 \", "
               "\"missing_conditions\": \"版本号\", \"acceptance_criteria\": [1, \"回滚可用\"]}\n```"});
    const Json structured = act("clarify", {{"goal", " 发布新版 "}, {"context", " 周五 "}});
    EXPECT_EQ(structured["ok"], true);
    EXPECT_EQ(structured["engine"], kEngine);
    EXPECT_EQ(structured["degraded"], false);
    EXPECT_EQ(structured["structured"], true);
    // Entries are trimmed and blank ones dropped, so two questions become one.
    EXPECT_EQ(structured["questions"].dump(), R"(["哪个环境?"])");
    EXPECT_EQ(structured["implicit_goal"], "稳定发布");
    // A bare string is taken as a list of one, and in the next list the number 1 becomes the text
    // "1".
    EXPECT_EQ(structured["missing_conditions"].dump(), R"(["版本号"])");
    EXPECT_EQ(structured["acceptance_criteria"].dump(), R"(["1","回滚可用"])");
    const Json record = structured["clarification"];
    EXPECT_EQ(record["goal"], "发布新版");
    EXPECT_EQ(record["id"], 1) << "the store's id, after the record's own keys";
    EXPECT_EQ(std::prev(record.end()).key(), "id");
    // The prompt is compared whole, so any change to its wording, line order or field list must be
    // made here too. Goal and context appear trimmed.
    EXPECT_EQ(ai.userTexts()[0],
              "你是 Dedad Azoru 的需求澄清器（clarify），只输出一个 JSON 对象，不要解释。\n"
              "硬性要求：缺失的信息必须写进 questions 或 missing_conditions；禁止脑补假设，不得把猜测写成 acceptance_criteria。\n"
              "目标：发布新版\n已知上下文：周五\n"
              "JSON 字段：questions(string[])、implicit_goal(string)、missing_conditions(string[])、acceptance_criteria(string[])。");

    // Prose of 1500 characters is over the limit for a clarification's raw text, so the record
    // keeps the first 1200 and an ellipsis. Nothing is parsed from it, yet the record is still
    // written.
    const QString prose = QString(1500, QChar(u'长'));
    ai.script({prose});
    const Json unstructured = act("clarify", {{"goal", "发布新版"}});
    EXPECT_EQ(unstructured["structured"], false);
    EXPECT_EQ(unstructured["questions"].dump(), "[]");
    EXPECT_EQ(unstructured["implicit_goal"], "");
    EXPECT_EQ(unstructured["clarification"]["raw"], u8(prose.left(1200) + QChar(u'…')));
    // With no context argument the context line is left out of the prompt altogether, not written
    // empty.
    EXPECT_FALSE(ai.userTexts()[1].contains("已知上下文"));

    const Json stored = store->readRecordsNow("super_clarifications");
    ASSERT_EQ(stored.size(), 2u);
    // Read back from the store, the id comes first, whereas the record returned by the call
    // carries it last. Code that depends on key order has to know which of the two it holds.
    EXPECT_EQ(stored[0].begin().key(), "id");
    EXPECT_EQ(stored[0]["questions"].dump(), R"(["哪个环境?"])");
    EXPECT_EQ(act("describe")["clarifications"], 2);
    EXPECT_EQ(act("clarify", {{"goal", "  "}})["error"], "目标内容为空");
    // The blank goal is refused before the model is called, so the server has still seen only the
    // two earlier requests.
    EXPECT_EQ(ai.requests().size(), 2);

    QStringList logged;
    for (const QString& topic : topics())
        logged << topic;
    EXPECT_EQ(logged.count("super.cognitive.clarify"), 2);
}

// Only the surface instruction falls back to the goal given by the caller, as in the second and
// third rows. A reply without an implicit goal leaves that field empty, so the goal is not passed
// off as the model's finding.
TEST_F(SuperAidsTest, ImplicitGoalFallsBackToTheGoalAndJoinsTheDecisionLog) {
    struct Case {
        QString reply;
        const char* surface;
        const char* implicitGoal;
        bool structured;
    };
    const Case cases[] = {
        {R"({"surface_instruction": " 导出报表 ", "implicit_goal": "给老板看趋势", "confirm_points": ["周期?"]})",
         "导出报表", "给老板看趋势", true},
        {R"({"implicit_goal": "给老板看趋势"})", "把报表导出来", "给老板看趋势", true},
        {"我不确定。", "把报表导出来", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        ai.script({c.reply});
        const Json reply = act("implicit_goal", {{"goal", "把报表导出来"}});
        EXPECT_EQ(reply["structured"], c.structured);
        EXPECT_EQ(reply["surface_instruction"], c.surface);
        EXPECT_EQ(reply["implicit_goal"], c.implicitGoal);
        EXPECT_EQ(reply["entry"]["kind"], "implicit_goal");
        EXPECT_EQ(reply["entry"]["raw"], u8(c.reply));
    }
    EXPECT_TRUE(ai.userTexts()[0].startsWith("你是 Dedad Azoru 的隐性目标分析器（implicit_goal），只输出一个 JSON 对象，不要解释。\n"));
    EXPECT_TRUE(ai.userTexts()[0].endsWith("目标：把报表导出来\nJSON 字段：surface_instruction(string)、implicit_goal(string)、confirm_points(string[])。"));
    // All three replies were logged, the unstructured one included, and the store and the view
    // agree on the number.
    EXPECT_EQ(store->readRecordsNow("super_decision_log").size(), 3u);
    EXPECT_EQ(act("decision_log")["decision_log"].size(), 3u);
}

TEST_F(SuperAidsTest, OptionsKeepTwoOrThreeRoutes) {
    // Builds a reply with the given number of routes. Costs is a bare string and fit is padded,
    // while risks and tradeoff are absent, so the normalised route shows how each of these is
    // filled in.
    const auto routes = [](int count) {
        Json list = Json::array();
        for (int i = 0; i < count; ++i)
            list.push_back({{"name", "路线" + std::to_string(i)}, {"benefits", {"快"}}, {"costs", "贵"}, {"fit", " 适合 "}});
        return Json{{"options", list}, {"recommendation", " 路线0 "}}.dump();
    };
    struct Case {
        std::string reply;
        size_t routes;
        bool inRange;
    };
    // Four routes are cut to three, and the range flag is judged on what is left. A single route
    // is kept but reported as out of range. In the fourth row the number is dropped and the two
    // maps take their names from title, which also stands in for a null name.
    const Case cases[] = {
        {routes(4), 3, true},
        {routes(2), 2, true},
        {routes(1), 1, false},
        {R"({"options": [1, {"title": "按标题"}, {"name": null, "title": "空名取标题"}]})", 2, true},
        {"没有路线", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ai.script({qs(c.reply)});
        const Json reply = act("options", {{"goal", "迁移数据库"}, {"constraints", {"零停机", " "}}});
        ASSERT_EQ(reply["options"].size(), c.routes);
        EXPECT_EQ(reply["meets_route_range"], c.inRange);
        EXPECT_EQ(reply["report"]["options"].size(), c.routes);
    }
    // The view lists the newest first, so of the five reports the last element belongs to the
    // first row. By the same order, index 1 further down is the fourth row, the one with titles.
    const Json first = act("decision_log", {{"limit", 5}})["options"].back();
    EXPECT_EQ(first["recommendation"], "路线0");
    EXPECT_EQ(first["options"][0].dump(),
              R"({"name":"路线0","benefits":["快"],"costs":["贵"],"risks":[],"fit":"适合","tradeoff":""})");
    const Json titled = act("decision_log")["options"][1]["options"];
    EXPECT_EQ(titled[0]["name"], "按标题");
    EXPECT_EQ(titled[1]["name"], "空名取标题");
    EXPECT_TRUE(ai.userTexts()[0].contains("\n目标：迁移数据库\n约束：零停机\nJSON 字段：options[{name、"));

    // A reply longer than the options' cut is kept whole up to 1600 characters.
    const QString prose = QString(1500, 'x');
    ai.script({prose});
    EXPECT_EQ(act("options", {{"goal", "g"}})["report"]["raw"], u8(prose));
}

// Without a real model every aid says so, and still records what it got.
TEST_F(SuperAidsTest, EveryAidIsDegradedWithoutARealModel) {
    // The server is started only to obtain its address fields and is then destroyed, so the
    // payload points at a port where it no longer listens. The fields must be taken before the
    // reset.
    std::optional<ScriptedOpenAiServer> stopped;
    stopped.emplace();
    const Json gone = stopped->withAddress(Json::object());
    stopped.reset();
    struct Case {
        const char* name;
        // The throwing variant contains no co_await or co_return, so it is a plain function and
        // throws at the call itself, before there is a task to await. The aids have to catch that
        // as well.
        std::function<QCoro::Task<Json>(Json)> chatWith;
        const char* engine;
    };
    const Case cases[] = {
        {"builtin loop", [this](Json payload) { return backend->_chat(std::move(payload)); }, "builtin-agent-loop"},
        {"server stopped",
         [this, gone](Json payload) {
             // The stopped server's fields are laid over the aid's own payload, replacing keys of
             // the same name and leaving the rest as the aid built them.
             for (const auto& [key, value] : gone.items())
                 payload[key] = value;
             return backend->_chat(std::move(payload));
         },
         "remote-failed"},
        {"the call throws", [](Json) -> QCoro::Task<Json> { throw std::runtime_error("连接中断"); }, "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chat = c.chatWith;
        for (const char* aid : {"clarify", "implicit_goal", "options", "risk_scan"}) {
            const Json reply = act(aid, {{"goal", "整理周报"}});
            // A degraded aid still answers ok, even when the chat call threw, so callers must look
            // at the degraded flag to tell whether a model was involved.
            EXPECT_EQ(reply["ok"], true) << aid;
            EXPECT_EQ(reply["engine"], c.engine) << aid;
            EXPECT_EQ(reply["degraded"], true) << aid;
        }
    }
    // The throwing row ran last, so the newest clarification is its own, with the exception's text
    // kept as the raw reply.
    const Json thrown = act("decision_log", {{"limit", 1}})["clarifications"][0];
    EXPECT_EQ(thrown["raw"], "连接中断");
    EXPECT_EQ(thrown["structured"], false);
}

TEST_F(SuperAidsTest, TheDecisionLogKeepsTheNewestHundredAndCountsAll) {
    EXPECT_EQ(act("log_decision", {{"choice", "  "}})["error"], "choice 不能为空");
    const Json first = act("log_decision", {{"choice", " 方案A "},
                                            {"options_considered", " 方案A "},
                                            {"reason", " 最省事 "},
                                            {"constraints", {"预算", ""}},
                                            {"rejected", 3},
                                            {"ticket_id", " ticket-404 "}})["entry"];
    EXPECT_EQ(first.begin().key(), "ts");
    EXPECT_EQ(first["kind"], "decision");
    EXPECT_EQ(first["choice"], "方案A");
    EXPECT_EQ(first["options_considered"].dump(), R"(["方案A"])");
    EXPECT_EQ(first["reason"], "最省事");
    EXPECT_EQ(first["constraints"].dump(), R"(["预算"])");
    // A number is not wrapped into a list the way the lone string in options_considered is; it
    // gives an empty list.
    EXPECT_EQ(first["rejected"].dump(), "[]");
    EXPECT_EQ(first["ticket_id"], "ticket-404");
    // Adds c1 to c149 after the first entry, 150 in total, which is more than the 100 a view can
    // return.
    for (int i = 1; i < 150; ++i)
        act("log_decision", {{"choice", "c" + std::to_string(i)}});

    struct Case {
        Json limit;
        size_t size;
    };
    // Null stands for an absent limit and gives the default of 20, as does the string "5", since
    // only numbers are accepted. Numbers lose their fraction, 7.9 becoming 7, and are held between
    // 1 and 100, so 0 and -4 give 1 and 500 gives 100.
    const Case cases[] = {{nullptr, 20}, {0, 1}, {-4, 1}, {"5", 20}, {7.9, 7}, {500, 100}};
    for (const Case& c : cases) {
        Json args = Json::object();
        if (!c.limit.is_null())
            args["limit"] = c.limit;
        const Json view = act("decision_log", args);
        SCOPED_TRACE(args.dump());
        EXPECT_EQ(view["limit"], c.size);
        ASSERT_EQ(view["decision_log"].size(), c.size);
        EXPECT_EQ(view["decision_log"][0]["choice"], "c149") << "newest first";
        EXPECT_EQ(view["decisions"].size(), 0u);
    }
    EXPECT_EQ(act("describe")["decision_log"], 150);
    // The newest hundred run from c149 down to c50, which is 149 - 50 + 1 entries.
    EXPECT_EQ(act("decision_log", {{"limit", 100}})["decision_log"].back()["choice"], "c50");

    // A restart counts every stored record and holds the newest again.
    restart();
    EXPECT_EQ(act("describe")["decision_log"], 150);
    EXPECT_EQ(act("decision_log", {{"limit", 1}})["decision_log"][0]["choice"], "c149");
    // The store keeps records oldest first, the reverse of the view, and the entries beyond the
    // newest hundred are still there.
    EXPECT_EQ(store->readRecordsNow("super_decision_log")[0]["choice"], "方案A");
}

// Each row of the keyword table alone, the rows that depend on others, and the mandate entry.
TEST(SuperAgentRiskRules, EachRowAndTheMandateEntry) {
    struct Case {
        const char* goal;
        std::optional<Json> mandate;
        QStringList tools;
        std::vector<std::array<const char*, 3>> risks;  // level, type, detail
    };
    const Json chatOnly = {{"allowed_tools", {"chat"}}};
    // Hits are listed in the table's order, not the goal's: the second row names 清空 before rm -rf
    // and delete, and matching ignores case. Publishing rises from medium to high once production
    // is mentioned, and a batch word does so beside a destructive one. With no mandate only chat
    // is allowed, while an empty list allows nothing. A number in allowed_tools matches a tool by
    // its text, so 1 permits "1".
    const Case cases[] = {
        {"整理周报", std::nullopt, {}, {}},
        {"DELETE old rows then rm -rf /tmp/x and 清空缓存", std::nullopt, {},
         {{"high", "destructive", "涉及破坏性删除/清空操作（命中：清空、rm -rf、delete）"}}},
        {"overwrite the config", std::nullopt, {}, {{"medium", "overwrite", "涉及覆盖/覆写既有内容（命中：overwrite）"}}},
        {"Deploy the release", std::nullopt, {}, {{"medium", "publish", "涉及发布或部署动作（命中：deploy、release）"}}},
        {"deploy to prod", std::nullopt, {}, {{"high", "publish", "涉及生产环境发布/上线（命中：deploy）"}}},
        {"上线到生产环境", std::nullopt, {}, {{"high", "publish", "涉及生产环境发布/上线（命中：上线）"}}},
        {"rotate the API Key", std::nullopt, {}, {{"high", "secrets", "涉及密钥/密码/凭据操作（命中：api key）"}}},
        {"mkfs the disk, dd if=/dev/zero", std::nullopt, {}, {{"high", "disk", "涉及磁盘/分区/格式化等底层操作（命中：mkfs、dd if=）"}}},
        {"free VRAM on the GPU", std::nullopt, {}, {{"medium", "gpu", "涉及显存/GPU 资源占用（命中：gpu、vram）"}}},
        {"sudo chmod 777", std::nullopt, {}, {{"high", "permission", "涉及权限变更/提权（命中：chmod、sudo）"}}},
        {"批量重命名", std::nullopt, {}, {{"medium", "batch", "涉及批量/全量操作（命中：批量）"}}},
        {"删除所有日志", std::nullopt, {},
         {{"high", "destructive", "涉及破坏性删除/清空操作（命中：删除）"}, {"high", "batch", "涉及批量/全量操作（命中：所有）"}}},
        {"整理周报", std::nullopt, {"chat", "shell", "web"},
         {{"high", "mandate", "请求工具 shell、web 超出 Mandate 授权范围（允许：chat）"}}},
        {"整理周报", Json{{"allowed_tools", Json::array()}}, {"chat"},
         {{"high", "mandate", "请求工具 chat 超出 Mandate 授权范围（允许：）"}}},
        {"整理周报", Json{{"allowed_tools", {"shell", 1}}}, {"1", "shell"}, {}},
        {"整理周报", chatOnly, {"chat"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.goal);
        const Json risks = SuperAgent::_deterministicRisks(QString::fromUtf8(c.goal), c.mandate, c.tools);
        // The size check must stop the test on a mismatch, because the loop indexes risks by the
        // expected count.
        ASSERT_EQ(risks.size(), c.risks.size()) << risks.dump();
        for (size_t i = 0; i < c.risks.size(); ++i) {
            EXPECT_EQ(risks[i]["level"], c.risks[i][0]);
            EXPECT_EQ(risks[i]["type"], c.risks[i][1]);
            EXPECT_EQ(risks[i]["detail"], c.risks[i][2]);
            EXPECT_EQ(risks[i]["source"], "rule");
        }
    }
    EXPECT_EQ(SuperAgent::_deterministicRisks("rm -rf", std::nullopt, {})[0]["mitigation"],
              "先在隔离副本演练，确认可回滚备份后再执行");
}

TEST_F(SuperAidsTest, TheRiskScanMergesTheModelsRisksAndAuditsTheHighOnes) {
    // Six entries, each with its own fate: the blank low one and the plain string are discarded on
    // reading, leaving four. The second repeats a rule's finding word for word and the fourth
    // repeats the first once trimmed, so both disappear in the merge.
    const Json modelRisks = {
        {"risks",
         {{{"level", "HIGH"}, {"type", " network "}, {"detail", " 外网访问 "}, {"mitigation", " 走代理 "}},
          {{"level", "high"}, {"type", "destructive"}, {"detail", "涉及破坏性删除/清空操作（命中：删除）"}},
          {{"level", "severe"}, {"detail", "未知级别"}},
          {{"level", "high"}, {"type", "network"}, {"detail", "外网访问"}},
          {{"level", "low"}, {"type", " "}, {"detail", " "}},
          "not a map"}}};
    ai.script({"```json\n" + qs(modelRisks.dump()) + "\n```"});
    const Json reply = act("risk_scan", {{"goal", "删除旧备份"},
                                         {"mandate", {{"allowed_tools", {"chat"}}, {"scope", "备份"}}},
                                         {"tools", {"chat", "shell"}}});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["engine"], kEngine);
    EXPECT_EQ(reply["degraded"], false);
    EXPECT_EQ(reply["model_structured"], true);
    EXPECT_EQ(reply["high_risk"], true);
    EXPECT_EQ(reply["mandate_unchanged"], true);
    // The rules find 删除 in the goal, and shell lies outside the mandate's chat.
    ASSERT_EQ(reply["deterministic"].size(), 2u);
    // This list is taken before the merge, so it still holds both duplicates.
    ASSERT_EQ(reply["model_risks"].size(), 4u);
    EXPECT_EQ(reply["model_risks"][0].dump(),
              R"({"level":"high","type":"network","detail":"外网访问","mitigation":"走代理","source":"model"})");
    // A level outside the known set becomes unknown and is not treated as high, so this risk is
    // merged but not audited.
    EXPECT_EQ(reply["model_risks"][2]["level"], "unknown");
    EXPECT_EQ(reply["model_risks"][2]["type"], "unspecified");
    EXPECT_EQ(reply["model_risks"][3]["level"], "high");
    const Json merged = reply["risks"];
    // Two rule risks come first, then the two model risks that are new, giving four.
    ASSERT_EQ(merged.size(), 4u) << merged.dump();
    EXPECT_EQ(merged[0]["type"], "destructive");
    EXPECT_EQ(merged[1]["type"], "mandate");
    EXPECT_EQ(merged[2]["detail"], "外网访问");
    EXPECT_EQ(merged[3]["detail"], "未知级别");

    // Only the high risks of the merged list are audited: destructive, mandate and network.
    // Duplicates are gone by then and leave no second audit record.
    EXPECT_EQ(reply["audit_count"], 3);
    EXPECT_EQ(reply["audit_logged"], true);
    const Json audits = store->readRecordsNow("super_audit_events");
    ASSERT_EQ(audits.size(), 3u);
    EXPECT_EQ(audits[0].begin().key(), "id");
    EXPECT_EQ(audits[0]["goal"], "删除旧备份");
    EXPECT_EQ(audits[1]["type"], "mandate");
    EXPECT_EQ(audits[1]["source"], "rule");
    EXPECT_EQ(audits[2]["source"], "model");

    const QString prompt = ai.userTexts()[0];
    // The prompt already lists the rule findings, so the rules have to run before the model is
    // asked. The mandate is passed as whole JSON, including scope, which no rule here reports on.
    EXPECT_TRUE(prompt.startsWith("你是 Dedad Azoru 的风险扫描器（risk_scan），只输出一个 JSON 对象，不要解释。\n"
                                  "要求：只补充下面程序规则未覆盖的风险；没有新增就返回空数组，禁止编造。\n目标：删除旧备份\n"
                                  R"(授权 Mandate：{"allowed_tools":["chat"],"scope":"备份"})"
                                  "\n拟使用工具：chat、shell\n程序规则已识别风险：[{\"level\":\"high\",\"type\":\"destructive\",")) << prompt.toStdString();
    EXPECT_TRUE(prompt.endsWith("JSON 字段：risks[{level(low|medium|high)、type、detail、mitigation}]。"));

    QStringList logged;
    for (const QString& topic : topics())
        logged << topic;
    // Each audited risk logs its own event, while the scan as a whole logs one.
    EXPECT_EQ(logged.count("super.risk.audit"), 3);
    EXPECT_EQ(logged.count("super.cognitive.risk_scan"), 1);
    EXPECT_EQ(act("risk_scan", {{"goal", " "}})["error"], "目标内容为空");
}

}  // namespace
