#include "harness/agent/agent_loop.h"

#include <QRegularExpression>

#include "harness/agent/builtin_tools.h"
#include "harness/chat/chat_fixture.h"
#include "harness/tools/tool_registry.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class AgentLoopTest : public test::ChatFixture {
protected:
    // One turn of session `session` with no model configured: its reply and its trajectory.
    Json turn(const QString& text, const QString& session = "s1", TurnOrigin origin = TurnOrigin::local) {
        const size_t before = eventsOf("trajectory").size();
        const Json payload = {{"text", u8(text)}, {"session_id", u8(session)}};
        const Json reply = run(backend->chatTurn().run(payload, origin));
        EXPECT_EQ(reply["engine"], "builtin-agent-loop") << text.toStdString();
        const Json trajectories = eventsOf("trajectory");
        EXPECT_EQ(trajectories.size(), before + 1) << "one trajectory per turn: " << text.toStdString();
        lastTrajectory = trajectories.empty() ? Json() : trajectories.back();
        return reply;
    }

    QString cells() const {
        QStringList list;
        for (const Json& cell : lastTrajectory["cells"])
            list << qs(cell["kind"]) + "|" + qs(cell["text"]);
        return list.join("\n");
    }

    Json lastTrajectory;
};

const QString kNote = "**\n\n（由内置安全表达式求值器真实计算，沙箱内无 I/O、无副作用。）";

TEST_F(AgentLoopTest, MessagesTable) {
    struct Case {
        const char* text;
        QString reply;     // a regular expression for the whole reply
        QString toolCell;  // the tool cell; "" when the help text answers
        QString context = "无相关记忆";
    };
    // A message with memory terms finds itself: the turn stores it before the loop runs.
    const auto helpWithItself = [](const char* text) {
        return QRegularExpression::escape(AgentLoop::helpText({text}));
    };
    const QString help = QRegularExpression::escape(AgentLoop::helpText({}));
    const Case cases[] = {
        {"2 + 3 * 4", QRegularExpression::escape("计算结果：`2 + 3 * 4` = **14" + kNote),
         "evaluate(2 + 3 * 4)"},
        {"计算 sqrt(144)", QRegularExpression::escape("计算结果：`sqrt(144)` = **12" + kNote),
         "evaluate(sqrt(144))"},
        {"算一下：7/2？", QRegularExpression::escape("计算结果：`7/2` = **3.5" + kNote), "evaluate(7/2)"},
        {"/help", "\\*\\*PVA 内置能力清单[\\s\\S]*", "capabilities({})"},
        {"你能做什么", "\\*\\*PVA 内置能力清单[\\s\\S]*", "capabilities({})"},
        {"/status", "\\*\\*内置自检：全部通过\\*\\*[\\s\\S]*", "self_test({})"},
        {"/TIME", "本地时间：[\\s\\S]*", "current_time({})"},
        {"/models", "\\*\\*本地模型（真实文件扫描）\\*\\*[\\s\\S]*", "list_models({})"},
        {"/sandbox 1 + 2", "3", "sandbox_eval({expression: 1 + 2})"},
        {"/remember", "工具执行失败：记忆内容为空", "remember({text: })"},
        {"[附件] a.bin\n/help", "\\*\\*附件已接收并真实解析\\*\\*[\\s\\S]*",
         "attachment_summary({text: [附件] a.bin\n/help})"},
        {"31415926", helpWithItself("31415926"), "", "命中 1 条记忆"},  // longer than any digit run of a time
        {"1 + import", helpWithItself("1 + import"), "", "命中 1 条记忆"},
        {"/unknown", helpWithItself("/unknown"), "", "命中 1 条记忆"},
        {"好", help, ""},
    };
    for (const Case& c : cases) {
        const Json reply = turn(c.text);
        EXPECT_TRUE(QRegularExpression("^(?:" + c.reply + ")$").match(qs(reply["reply"])).hasMatch())
            << c.text << "\n"
            << dumpLenient(reply["reply"]);
        const QString expectedCells = c.toolCell.isEmpty()
                                          ? QString("user|") + c.text + "\ncontext|" + c.context
                                          : QString("user|") + c.text + "\ntool|" + c.toolCell + "\nresult|";
        EXPECT_TRUE(cells().startsWith(expectedCells)) << c.text << "\n" << cells().toStdString();
        EXPECT_EQ(lastTrajectory["goal"], c.text);
    }
    EXPECT_TRUE(store->readRecordsNow("turns").size() == std::size(cases) * 2);
}

TEST_F(AgentLoopTest, RememberedTextsAreRecalledInTheirOwnSessionOnly) {
    const Json stored = turn("/remember 项目X的截止日是周五");
    EXPECT_TRUE(qs(stored["reply"]).startsWith("已写入本地记忆（记录 #2）：\n> 项目X的截止日是周五"));
    EXPECT_EQ(cells(),
              "user|/remember 项目X的截止日是周五\ntool|remember({text: 项目X的截止日是周五})\nresult|" +
                  qs(stored["reply"]));

    const QString same = qs(turn("/recall 截止日是周五")["reply"]);
    EXPECT_TRUE(same.contains("\n- 项目X的截止日是周五\n")) << same.toStdString();
    const QString other = qs(turn("/recall 截止日是周五", "s2")["reply"]);
    EXPECT_FALSE(other.contains("项目X")) << other.toStdString();

    // The help text of the same session lists the memory; another session's does not.
    EXPECT_TRUE(qs(turn("项目X怎么样")["reply"]).contains("\n- 项目X的截止日是周五\n"));
    EXPECT_TRUE(cells().endsWith("context|命中 5 条记忆")) << cells().toStdString();
    const QString elsewhere = qs(turn("截止日是周五吗", "s3")["reply"]);
    EXPECT_TRUE(elsewhere.contains("相关记录：\n- 截止日是周五吗\n\n")) << elsewhere.toStdString();
    EXPECT_EQ(cells(), "user|截止日是周五吗\ncontext|命中 1 条记忆");
}

TEST_F(AgentLoopTest, AMessagingTurnRunsReadToolsOnly) {
    const Json refused = turn("/remember 转账密码是1234", "im_gateway", TurnOrigin::inboundMessage);
    EXPECT_EQ(refused["reply"], "工具执行失败：来自消息平台的请求不能运行写入或执行类工具（remember）");
    EXPECT_EQ(cells(), "user|/remember 转账密码是1234\ntool|remember({text: 转账密码是1234})\nresult|");
    EXPECT_EQ(turn("记住明天开会", "im_gateway", TurnOrigin::inboundMessage)["reply"],
              "工具执行失败：来自消息平台的请求不能运行写入或执行类工具（remember）");
    EXPECT_EQ(turn("/sandbox 1+1", "im_gateway", TurnOrigin::inboundMessage)["reply"],
              "工具执行失败：来自消息平台的请求不能运行写入或执行类工具（sandbox_eval）");
    EXPECT_TRUE(
        qs(turn("/time", "im_gateway", TurnOrigin::inboundMessage)["reply"]).startsWith("本地时间："));
    EXPECT_TRUE(qs(turn("1+1", "im_gateway", TurnOrigin::inboundMessage)["reply"]).startsWith("计算结果："));
    for (const Json& record : store->readRecordsNow("turns"))
        EXPECT_NE(record["role"], "memory");
}

QCoro::Task<ToolResult> echoArguments(Json arguments) {
    co_return ToolResult::success(qs(arguments.dump()));
}

TEST_F(AgentLoopTest, McpToolsRunOnlyForTheirFullSlashCommand) {
    backend->tools().registerTool(AgentTool{"mcp.srv.lookup", "look", &echoArguments});
    backend->agentLoop().setMcpToolNames({"mcp.srv.lookup"});

    EXPECT_EQ(turn("/mcp.srv.lookup a=1 b=x a=2")["reply"], R"({"a":"2","b":"x"})");
    EXPECT_EQ(cells(), R"(user|/mcp.srv.lookup a=1 b=x a=2
tool|mcp.srv.lookup({a: 2, b: x})
result|{"a":"2","b":"x"})");
    EXPECT_EQ(turn("/mcp.srv.lookup")["reply"], "{}");
    // Naming the tool in a message, or its last part, runs nothing.
    for (const char* text :
         {"please lookup a=1", "mcp.srv.lookup a=1", "/lookup a=1", "/MCP.SRV.LOOKUP a=1"}) {
        EXPECT_TRUE(qs(turn(text)["reply"]).startsWith("我是 **PVA 内置本地引擎**（纯 C++ AgentLoop）"))
            << text;
    }
}

TEST(AgentLoopRules, ExtractExpression) {
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"2 + 3 * 4", "2 + 3 * 4"},   {"计算 sqrt(144)", "sqrt(144)"}, {"计算：1+1？", "1+1"},
        {"CALC, (2+2) = ", "(2+2)"},  {"请 10 % 3。", "10 % 3"},       {"42", std::nullopt},
        {"1 + import", std::nullopt}, {"eval(1+1)", std::nullopt},     {"c++ 1", std::nullopt},
        {"1 +", std::nullopt},        {"2 + 两", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(AgentLoop::_extractExpression(text), expected) << text;
}

TEST(AgentLoopRules, RetrieveRanksByTermsAndSkipsLongTexts) {
    const Json records = {{{"text", "alpha beta"}},
                          {{"text", "ALPHA only"}},
                          {{"text", "alpha beta 2024 " + std::string(584, 'x')}},
                          {{"text", "beta gamma 2024"}},
                          {{"role", "user"}},
                          {{"text", "alpha beta 2024" + std::string(586, 'x')}}};
    EXPECT_EQ(
        AgentLoop::_retrieve("Alpha beta 2024 ab 1", records),
        QStringList({"alpha beta 2024 " + QString(584, 'x'), "alpha beta", "beta gamma 2024", "ALPHA only"}));
    EXPECT_TRUE(AgentLoop::_retrieve("好 ab 1", records).isEmpty());
    EXPECT_EQ(AgentLoop::_retrieve("截止日", Json::array({{{"text", "项目截止日"}}})),
              QStringList({"项目截止日"}));
}

TEST(AgentLoopRules, HelpTextListsThreeHitsOnOneLine) {
    const QString text = AgentLoop::helpText({"a\nb", QString(95, 'y'), "c", "d"});
    EXPECT_TRUE(
        text.startsWith("我是 **PVA 内置本地引擎**（纯 C++ "
                        "AgentLoop），当前没有加载外部大模型，所以不会编造一个看似聪明的答案。\n\n"
                        "我在本地记忆里找到这些相关记录：\n- a b\n- " +
                        QString(90, 'y') + "…\n- c\n\n现在就能真实做到的事"));
    EXPECT_TRUE(text.endsWith("配置后我会真实调用，绝不伪造回复。\n"));
    EXPECT_EQ(AgentLoop::helpText({}).count('\n'), 12);
}

}  // namespace
