#include "harness/creator_runtime/creator_validation.h"

#include <gtest/gtest.h>

#include "harness/creator_runtime/creator_manifest.h"
#include "hostile_headers.h"

namespace pavlune {
namespace {

// A manifest that passes every rule without a warning; cases change one part of it.
Json goodManifest() {
    return Json::parse(R"({
      "id": "demo.tools", "name": "Demo", "version": "1.0.0", "description": "d",
      "permissions": ["network"], "dependencies": [],
      "actions": [{"id": "ask", "type": "prompt", "template": "Hi {{name}}"}]
    })");
}

Json httpAction(const std::string& url) {
    return Json{{"id", "get"}, {"type", "http"}, {"url", url}};
}

CreatorValidation validate(const Json& value, CreatorValidationContext context = {}) {
    return validateManifest(value, context);
}

TEST(CreatorValidationTest, GoodManifestPassesWithoutWarnings) {
    const CreatorValidation result = validate(goodManifest());
    EXPECT_TRUE(result.ok());
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join("|").toStdString();
    EXPECT_TRUE(result.warnings.isEmpty()) << result.warnings.join("|").toStdString();
    EXPECT_EQ(result.toJson().dump(), R"({"ok":true,"errors":[],"warnings":[]})");
}

TEST(CreatorValidationTest, TextThatIsNotJsonIsOneError) {
    for (const std::string& text :
         {std::string(), std::string("{"), std::string("not json"), std::string("\"\xff\xfe\""),
          std::string(300, '[') + std::string(300, ']')}) {
        const CreatorValidation result = validateManifestText(text, {});
        ASSERT_EQ(result.errors.size(), 1) << text;
        EXPECT_TRUE(result.errors[0].startsWith(QStringLiteral("JSON 解析失败："))) << text;
        EXPECT_TRUE(result.warnings.isEmpty());
    }
}

TEST(CreatorValidationTest, WrongShapesAreRefusedAsAWhole) {
    const QString shape = QStringLiteral("manifest 必须是 JSON 对象，且 actions 必须是对象数组");
    for (const char* text : {"[]", "3", "{\"id\":\"a\"}", "{\"actions\":{}}", "{\"actions\":[{}, 1]}",
                             "{\"actions\":null}"}) {
        const CreatorValidation result = validateManifestText(text, {});
        EXPECT_EQ(result.errors, QStringList{shape}) << text;
        EXPECT_TRUE(result.warnings.isEmpty()) << text;
    }
}

TEST(CreatorValidationTest, ReadingRules) {
    struct Case {
        Json action;
        qint64 timeoutMs;
        QString method;
    };
    const std::vector<Case> cases = {
        {Json::object(), 8000, "GET"},
        {{{"timeout_ms", "5000"}}, 8000, "GET"},
        {{{"timeout_ms", 2999.9}}, 2999, "GET"},
        {{{"timeout_ms", -40}}, -40, "GET"},
        {{{"timeout_ms", 1e300}}, std::numeric_limits<qint64>::max(), "GET"},
        {{{"method", "post"}}, 8000, "POST"},
        {{{"method", nullptr}}, 8000, "GET"},
        {{{"method", ""}}, 8000, ""},
        {{{"method", " patch "}}, 8000, "PATCH"},
    };
    for (const Case& c : cases) {
        const CreatorAction action = CreatorAction::fromJson(c.action);
        EXPECT_EQ(action.timeoutMs, c.timeoutMs) << c.action.dump();
        EXPECT_EQ(action.method, c.method) << c.action.dump();
    }
    const auto manifest = CreatorManifest::tryParse(Json::parse(R"({
      "id": " a1 ", "name": 7, "version": true, "permissions": [" network ", "", 3, null],
      "actions": [{"id": "x", "type": "Prompt", "template": "  keep  ", "headers": {"A": 1},
                   "required": ["q", " "]}]})"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->id, "a1");
    EXPECT_EQ(manifest->name, "7");
    EXPECT_EQ(manifest->version, "true");
    EXPECT_EQ(manifest->permissions, (QStringList{"network", "3"}));
    EXPECT_EQ(manifest->actions[0].type, "Prompt");
    EXPECT_EQ(manifest->actions[0].templateText, "  keep  ");
    EXPECT_EQ(manifest->actions[0].headers.value(0).second, "1");
    EXPECT_EQ(manifest->actions[0].required, QStringList{"q"});
}

TEST(CreatorValidationTest, CanonicalFormIsWrittenBack) {
    const auto manifest = CreatorManifest::tryParse(Json::parse(R"({
      "extra": 1, "actions": [
        {"type": "http", "id": "h", "url": "http://a", "headers": {"X": "y"}, "junk": 2, "timeout_ms": 50},
        {"id": "p", "type": "prompt", "template": "t", "method": "post", "url": "http://b", "headers": {"X": "y"}},
        {"id": "s", "type": "shell", "command": "echo {{v}}", "required": ["v"]}],
      "version": "1.0.0", "id": "m", "name": "n"})"));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->toJson().dump(),
              R"({"id":"m","name":"n","version":"1.0.0","description":"","permissions":[],"dependencies":[],)"
              R"("actions":[{"id":"h","type":"http","method":"GET","url":"http://a","headers":{"X":"y"},"timeout_ms":50},)"
              R"({"id":"p","type":"prompt","template":"t","timeout_ms":8000},)"
              R"({"id":"s","type":"shell","command":"echo {{v}}","required":["v"],"timeout_ms":8000}]})");
}

TEST(CreatorValidationTest, HeadRules) {
    struct Case {
        const char* key;
        Json value;
        QStringList errors;
    };
    const QString id81 = "a" + QString(80, 'b');
    const auto badId = [](const QString& id) {
        return QStringLiteral("id「%1」不合法：需小写开头，只含 a-z0-9 与 . _ -，且不以分隔符结尾").arg(id);
    };
    const std::vector<Case> cases = {
        {"id", "", {"缺少 id"}},
        {"id", u8(id81), {badId(id81)}},
        {"id", std::string(80, 'a'), {}},
        {"id", "Demo", {badId("Demo")}},
        {"id", "a-", {badId("a-")}},
        {"id", "a..b", {badId("a..b")}},
        {"id", "a.b_c-d9", {}},
        {"name", "", {"缺少 name"}},
        {"name", std::string(80, 'n'), {}},
        {"name", std::string(81, 'n'), {"name 不能超过 80 个字符"}},
        {"version", "", {"缺少 version"}},
        {"version", "1.0", {"version「1.0」不是合法语义版本（示例 1.0.0）"}},
        {"version", "1.0.0\n", {}},  // trimmed when read
        {"version", "1.2.3-beta.1", {}},
        {"version", "1.2.3+", {"version「1.2.3+」不是合法语义版本（示例 1.0.0）"}},
    };
    for (const Case& c : cases) {
        Json manifest = goodManifest();
        manifest[c.key] = c.value;
        EXPECT_EQ(validate(manifest).errors, c.errors) << c.key << "=" << c.value.dump();
    }
}

TEST(CreatorValidationTest, PermissionAndDescriptionWarnings) {
    Json manifest = goodManifest();
    manifest["description"] = "  ";
    manifest["permissions"] = {"Network", "shell", "prompt"};
    manifest["actions"].push_back(httpAction("https://api.example.com/x"));
    manifest["dependencies"] = {"demo.tools", "other"};
    const CreatorValidation result = validate(manifest, {{"other"}, {"api.example.com"}});
    EXPECT_EQ(result.errors, QStringList{"动作「get」 是 http 动作，permissions 必须包含 network"});
    EXPECT_EQ(result.warnings, (QStringList{"缺少 description（建议说明插件用途）", "未知权限声明：Network",
                                            "已声明 shell 权限：插件可执行本机命令，请只激活可信 manifest",
                                            "依赖「demo.tools」当前未激活，激活本插件时会被拒绝"}));
}

TEST(CreatorValidationTest, ActionCount) {
    for (const int count : {0, 64, 65}) {
        Json manifest = goodManifest();
        manifest["actions"] = Json::array();
        for (int i = 0; i < count; ++i)
            manifest["actions"].push_back({{"id", "a" + std::to_string(i)}, {"type", "prompt"}, {"template", "t"}});
        const QStringList errors = validate(manifest).errors;
        if (count == 0)
            EXPECT_EQ(errors, QStringList{"actions 不能为空"});
        else if (count == 64)
            EXPECT_TRUE(errors.isEmpty());
        else
            EXPECT_EQ(errors, QStringList{"actions 数量过多（上限 64）"});
    }
}

TEST(CreatorValidationTest, ActionRules) {
    struct Case {
        Json actions;
        QStringList errors;
        QStringList warnings;
    };
    const std::vector<Case> cases = {
        {Json::parse(R"([{"type":"prompt","template":"t"}])"), {"有动作缺少 id"}, {}},
        {Json::parse(R"([{"id":"Bad","type":"prompt","template":"t"}])"),
         {"动作「Bad」 的 id 不合法：需小写开头，只含 a-z0-9 _ -"}, {}},
        {Json::parse(R"([{"id":"a","type":"prompt","template":"t"},{"id":"a","type":"prompt","template":"t"},
                         {"id":"a","type":"prompt","template":"t"}])"),
         {"动作 id「a」重复", "动作 id「a」重复"}, {}},
        {Json::parse(R"([{"id":"a","type":"HTTP","url":"ftp://x"}])"),
         {"动作「a」 的类型「HTTP」未知（仅支持 prompt/http/shell）"}, {}},
        {Json::parse(R"([{"type":"x"}])"), {"有动作缺少 id", "未命名动作 的类型「x」未知（仅支持 prompt/http/shell）"}, {}},
        {Json::parse(R"([{"id":"a","type":"prompt","template":"  ","required":["ok_1","Bad Name"]}])"),
         {"动作「a」 是 prompt 动作，必须提供非空 template"},
         {"动作「a」 的必填参数名「Bad Name」不是标准标识符，模板替换仍按字面匹配"}},
        {Json::parse(R"([{"id":"a","type":"shell","command":" "}])"),
         {"动作「a」 是 shell 动作，必须提供非空 command", "动作「a」 需要 permissions 显式包含 shell（默认拒绝执行本机命令）"},
         {}},
        {Json::parse(R"([{"id":"a","type":"http","method":"","url":"http://h.test"}])"),
         {"动作「a」 的 method「」不支持（仅 [GET, POST, PUT, PATCH, DELETE, HEAD]）"},
         {"动作「a」 的主机「h.test」不在 HTTP allowlist 内，运行时将拒绝网络请求"}},
        {Json::parse(R"([{"id":"a","type":"http","url":"http://h.test","headers":{"Authorization":"x","COOKIE":"y","X":"z"}}])"),
         {},
         {"动作「a」 的主机「h.test」不在 HTTP allowlist 内，运行时将拒绝网络请求",
          "动作「a」 的 Authorization 头默认不会发送（allowCredentialHeaders=false）",
          "动作「a」 的 COOKIE 头默认不会发送（allowCredentialHeaders=false）"}},
    };
    for (const Case& c : cases) {
        Json manifest = goodManifest();
        manifest["actions"] = c.actions;
        const CreatorValidation result = validate(manifest);
        EXPECT_EQ(result.errors, c.errors) << c.actions.dump();
        EXPECT_EQ(result.warnings, c.warnings) << c.actions.dump();
    }
}

// The shell expands nothing in a quoted here-document's body: a placeholder there is refused at
// save; in an unquoted body, after the body and in a here-string its value arrives as it is.
TEST(CreatorValidationTest, PlaceholdersInAQuotedHereDocumentAreErrors) {
    const struct {
        std::string command;
        QStringList errors;
    } cases[] = {
        {"cat <<'EOF'\n{{v}}\nEOF", {"动作「s」 的参数「v」位于 here-document <<'EOF' 的正文内（定界符带引号，正文不做任何展开），无法作为数据传入"}},
        {"cat <<-\\END > out\n\t{{ v }}\nEND", {"动作「s」 的参数「v」位于 here-document <<\\END 的正文内（定界符带引号，正文不做任何展开），无法作为数据传入"}},
        {"cat <<EOF\n{{v}}\nEOF", {}},
        {"cat <<'EOF'\nx\nEOF\necho {{v}}", {}},
        {"cat <<< {{v}}", {}},
        {"echo $(( {{v}} + 1 ))", {}},
    };
    for (const auto& c : cases) {
        Json manifest = goodManifest();
        manifest["permissions"] = {"shell"};
        manifest["actions"] = Json::array({{{"id", "s"}, {"type", "shell"}, {"command", c.command}}});
        EXPECT_EQ(validate(manifest).errors, c.errors) << c.command;
    }
}

TEST(CreatorValidationTest, HeadersThatWouldSmuggleAnotherAreErrors) {
    const QString outside = "动作「get」 的主机「h.test」不在 HTTP allowlist 内，运行时将拒绝网络请求";
    for (const test::HostileHeader& header : test::hostileHeaders()) {
        Json action = httpAction("http://h.test/x");
        action["headers"] = {{"X-Trace", "t"}, {u8(header.name), u8(header.value)}};
        Json manifest = goodManifest();
        manifest["actions"] = Json::array({action});
        // Through the text form too: a line break or NUL arrives JSON-escaped.
        for (const CreatorValidation& result : {validate(manifest), validateManifestText(manifest.dump(), {})}) {
            EXPECT_EQ(result.errors, QStringList{"动作「get」 的" + header.fault}) << header.name.toStdString();
            EXPECT_EQ(result.warnings, QStringList{outside});
        }
    }
}

TEST(CreatorValidationTest, UrlRules) {
    const QString notAbsolute = "动作「get」 的 url 必须是绝对的 http/https 地址";
    struct Case {
        std::string url;
        QStringList errors;
        QStringList warnings;
    };
    const QStringList outside{"动作「get」 的主机「h.test」不在 HTTP allowlist 内，运行时将拒绝网络请求"};
    const std::vector<Case> cases = {
        {"", {notAbsolute}, {}},
        {"/relative/path", {notAbsolute}, {}},
        {"h.test/x", {notAbsolute}, {}},
        {"http://h.test/x?y=@z", {}, outside},
        {"HTTPS://h.test", {}, outside},
        {"http://", {"动作「get」 的 url 缺少主机名"}, {}},
        {"http:///path", {"动作「get」 的 url 缺少主机名"}, {}},
        {"http://user:pass@h.test", {"动作「get」 的 url 不得内嵌凭据（user:pass@host）"}, {}},
        {"http://@h.test", {"动作「get」 的 url 不得内嵌凭据（user:pass@host）"}, {}},
        {"ftp://h.test/f", {"动作「get」 的 url 协议「ftp」被拒绝（仅 http/https）"}, {}},
        {"file:///etc/passwd", {"动作「get」 的 url 协议「file」被拒绝（仅 http/https）"}, {}},
        {"data:text/plain,hi", {"动作「get」 的 url 协议「data」被拒绝（仅 http/https）"}, {}},
        {"http://allowed.test:8080/x", {}, {}},
    };
    for (const Case& c : cases) {
        Json manifest = goodManifest();
        manifest["actions"] = Json::array({httpAction(c.url)});
        const CreatorValidation result = validate(manifest, {{}, {"allowed.test"}});
        EXPECT_EQ(result.errors, c.errors) << c.url;
        EXPECT_EQ(result.warnings, c.warnings) << c.url;
    }
}

TEST(CreatorValidationTest, HostAllowlist) {
    struct Case {
        const char* host;
        QStringList allowlist;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"example.com", {}, false},
        {"", {"*.example.com", ""}, false},
        {"Example.COM", {"example.com"}, true},
        {"api.example.com", {"*.Example.com"}, true},
        {"A.B.example.com", {"*.example.com"}, true},
        {"example.com", {"*.example.com"}, false},
        {"badexample.com", {"*.example.com"}, false},
        {"127.0.0.1", {"127.0.0.1"}, true},
        {"other.com", {"example.com", "*.example.com"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHostAllowed(c.host, c.allowlist), c.allowed) << c.host;
}

TEST(CreatorValidationTest, HugeAndOddInputNeverThrows) {
    const std::string megabyte = "{\"id\":\"" + std::string(1 << 20, 'x') + "\",\"actions\":[]}";
    EXPECT_FALSE(validateManifestText(megabyte, {}).ok());
    EXPECT_FALSE(validateManifestText(R"({"actions":[{"timeout_ms":1e999}]})", {}).ok());
    EXPECT_FALSE(validateManifestText(R"({"actions":[{"timeout_ms":-99999999999999999999999}]})", {}).ok());
    const std::string deep = "{\"actions\":[{\"headers\":{\"a\":" + std::string(250, '[') + std::string(250, ']') + "}}]}";
    EXPECT_FALSE(validateManifestText(deep, {}).ok());
}

}  // namespace
}  // namespace pavlune
