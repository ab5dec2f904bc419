/*
 * Checks a plug-in manifest and collects what is wrong with it, without running or changing
 * anything. Text is parsed to JSON, JSON to a manifest, and a short-lived checker then walks the
 * head fields, permissions, actions and dependencies. Findings are of two kinds: errors, which
 * make the result not ok, and warnings, which leave it usable. The caller's context supplies the
 * active ids and the host allowlist, and both influence warnings only. The small predicates at the
 * end stand alone, so other code can apply the same rules to hosts, headers, methods and ids.
 */
#include "harness/creator_runtime/creator_validation.h"

#include <QRegularExpression>
#include <QUrl>

#include "harness/creator_runtime/creator_manifest.h"
#include "harness/shell/shell_script_builder.h"

namespace pavlune {

namespace {

// Lengths are counted in UTF-16 units. The messages for the name and the number of actions spell
// out 80 and 64 themselves, so they must be changed together with these constants.
constexpr int kMaxIdLength = 80;
constexpr int kMaxNameLength = 80;
constexpr int kMaxActions = 64;

// CreatorRuntime::run() has one branch for each of these. A new type needs a branch there and its
// own rules in checkAction().
const QStringList& actionTypes() {
    static const QStringList types{QStringLiteral("prompt"), QStringLiteral("http"), QStringLiteral("shell")};
    return types;
}

// Names outside this list cause a warning, not an error. Of those in it, "network" and "shell" are
// demanded by the action checks below; "prompt" is accepted but not demanded.
const QStringList& knownPermissions() {
    static const QStringList names{QStringLiteral("prompt"), QStringLiteral("network"), QStringLiteral("shell")};
    return names;
}

const QStringList& httpMethods() {
    static const QStringList names{QStringLiteral("GET"),   QStringLiteral("POST"),   QStringLiteral("PUT"),
                                   QStringLiteral("PATCH"), QStringLiteral("DELETE"), QStringLiteral("HEAD")};
    return names;
}

// Whole-text match: anchoredPattern ends at the very end, where "$" would also accept a final
// newline.
bool matchesWhole(const QString& pattern, const QString& text) {
    const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern));
    return expression.match(text).hasMatch();
}

// RFC 9110's token: letters, digits and !#$%&'*+-.^_`|~.
bool isHttpToken(const QString& text) {
    return matchesWhole(QStringLiteral("[A-Za-z0-9!#$%&'*+.^_`|~-]+"), text);
}

// Looser than the rule for manifest ids: separators may repeat or end the id, so "say_" and "a--b"
// pass, while "1st" and "Say" do not.
bool isValidActionId(const QString& id) {
    return matchesWhole(QStringLiteral("[a-z][a-z0-9_-]*"), id);
}

// Needs three numbers and allows a suffix: "1.0.0" and "1.0.0-beta.1" pass, "1.0" and "v1.0.0" do
// not.
bool isValidVersion(const QString& version) {
    return matchesWhole(QStringLiteral("\\d+\\.\\d+\\.\\d+(?:[-+][0-9A-Za-z.-]+)?"), version);
}

// The authority as written (QUrl drops an empty user part, as in "http://@host").
QString writtenAuthority(const QString& url) {
    const qsizetype start = url.indexOf(QLatin1String("//"));
    if (start < 0)
        return {};
    static const QRegularExpression end(QStringLiteral("[/?#]"));
    const qsizetype stop = url.indexOf(end, start + 2);
    return url.mid(start + 2, stop < 0 ? -1 : stop - start - 2);
}

// Gathers findings for one manifest in a single pass. It goes on after most errors, so the user
// sees the problems together instead of one per attempt.
class ManifestChecker {
public:
    ManifestChecker(const CreatorManifest& manifest, const CreatorValidationContext& context)
        : manifest(manifest), context(context) {}

    CreatorValidation run() {
        checkHead();
        checkPermissions();
        checkActions();
        // Only a warning, because a manifest may be saved before its dependencies are active;
        // activation is what insists on them.
        for (const QString& dependency : manifest.dependencies)
            if (!context.activeIds.contains(dependency))
                warn(QStringLiteral("依赖「%1」当前未激活，激活本插件时会被拒绝").arg(dependency));
        return result;
    }

private:
    void fail(const QString& text) { result.errors.append(text); }
    void warn(const QString& text) { result.warnings.append(text); }

    void checkHead() {
        // Each field is tested in a chain, from missing to malformed, so it yields at most one
        // error.
        if (manifest.id.isEmpty())
            fail(QStringLiteral("缺少 id"));
        else if (manifest.id.size() > kMaxIdLength || !isValidManifestId(manifest.id))
            fail(QStringLiteral("id「%1」不合法：需小写开头，只含 a-z0-9 与 . _ -，且不以分隔符结尾").arg(manifest.id));
        if (manifest.name.isEmpty())
            fail(QStringLiteral("缺少 name"));
        else if (manifest.name.size() > kMaxNameLength)
            fail(QStringLiteral("name 不能超过 80 个字符"));
        if (manifest.description.isEmpty())
            warn(QStringLiteral("缺少 description（建议说明插件用途）"));
        if (manifest.version.isEmpty())
            fail(QStringLiteral("缺少 version"));
        else if (!isValidVersion(manifest.version))
            fail(QStringLiteral("version「%1」不是合法语义版本（示例 1.0.0）").arg(manifest.version));
    }

    void checkPermissions() {
        for (const QString& permission : manifest.permissions)
            if (!knownPermissions().contains(permission))
                warn(QStringLiteral("未知权限声明：") + permission);
        // Given for the declaration alone, whether or not any action is of the shell type.
        if (manifest.permissions.contains(QLatin1String("shell")))
            warn(QStringLiteral("已声明 shell 权限：插件可执行本机命令，请只激活可信 manifest"));
    }

    void checkActions() {
        if (manifest.actions.isEmpty())
            fail(QStringLiteral("actions 不能为空"));
        else if (manifest.actions.size() > kMaxActions)
            fail(QStringLiteral("actions 数量过多（上限 64）"));
        // One set is shared by all actions, which is how a repeated id is found. Too many actions
        // is an error, yet each of them is still checked.
        QSet<QString> seen;
        for (const CreatorAction& action : manifest.actions)
            checkAction(action, seen);
    }

    void checkAction(const CreatorAction& action, QSet<QString>& seen) {
        const QString label = action.id.isEmpty() ? QStringLiteral("未命名动作")
                                                  : QStringLiteral("动作「%1」").arg(action.id);
        // Only well-formed ids enter the set, so two actions with empty ids are reported as
        // lacking an id, not as duplicates. The other checks continue whatever the outcome here.
        if (action.id.isEmpty()) {
            fail(QStringLiteral("有动作缺少 id"));
        } else if (!isValidActionId(action.id)) {
            fail(label + QStringLiteral(" 的 id 不合法：需小写开头，只含 a-z0-9 _ -"));
        } else if (seen.contains(action.id)) {
            fail(QStringLiteral("动作 id「%1」重复").arg(action.id));
        } else {
            seen.insert(action.id);
        }
        if (!actionTypes().contains(action.type)) {
            fail(label + QStringLiteral(" 的类型「%1」未知（仅支持 prompt/http/shell）").arg(action.type));
            // With an unknown type there are no further rules to apply, and more messages would
            // only distract from the cause.
            return;
        }
        for (const QString& name : action.required)
            if (!isValidActionId(name))
                warn(label + QStringLiteral(" 的必填参数名「%1」不是标准标识符，模板替换仍按字面匹配").arg(name));
        if (action.type == QLatin1String("prompt") && action.templateText.trimmed().isEmpty())
            fail(label + QStringLiteral(" 是 prompt 动作，必须提供非空 template"));
        if (action.type == QLatin1String("http"))
            checkHttp(action, label);
        if (action.type == QLatin1String("shell"))
            checkShell(action, label);
    }

    void checkHttp(const CreatorAction& action, const QString& label) {
        // The comparison is case-sensitive, so the parsed method must be in upper case.
        if (!httpMethods().contains(action.method))
            fail(label + QStringLiteral(" 的 method「%1」不支持（仅 [%2]）")
                             .arg(action.method, httpMethods().join(QStringLiteral(", "))));
        checkUrl(action.url, label);
        if (!manifest.permissions.contains(QLatin1String("network")))
            fail(label + QStringLiteral(" 是 http 动作，permissions 必须包含 network"));
        for (const auto& header : action.headers) {
            // A malformed header is an error and ends the matter for that header. The credential
            // warning is given only for headers that are otherwise well formed.
            const QString fault = headerFault(header.first, header.second);
            if (!fault.isEmpty())
                fail(label + QStringLiteral(" 的") + fault);
            else if (isCredentialHeader(header.first))
                warn(label + QStringLiteral(" 的 %1 头默认不会发送（allowCredentialHeaders=false）").arg(header.first));
        }
    }

    void checkUrl(const QString& text, const QString& label) {
        // Strict mode makes QUrl reject malformed text instead of repairing it, so the address
        // checked is the address written.
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty()) {
            fail(label + QStringLiteral(" 的 url 必须是绝对的 http/https 地址"));
            // The later tests read parts of a parsed URL and mean nothing without a valid one,
            // hence the early return.
            return;
        }
        const QString scheme = url.scheme().toLower();
        if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
            fail(label + QStringLiteral(" 的 url 协议「%1」被拒绝（仅 http/https）").arg(url.scheme()));
            return;
        }
        if (url.host().isEmpty())
            fail(label + QStringLiteral(" 的 url 缺少主机名"));
        else if (!url.userInfo().isEmpty() || writtenAuthority(text).contains(QLatin1Char('@')))
            fail(label + QStringLiteral(" 的 url 不得内嵌凭据（user:pass@host）"));
        else if (!isHostAllowed(url.host(), context.allowlist))
            warn(label + QStringLiteral(" 的主机「%1」不在 HTTP allowlist 内，运行时将拒绝网络请求").arg(url.host()));
    }

    void checkShell(const CreatorAction& action, const QString& label) {
        if (action.command.trimmed().isEmpty())
            fail(label + QStringLiteral(" 是 shell 动作，必须提供非空 command"));
        if (!manifest.permissions.contains(QLatin1String("shell")))
            fail(label + QStringLiteral(" 需要 permissions 显式包含 shell（默认拒绝执行本机命令）"));
        checkShellPlaceholders(action, label);
    }

    // The shell expands nothing in the body of a quoted here-document, so no value of a
    // placeholder there could ever arrive: refused now rather than at every run.
    void checkShellPlaceholders(const CreatorAction& action, const QString& label) {
        // No argument values exist at validation time, so an empty value is offered at each
        // placeholder just to learn whether the builder accepts one in that place.
        ShellScriptBuilder builder;
        for (const TemplatePiece& piece : templatePieces(action.command, Json::object())) {
            if (piece.name.isEmpty() || !builder.appendValue({})) {
                // A refused placeholder is added as code, like plain text, so the builder has seen
                // the whole command up to this point when it judges the next piece.
                builder.appendCode(piece.text);
            }
            // Other kinds of refusal are not errors here; renderShellCommand() reports them when a
            // value is really supplied. The first hit ends the check, so an action gets one such
            // error.
            if (builder.refusal() == ShellScriptBuilder::Refusal::quotedHereDocument) {
                fail(label + QStringLiteral(" 的参数「%1」").arg(piece.name) + builder.refusedPlace() +
                     QStringLiteral("，无法作为数据传入"));
                return;
            }
        }
    }

    // Both are references, so the manifest and the context must outlive the checker.
    // validateManifest() satisfies this by using it within a single expression.
    const CreatorManifest& manifest;
    const CreatorValidationContext& context;
    CreatorValidation result;
};

// For input that never became a manifest, where no checker can run.
CreatorValidation onlyError(const QString& text) {
    CreatorValidation validation;
    validation.errors.append(text);
    return validation;
}

}  // namespace

Json CreatorValidation::toJson() const {
    Json out = Json::object();
    out["ok"] = ok();
    out["errors"] = toJsonArray(errors);
    out["warnings"] = toJsonArray(warnings);
    return out;
}

bool isHostAllowed(const QString& host, const QStringList& allowlist) {
    // Both sides are lowered, so case does not matter. An empty host is refused even if the list
    // has an empty entry.
    const QString lower = host.toLower();
    if (lower.isEmpty())
        return false;
    for (const QString& entry : allowlist) {
        const QString pattern = entry.toLower();
        if (pattern == lower)
            return true;
        if (pattern.startsWith(QLatin1String("*."))) {
            // Keeps the dot: "*.example.com" becomes ".example.com". So "api.example.com" matches,
            // but "example.com" and "badexample.com" do not, and the length test demands at least
            // one character before the dot.
            const QString suffix = pattern.mid(1);
            if (lower.size() > suffix.size() && lower.endsWith(suffix))
                return true;
        }
    }
    return false;
}

bool isCredentialHeader(const QString& name) {
    const QString lower = name.toLower();
    return lower == QLatin1String("authorization") || lower == QLatin1String("cookie") ||
           lower == QLatin1String("proxy-authorization");
}

// Returns the reason, or an empty text when there is no fault. An empty name is a fault because a
// token needs at least one character.
QString headerFault(const QString& name, const QString& value) {
    if (!isHttpToken(name))
        return QStringLiteral("请求头名「%1」不合法（只能使用 HTTP token 字符）").arg(name);
    // A line break in a value would end the header early and turn the rest into further header
    // lines of the request.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar(0)))
        return QStringLiteral("请求头「%1」的值含 CR、LF 或 NUL 字符").arg(name);
    return {};
}

// Wider than the manifest check, which admits six methods: any token passes here, so "PURGE" is no
// fault but "GET /" is, because of the space and the slash.
QString methodFault(const QString& method) {
    if (!isHttpToken(method))
        return QStringLiteral("请求方法「%1」不合法（只能使用 HTTP token 字符）").arg(method);
    return {};
}

bool isValidManifestId(const QString& id) {
    // Separators must stand singly between letters or digits: "my.notes-2" passes, while
    // "my..notes", "notes-" and "2notes" fail. As slashes are excluded too, such an id can be used
    // as a file name.
    return id.size() <= kMaxIdLength && matchesWhole(QStringLiteral("[a-z][a-z0-9]*([._-][a-z0-9]+)*"), id);
}

CreatorValidation validateManifest(const Json& value, const CreatorValidationContext& context) {
    const std::optional<CreatorManifest> manifest = CreatorManifest::tryParse(value);
    if (!manifest)
        return onlyError(QStringLiteral("manifest 必须是 JSON 对象，且 actions 必须是对象数组"));
    return ManifestChecker(*manifest, context).run();
}

CreatorValidation validateManifestText(std::string_view text, const CreatorValidationContext& context) noexcept {
    try {
        Json value;
        // The inner block covers parsing alone, so its message can quote the parser. The outer one
        // also covers building that message and the checks after it, which the noexcept promise
        // requires.
        try {
            value = parseJson(text);
        } catch (const std::exception& error) {
            return onlyError(QStringLiteral("JSON 解析失败：") + QString::fromUtf8(error.what()));
        }
        return validateManifest(value, context);
    } catch (...) {
        // Only running out of memory gets here; the input is refused rather than the process ended.
        return onlyError(QStringLiteral("JSON 解析失败：内存不足"));
    }
}

}  // namespace pavlune
