#include "harness/agent/builtin_tools.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "harness/backend/embedded_backend.h"
#include "harness/tools/safe_expression.h"
#include "harness/tools/tool_registry.h"
#include "support/backend_fixture.h"

using namespace pavlune;
using pavlune::test::run;

namespace {

class BuiltinToolsTest : public test::BootingBackendFixture {
protected:
    ToolResult tool(const QString& name, const Json& arguments = Json::object()) {
        return run(backend->tools().run(name, arguments));
    }

    void writeFile(const QString& path, qint64 size) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    }
};

using BuiltinToolsBeforeBootTest = test::BeforeBootBackendFixture;

// The built-ins alone before the kernel boots; the kernel's own tool after them once it has.
TEST_F(BuiltinToolsBeforeBootTest, ElevenToolsInOrderWithTheirSchemasAndTiers) {
    const QStringList builtins = {"evaluate",     "capabilities",      "self_test", "attachment_summary",
                                  "current_time", "list_models",       "remember",  "recall",
                                  "sandbox_eval", "run_sandbox_tests", "shell"};
    EXPECT_EQ(backend->tools().names(), builtins);
    const Json described = backend->tools().describe();
    EXPECT_EQ(described[0]["parameters"].dump(),
              R"({"type":"object","properties":{"expression":{"type":"string"}},"required":["expression"]})");
    EXPECT_EQ(described[1]["parameters"].dump(), "{}");
    EXPECT_EQ(described[7]["parameters"].dump(),
              R"({"type":"object","properties":{"query":{"type":"string"}}})");
    EXPECT_EQ(
        described[10]["parameters"].dump(),
        R"({"type":"object","properties":{"command":{"type":"string","description":"要执行的 shell 命令"},)"
        R"("cwd":{"type":"string","description":"工作目录，相对 sandbox 根"}},"required":["command"]})");
    QStringList tiers;
    for (const Json& tool : described)
        tiers << qs(tool["tier"]);
    EXPECT_EQ(tiers.join(","), "read,read,read,read,read,read,write,read,exec,exec,exec");
    // The shell tool tells where it runs instead of claiming an isolated Linux machine.
    EXPECT_FALSE(qs(described[10]["description"]).contains("真实 Linux 沙箱"));
    EXPECT_TRUE(qs(described[10]["description"]).contains("本机系统 shell"));

    held.reset();
    run(backend->_ensureKernel());
    ASSERT_NE(backend->kernel(), nullptr);
    EXPECT_EQ(backend->tools().names(), builtins + QStringList{"kernel.inspect"});
}

TEST_F(BuiltinToolsTest, HappyPaths) {
    struct Case {
        const char* name;
        Json arguments;
        QString content;  // a regular expression the whole content must match
    };
    const Case cases[] = {
        {"evaluate", {{"expression", "5 / 2"}}, "2\\.5"},
        {"evaluate", {{"expression", "sqrt(196)"}}, "14"},
        {"evaluate", {{"expression", "1 < 2"}}, "true"},
        {"capabilities",
         {},
         "\\*\\*PVA 内置能力清单（全部真实可用）\\*\\*\\n\\n- `evaluate`（read）：安全求值[^\\n]*\\n"
         "(- `[a-z_]+`（(read|write|exec)）：[^\\n]*\\n){10}(- `kernel\\.inspect`（read）：[^\\n]*\\n)?"
         "\\n控制域 31 个：capability_negotiation、rpc、chat、[^\\n]*、ping、echo\\n"},
        {"self_test",
         {},
         "\\*\\*内置自检：全部通过\\*\\*\\n\\n- sandboxed_shell: 通过\\n- store_writable: 通过\\n"
         "- safe_expression: 通过\\n- tool_registry: 通过\\n- trajectory: 通过\\n- cancel_token: 通过\\n"
         "\\n沙箱 cube：eval_expression、run_test、file_read、sql_query\\n"},
        {"attachment_summary", {{"text", "no blocks"}}, "消息里没有可解析的附件块。"},
        {"current_time",
         {},
         "本地时间：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\n"
         "UTC：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?Z"},
        {"list_models",
         {},
         "\\*\\*本地模型（真实文件扫描）\\*\\*\\n模型目录：暂无 \\.gguf 文件\\n下载目录：0 个文件\\n"},
        {"recall", {}, "本地记忆中没有与「最近记录」相关的内容。"},
        {"recall", {{"query", "nothing here"}}, "本地记忆中没有与「nothing here」相关的内容。"},
        {"sandbox_eval", {{"expression", "2 + 3 * 4"}}, "14"},
        {"run_sandbox_tests", {}, "内置沙箱自测：全部通过[\\s\\S]*"},
        {"shell", {{"command", "printf ''"}}, "\\[真实 shell（exit 0）\\]\\n\\(无输出\\)"},
        {"shell", {{"command", "echo out; exit 3"}}, "\\[真实 shell（exit 3）\\]\\nout\\n"},
    };
    for (const Case& c : cases) {
        const ToolResult result = tool(c.name, c.arguments);
        EXPECT_TRUE(result.ok) << c.name << " " << result.error.toStdString();
        EXPECT_TRUE(QRegularExpression("^(?:" + c.content + ")$").match(result.content).hasMatch())
            << c.name << " " << c.arguments.dump() << "\n"
            << result.content.toStdString();
        EXPECT_EQ(result.error, "");
    }
}

TEST_F(BuiltinToolsTest, ArgumentAndRunErrors) {
    struct Case {
        const char* name;
        Json arguments;
        QString error;
    };
    const Case cases[] = {
        {"evaluate", {}, "ToolValidationException: evaluate 缺少必填参数 \"expression\""},
        {"evaluate",
         {{"expression", 5}},
         "ToolValidationException: evaluate 参数 \"expression\" 类型应为 string，实际为 "},
        {"evaluate", {{"expression", "1 / 0"}}, "ExpressionException: 除以零"},
        {"attachment_summary", {}, "ToolValidationException: attachment_summary 缺少必填参数 \"text\""},
        {"remember", {}, "ToolValidationException: remember 缺少必填参数 \"text\""},
        {"remember", {{"text", "   "}}, "记忆内容为空"},
        {"recall", {{"query", 3}}, "ToolValidationException: recall 参数 \"query\" 类型应为 string，实际为 "},
        {"sandbox_eval", {}, "ToolValidationException: sandbox_eval 缺少必填参数 \"expression\""},
        {"sandbox_eval", {{"expression", "5 % 0"}}, "执行异常: "},
        {"sandbox_eval", {{"expression", ""}}, "Refusal[empty]: 表达式为空"},
        {"shell", {}, "ToolValidationException: shell 缺少必填参数 \"command\""},
        {"shell", {{"command", "exit 4"}}, "exit 4"},
        {"shell", {{"command", "   "}}, "命令为空"},
        {"nope", {}, "ToolNotFoundException: nope"},
    };
    for (const Case& c : cases) {
        const ToolResult result = tool(c.name, c.arguments);
        EXPECT_FALSE(result.ok) << c.name << " " << c.arguments.dump();
        EXPECT_EQ(result.content, "");
        EXPECT_TRUE(result.error.startsWith(c.error)) << c.name << ": " << result.error.toStdString();
    }
    EXPECT_TRUE(store->readRecordsNow("turns").empty());
}

TEST_F(BuiltinToolsTest, ShellOutputIsCutAndCarriesItsFolder) {
    const ToolResult big = tool("shell", {{"command", "head -c 7000 /dev/zero | tr '\\0' a"}});
    ASSERT_TRUE(big.ok) << big.error.toStdString();
    EXPECT_EQ(big.content, "[真实 shell（exit 0）]\n" + QString(6000, 'a') + "\n…（输出已截断）");
    ASSERT_TRUE(big.data.has_value());
    EXPECT_EQ(big.data->dump(), R"({"cwd":".","real":true})");
}

TEST_F(BuiltinToolsTest, RememberAndRecallKeepToTheSession) {
    const ToolResult stored = tool("remember", {{"text", "  项目X的截止日是周五  "}, {"session_id", "s1"}});
    ASSERT_TRUE(stored.ok) << stored.error.toStdString();
    EXPECT_EQ(stored.content, "已写入本地记忆（记录 #1）：\n> 项目X的截止日是周五");
    const Json turns = store->readRecordsNow("turns");
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["id"], 1);
    EXPECT_EQ(turns[0]["session_id"], "memory");
    EXPECT_EQ(turns[0]["role"], "memory");
    EXPECT_EQ(turns[0]["text"], "项目X的截止日是周五");
    EXPECT_EQ(turns[0]["owner_session"], "s1");

    EXPECT_EQ(tool("recall", {{"query", "截止日是周五"}, {"session_id", "s1"}}).content,
              "**检索到 1 条相关记忆**\n\n- 项目X的截止日是周五\n");
    EXPECT_EQ(tool("recall", {{"query", "截止日是周五"}, {"session_id", "s2"}}).content,
              "本地记忆中没有与「截止日是周五」相关的内容。");
    EXPECT_EQ(tool("recall", {{"query", "截止日是周五"}}).content,
              "本地记忆中没有与「截止日是周五」相关的内容。");
}

TEST_F(BuiltinToolsTest, RecallAnnouncesEveryMatchAndListsEight) {
    Json records = Json::array();
    for (int i = 0; i < 12; ++i)
        records.push_back({{"id", i + 1},
                           {"session_id", "s"},
                           {"role", "user"},
                           {"text", "alpha\nline " + std::to_string(i)}});
    records.push_back(
        {{"id", 13}, {"session_id", "s"}, {"role", "user"}, {"text", "alpha " + std::string(100, 'b')}});
    records.push_back({{"id", 14}, {"session_id", "other"}, {"role", "user"}, {"text", "alpha elsewhere"}});
    run(store->writeRecords("turns", records));
    const ToolResult result = tool("recall", {{"query", "alpha"}, {"session_id", "s"}});
    const QStringList lines = result.content.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.first(), "**检索到 13 条相关记忆**");
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[1], "- alpha line 0");
}

TEST_F(BuiltinToolsTest, ListModelsNamesModelFilesAndCountsDownloads) {
    writeFile(store->sub("models") + "/b.gguf", 1536);
    writeFile(store->sub("models") + "/a.gguf", 10);
    writeFile(store->sub("models") + "/notes.txt", 1);
    writeFile(store->sub("downloads") + "/x.bin", 1);
    writeFile(store->sub("downloads") + "/y.gguf.part", 1);
    EXPECT_EQ(tool("list_models").content,
              "**本地模型（真实文件扫描）**\n- a.gguf · 10 B\n- b.gguf · 1.5 KB\n下载目录：1 个文件\n");
}

TEST(BuiltinToolTexts, HumanSizes) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},        {1536, "1.5 KB"},
        {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"}, {5368709120, "5.00 GB"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(BuiltinTools::_humanSize(bytes), text) << bytes;
}

TEST(BuiltinToolTexts, FormattedValues) {
    const std::pair<ExpressionValue, const char*> cases[] = {{2.5, "2.5"},
                                                             {14.0, "14"},
                                                             {1.0 / 3, "0.333333"},
                                                             {0.0000001, "0"},
                                                             {-0.0000001, "0"},
                                                             {true, "true"},
                                                             {qint64(7), "7"},
                                                             {-2.0, "-2"},
                                                             {1e20, "100000000000000000000"},
                                                             {QStringLiteral("ab"), "ab"}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(BuiltinTools::_formatValue(value), text) << text;
    EXPECT_THROW(BuiltinTools::_formatValue(ExpressionValue(std::numeric_limits<double>::infinity())),
                 std::overflow_error);
}

TEST(BuiltinToolTexts, AttachmentSummaries) {
    const QString binary = "[附件] a.png · image/png · 3 KB\n（二进制文件，未内联）";
    EXPECT_EQ(BuiltinTools::_summarizeAttachments(binary),
              "**附件已接收并真实解析**\n\n1. [附件] a.png · image/png · 3 KB\n"
              "   - 二进制或不可解码：仅登记元信息，未伪造文本内容。\n"
              "\n附件内容已进入本次对话上下文，可以直接基于它继续提问。\n");

    const QString text =
        "请看\n[附件] n.txt · text/plain · 1 KB\n--- 文件内容 ---\na\n\nb\nc\nd\ne\n--- 内容结束 ---\n" +
        QString("[附件] long.txt\n --- 文件内容 --- \n") + QString(95, 'z') + "\n--- 内容结束 ---";
    EXPECT_EQ(
        BuiltinTools::_summarizeAttachments(text),
        "**附件已接收并真实解析**\n\n1. [附件] n.txt · text/plain · 1 KB\n   - 文本行数：6\n   - 字符数：10\n"
        "   - 开头预览：a / b / c\n2. [附件] long.txt\n   - 文本行数：1\n   - 字符数：95\n   - 开头预览：" +
            QString(90, 'z') + "…\n\n附件内容已进入本次对话上下文，可以直接基于它继续提问。\n");

    // An end line before the start line is no text block.
    EXPECT_TRUE(BuiltinTools::_summarizeAttachments("[附件] x\n--- 内容结束 ---\n--- 文件内容 ---")
                    .contains("二进制或不可解码"));
}

}  // namespace
