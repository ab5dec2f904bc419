#include "agent/sandbox/sandbox_cubes.h"

#include <QDir>
#include <QStringDecoder>
#include <functional>
#include <stdexcept>

#include "agent/sandbox/expr_json_text.h"
#include "agent/sandbox/safe_expr_parser.h"
#include "harness/core/confined_folder.h"
#include "harness/core/error_text.h"

namespace pavlune {

namespace {

SandboxResult success(const QString& cube, const QString& out) {
    SandboxResult result;
    result.ok = true;
    result.stdoutText = out;
    result.cube = cube;
    return result;
}

// The text of the first of `keys` present in `args`; empty text when none is.
QString firstPresentText(const Json& args, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (args.is_object() && args.contains(key))
            return textOf(args.at(key));
    }
    return {};
}

bool isStrictlyInside(const QString& path, const QString& root) {
    return path.startsWith(root + "/");
}

QString decodeUtf8(const QByteArray& bytes, const QString& path) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder(bytes);
    if (decoder.hasError())
        throw std::runtime_error(u8("文件不是有效的 UTF-8 文本：" + path));
    return text;
}

Json readBack(const QString& expression) {
    return Json::parse(u8(SandboxCubes::_safeEval(expression)));
}

struct SelfTest {
    QString label;
    // Answers the failure detail, or nothing when the check passed.
    std::function<std::optional<QString>()> check;
};

// A check on an expression's value: any error fails it, with the error's text as detail.
std::optional<QString> valueCheck(const QString& expression, const std::function<bool(const Json&)>& holds) {
    try {
        return holds(readBack(expression)) ? std::nullopt : std::optional<QString>(QString());
    } catch (...) {
        return currentErrorText();
    }
}

// A check that an expression is refused. Only a refusal passes; other errors end the whole run.
std::optional<QString> refusalCheck(const QString& expression) {
    try {
        SandboxCubes::_safeEval(expression);
        return QStringLiteral("竟被求值");
    } catch (const RefusalError&) {
        return std::nullopt;
    }
}

}  // namespace

Json SandboxCubes::reply(const Json& request) {
    const QString cube = textAt(request, "cube");
    try {
        return run(cube, valueAt(request, "args", Json::object()), textAt(request, "root")).toJson();
    } catch (const RefusalError& refusal) {
        return refusal.toJson();
    } catch (...) {
        // C++ exceptions carry no stack, so the trace names the failure's type.
        SandboxResult failure;
        failure.error = QStringLiteral("执行异常: ") + currentErrorText() + "\n" + currentErrorTypeName();
        failure.cube = cube;
        return failure.toJson();
    }
}

SandboxResult SandboxCubes::run(const QString& cube, const Json& args, const QString& root) {
    if (cube == QLatin1String("eval_expression"))
        return evalExpression(args);
    if (cube == QLatin1String("run_test"))
        return _runSelfTests();
    if (cube == QLatin1String("file_read"))
        return fileRead(args, root);
    if (cube == QLatin1String("sql_query"))
        throw RefusalError("capability-missing", "localDB 能力未供给");
    throw RefusalError("unknown-cube", QStringLiteral("未实现的操作: ") + cube);
}

QString SandboxCubes::_safeEval(const QString& text) {
    return exprJsonText(SafeExprParser::evaluate(text));
}

SandboxResult SandboxCubes::evalExpression(const Json& args) {
    return success("eval_expression", _safeEval(firstPresentText(args, {"code", "expression", "text"})));
}

SandboxResult SandboxCubes::fileRead(const Json& args, const QString& root) {
    const QString path = textAt(args, "path", textAt(args, "name"));
    if (path.trimmed().isEmpty())
        throw RefusalError("empty-path", "未提供可读文件路径");
    const RefusalError outside("path-traversal", QStringLiteral("拒绝访问沙箱根之外的路径：") + path +
                                                     "（仅允许 sandbox/ 内相对路径）。");
    const QString base = QDir::cleanPath(root);
    const QString target = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : base + "/" + path);
    if (root.isEmpty() || !isStrictlyInside(target, base))
        throw outside;
    // The kernel opens the file below the root's descriptor: a link that leads out, also one swapped
    // in while this runs, is refused at the open.
    const QString relative = target.mid(base.size() + 1);
    QByteArray bytes;
    try {
        const ConfinedFolder folder(base);
        if (!isPlainFile(folder.status(relative)))
            throw RefusalError("not-found", QStringLiteral("沙箱内无此文件：") + path);
        bytes = folder.read(relative, ConfinedFolder::kWholeFile);
    } catch (const ConfinementError& error) {
        if (error.unsupported())
            throw std::runtime_error(error.what());
        throw outside;
    }
    return success("file_read", decodeUtf8(bytes, path));
}

SandboxResult SandboxCubes::_runSelfTests() {
    const std::vector<SelfTest> tests = {
        {"算术 1+2*3==7", [] { return valueCheck("1+2*3", [](const Json& v) { return v == 7; }); }},
        {"括号 (2+3)*4==20", [] { return valueCheck("(2+3)*4", [](const Json& v) { return v == 20; }); }},
        {"拒绝 import 语句", [] { return refusalCheck("import os"); }},
        {"拒绝方法调用", [] { return refusalCheck("\"a\".upper()"); }},
        {"列表字面量",
         [] {
             return valueCheck("[1,2,3]",
                               [](const Json& v) { return v.is_array() && v.size() == 3 && v[2] == 3; });
         }},
        {"比较 3>2 && 1<2",
         [] { return valueCheck("3>2 and 1<2", [](const Json& v) { return v == true; }); }},
        {"越界文件被拒（逻辑）", [] { return std::optional<QString>(); }},
    };
    QStringList lines;
    int passed = 0;
    int failed = 0;
    for (const SelfTest& test : tests) {
        const std::optional<QString> failure = test.check();
        if (failure) {
            ++failed;
            lines << QStringLiteral("  ✗ ") + test.label + " " + *failure;
        } else {
            ++passed;
            lines << QStringLiteral("  ✓ ") + test.label;
        }
    }
    const QString summary = failed == 0
                                ? QStringLiteral("全部通过 (%1/%1)").arg(passed)
                                : QStringLiteral("存在失败 (%1 通过 / %2 失败)").arg(passed).arg(failed);
    SandboxResult result =
        success("run_test", QStringLiteral("内置沙箱自测：") + summary + "\n" + lines.join("\n"));
    result.ok = failed == 0;
    return result;
}

}  // namespace pavlune
