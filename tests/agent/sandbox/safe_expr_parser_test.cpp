/*
 * Fixes the expression language of the sandbox from tokens to output text. Most cases go through
 * eval or refusalOf, which run the whole path of tokenizing, parsing and JSON output; the
 * tokenizer and the text helpers are also checked directly. Failures come in two kinds that must
 * stay apart: a RefusalError with a code for input outside the language, and other exceptions for
 * expressions that are in it but fail.
 */
#include "agent/sandbox/safe_expr_parser.h"

#include <limits>

#include "agent/sandbox/expr_json_text.h"
#include "agent/sandbox/sandbox_cubes.h"
#include "support/test_support.h"

using namespace pavlune;

namespace {

QString eval(const QString& text) {
    return SandboxCubes::_safeEval(text);
}

// The refusal an expression gets, as "code|message"; "-" when it is not refused.
QString refusalOf(const QString& text) {
    try {
        eval(text);
    } catch (const RefusalError& refusal) {
        return refusal.code() + "|" + refusal.message();
    } catch (...) {
    }
    // Reached after a normal result as well as after any other exception, so "-" alone does not
    // prove that the expression worked.
    return "-";
}

}  // namespace

// Operators here differ from common languages. Unary minus binds tighter than **, so -2 ** 2 is 4,
// and ** shares the level of * and groups from the left: 2 * 3 ** 2 is 6 ** 2 = 36 and 2 ** 3 ** 2
// is 8 ** 2 = 64. Division gives a real even for 6/2, and % gives a result that is not negative,
// so -7 % 3 is 2. Integers wrap at 64 bits, which makes 2 ** 64 zero, while a literal too large
// for 64 bits becomes a real.
TEST(SafeExprParserTest, EvaluatesToIndentedJsonText) {
    // "or" falls through to its right side only when the left is null: "false or 5" stays false,
    // "null or 5" gives 5. "and" yields a boolean, so "1 and 2" is true. Lists and dicts are not
    // compared by content, hence [1] == [1] is false, and 1 equals 1.0 but not true.
    const std::pair<QString, QString> cases[] = {
        {"1+2*3", "7"},
        {"7/2", "3.5"},
        {"6/2", "3.0"},
        {"-7 % 3", "2"},
        {"7 % -3", "1"},
        {"-7.5 % 2", "0.5"},
        {"1/0 > 0", "true"},
        {"-2 ** 2", "4"},
        {"2 * 3 ** 2", "36"},
        {"2 ** 3 ** 2", "64"},
        {"2 ** -1", "0.5"},
        {"0 ** 0", "1"},
        {"2 ** 64", "0"},
        {"3 * -2", "-6"},
        {".5 + 1", "1.5"},
        {"1 == 1.0", "true"},
        {"[1] == [1]", "false"},
        {"{} != {}", "true"},
        {"'a' == \"a\"", "true"},
        {"1 == true", "false"},
        {"null == none", "true"},
        {"false or 5", "false"},
        {"null or 5", "5"},
        {"1 and 2", "true"},
        {"1 and null", "false"},
        {"true and false or true", "true"},
        {"not 0", "true"},
        {"not null", "true"},
        {"not true", "false"},
        {"not not true", "true"},
        {"3 > 2 and 1 < 2", "true"},
        {"2 >= 2.5", "false"},
        {"9223372036854775807 + 1", "-9223372036854775808"},
        {"-9223372036854775807 - 2", "9223372036854775807"},
        {"-9223372036854775807 % -1", "0"},
        {"99999999999999999999", "100000000000000000000.0"},
        {"'ab' + 'cd'", "\"abcd\""},
        {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {"'汉字'", "\"汉字\""},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[1, [2, {}], {'a': []}]", "[\n  1,\n  [\n    2,\n    {}\n  ],\n  {\n    \"a\": []\n  }\n]"},
        {"{1: 2}", "{\n  \"1\": 2\n}"},
        {"{true: 1, null: 2, 2.5: 3, [1, 'x']: 4}",
         "{\n  \"true\": 1,\n  \"null\": 2,\n  \"2.5\": 3,\n  \"[1,\\\"x\\\"]\": 4\n}"},
        {"{'a': 1, 'b': 2, 'a': 3}", "{\n  \"a\": 3,\n  \"b\": 2\n}"},
        {" \t\n( 1 )\r\n", "1"},
    };
    // Dict keys become text, a list key as compact JSON. A repeated key keeps its first position
    // and takes the last value, as {'a': 1, 'b': 2, 'a': 3} shows.
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(eval(input), expected) << input.toStdString();
    }
}

TEST(SafeExprParserTest, RefusesWithCodeAndMessage) {
    // "in" is a token that no operator rule takes, so "1 in [1]" stops after the 1 and counts as
    // trailing text; a second comparison in "1 < 2 < 3" ends the same way. Input that stops early,
    // like "1 +", reports the end token, whose text is empty. Trailing commas are refused in lists
    // and dicts.
    const std::pair<QString, QString> cases[] = {
        {"", "empty|表达式为空"},
        {" \t ", "empty|表达式为空"},
        {"1 in [1]", "syntax|表达式存在未解析的尾随内容，已拒绝（沙箱只允许纯表达式）。"},
        {"1 < 2 < 3", "syntax|表达式存在未解析的尾随内容，已拒绝（沙箱只允许纯表达式）。"},
        {"in", "syntax|非法 token：in"},
        {"1 +", "syntax|非法 token："},
        {"[1,]", "syntax|非法 token：]"},
        {"{'a': 1,}", "syntax|非法 token：}"},
        {"x", "ident|沙箱拒绝标识符 \"x\"（不允许变量/导入/调用）"},
        {"True", "ident|沙箱拒绝标识符 \"True\"（不允许变量/导入/调用）"},
        {"import os", "ident|沙箱拒绝标识符 \"import\"（不允许变量/导入/调用）"},
        {"1 = 1", "syntax|非法 token：= （沙箱不允许赋值）"},
        {"!x", "syntax|非法 token：! （沙箱不允许取反运算符，请用 not）"},
        {".", "syntax|非法字符：."},
        {"\"a\".upper()", "syntax|非法字符：."},
        {"1 & 2", "syntax|非法字符：&"},
        {"'abc", "string|字符串未闭合"},
        {"'a' + 1", "type|算术运算仅支持数字（及字符串拼接 +）"},
        {"[1] + [2]", "type|算术运算仅支持数字（及字符串拼接 +）"},
        {"-'a'", "type|一元负号仅支持数字"},
        {"2 * -'a'", "type|一元负号仅支持数字"},
        {"'a' * 2", "type|该运算符仅支持数字"},
        {"(1 + 2", "paren|括号不匹配"},
        {"[1, 2", "list|列表字面量缺少 ]"},
        {"{'a' 1}", "dict|字典字面量缺少 :"},
        {"{'a': 1", "dict|字典字面量缺少 }"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(refusalOf(input), expected) << input.toStdString();
    }
}

TEST(SafeExprParserTest, QuotesAreTakenWithoutEscapes) {
    // A double quote inside single quotes is plain text; the backslash before it comes from the
    // JSON output.
    EXPECT_EQ(eval("'a\"b'"), "\"a\\\"b\"");
    EXPECT_EQ(eval("'a\\'"), "\"a\\\\\"");  // the backslash is text, the quote closes
}

TEST(SafeExprParserTest, OrdinaryErrorsAreNotRefusals) {
    // "1/0" fails only when its infinity has to be written as JSON, since "1/0 > 0" evaluates to
    // true. "true or 5 % 0" throws because the right side is evaluated even when the left already
    // decides.
    for (const char* input : {"5 % 0", "1/0", "0/0", "'a' < 'b'", "1.2.3", "true or 5 % 0", "[1/0]"}) {
        EXPECT_EQ(refusalOf(input), "-") << input;
        // Needed beside the check above, because refusalOf also returns "-" for an expression that
        // succeeds.
        EXPECT_ANY_THROW(eval(input)) << input;
    }
}

TEST(SafeExprParserTest, DeepNestingIsAnErrorNotACrash) {
    const int deep = 20000;
    // One input for each way to nest: parentheses, lists, signs, "not", signs after an operator,
    // and dict values. Each has to hit the depth limit before the recursion exhausts the stack.
    const QString cases[] = {
        QString(deep, '(') + "1" + QString(deep, ')'),
        QString(deep, '[') + QString(deep, ']'),
        QString(deep, '-') + "1",
        QString("not ").repeated(deep) + "true",
        "2 * " + QString(deep, '-') + "1",
        QString("{1: ").repeated(deep) + "1" + QString(deep, '}'),
    };
    for (const QString& input : cases) {
        EXPECT_THROW(eval(input), std::length_error) << input.left(20).toStdString();
    }
    const int fine = SafeExprParser::kMaxDepth - 10;
    EXPECT_EQ(eval(QString(fine, '(') + "1" + QString(fine, ')')), "1");
    // An even number of signs cancels out, so the expected "1" also relies on kMaxDepth being
    // even.
    EXPECT_EQ(eval(QString(fine, '-') + "1"), "1");
}

TEST(SafeExprParserTest, TokenizesEveryKind) {
    // "1.2.3" is a single number token here and is rejected only on evaluation. Strings lose their
    // quotes, the longer operator is taken before its prefix, and an end token with empty text
    // closes the list.
    const std::vector<Tok> tokens = SafeExprParser::_tokenize("1.2.3 'x' ** * <= < >= > == != none in");
    std::vector<std::pair<TokType, QString>> seen;
    for (const Tok& tok : tokens)
        seen.emplace_back(tok.type, tok.text);
    const std::vector<std::pair<TokType, QString>> expected = {
        {TokType::num, "1.2.3"}, {TokType::str, "x"}, {TokType::starStar, "**"}, {TokType::star, "*"},
        {TokType::le, "<="},     {TokType::lt, "<"},  {TokType::ge, ">="},       {TokType::gt, ">"},
        {TokType::eq, "=="},     {TokType::ne, "!="}, {TokType::nullv, "none"},  {TokType::inv, "in"},
        {TokType::end, ""},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(isComparison(TokType::ne));
    EXPECT_FALSE(isComparison(TokType::inv));
}

TEST(ExprJsonTextTest, RealsUseTheShortestFormInTheRightNotation) {
    // Plain notation holds from 1e-6 up to below 1e21 and an exponent is used outside that range.
    // Whole values keep ".0" so that they still read as reals.
    const std::pair<double, const char*> cases[] = {
        {3.0, "3.0"},
        {0.5, "0.5"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-6, "0.000001"},
        {1.5e-7, "1.5e-7"},
        {1e20, "100000000000000000000.0"},
        {1e21, "1e+21"},
        {-1.25e300, "-1.25e+300"},
        {123.456, "123.456"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(realText(value), expected) << expected;
    // Infinity has no JSON form as a value, yet as a dict key it is only text and passes.
    EXPECT_THROW(exprJsonText(Json::array({1, std::numeric_limits<double>::infinity()})), std::domain_error);
    EXPECT_EQ(exprKeyText(std::numeric_limits<double>::infinity()), "Infinity");
}

TEST(SandboxSelfTestsTest, AllSevenPass) {
    const SandboxResult result = SandboxCubes::_runSelfTests();
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.cube, "run_test");
    EXPECT_FALSE(result.error.has_value());
    EXPECT_FALSE(result.degraded);
    // The whole report is compared, so a new or renamed self-test has to change this text and its
    // count as well.
    EXPECT_EQ(result.stdoutText,
              "内置沙箱自测：全部通过 (7/7)\n"
              "  ✓ 算术 1+2*3==7\n"
              "  ✓ 括号 (2+3)*4==20\n"
              "  ✓ 拒绝 import 语句\n"
              "  ✓ 拒绝方法调用\n"
              "  ✓ 列表字面量\n"
              "  ✓ 比较 3>2 && 1<2\n"
              "  ✓ 越界文件被拒（逻辑）");
}
