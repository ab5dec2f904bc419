/*
 * Feeds expression texts to the evaluator and compares each outcome, flattened to a single line of
 * kind and text or of failure message, with a table row. Because the kind is part of the line, an
 * integer 2 and a real 2.0 count as different results. The later tests build long and deeply
 * nested inputs to check the limits that protect the recursive evaluation.
 */
#include "harness/tools/safe_expression.h"

#include "support/test_support.h"

using namespace pavlune;

namespace {

// The outcome of an evaluation as one line: the value's kind and text form, or the failure.
std::string outcome(const QString& expression) {
    try {
        const ExpressionValue v = SafeExpression::eval(expression);
        const char* kind = v.isNull()   ? "null"
                           : v.isBool() ? "bool"
                           : v.isInt()  ? "int"
                           : v.isReal() ? "real"
                                        : "text";
        // The parentheses matter: they make a std::string first, since kind and ":" are both plain
        // character pointers and cannot be added.
        return kind + (":" + v.textForm().toStdString());
    } catch (const ExpressionException& e) {
        return "error:" + e.message().toStdString();
    }
}

struct Case {
    const char* expression;
    const char* expected;
};

void expectAll(const std::initializer_list<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(QString::fromUtf8(c.expression)), c.expected) << c.expression;
    }
}

}  // namespace

// Division gives a real even when it comes out even, and integer sums wrap at 64 bits. A remainder
// is not negative: -7 is 3 * -3 + 2, so -7 % 3 is 2. The smallest integer % -1 needs its own
// handling, as plain C++ leaves it undefined. With a text operand + joins, so '1e3' + 0 is "1e30",
// while - converts to a number and gives 1000.0.
TEST(SafeExpressionTest, ArithmeticAndPrecedence) {
    expectAll({
        {"2 + 3 * 4", "int:14"},
        {"(2 + 3) * 4", "int:20"},
        {"2 * -3", "int:-6"},
        {"10 - 4 - 3", "int:3"},
        {"7 / 2", "real:3.5"},
        {"6 / 3", "real:2.0"},
        {"-7 % 3", "int:2"},
        {"7 % -3", "int:1"},
        {"7.5 % 2", "real:1.5"},
        {"-7.5 % 2", "real:0.5"},
        {"1 + 2.5", "real:3.5"},
        {".5 + 1", "real:1.5"},
        {"1.2.3", "error:表达式尾部存在多余内容：.3"},
        {"9223372036854775807 + 1", "int:-9223372036854775808"},
        {"-9223372036854775807 - 1", "int:-9223372036854775808"},
        {"(-9223372036854775807 - 1) % -1", "int:0"},
        {"99999999999999999999", "real:100000000000000000000.0"},
        {"-'3'", "int:-3"},
        {"+'2.5'", "real:2.5"},
        {"true + true", "int:2"},
        {"null * 5", "int:0"},
        {"' 12 ' * 2", "int:24"},
        {"'1e3' + 0", "text:1e30"},
        {"'1e3' - 0", "real:1000.0"},
        {"'0x10' - 0", "error:\"0x10\" 不能作为数字参与运算"},
        {"5", "int:5"},
    });
}

// Equality with a text compares text forms, so '2.0' == 2 is false although 2.0 == 2 is true.
// Comparisons group from the left: 3 > 2 > 1 becomes true > 1, that is 1 > 1, which is false. The
// names x, answer, value and a bare abs read as 0.
TEST(SafeExpressionTest, TextsComparisonsAndLogic) {
    expectAll({
        {"'a' + 1", "text:a1"},
        {"1 + '2'", "text:12"},
        {"\"x\\\"y\" + 'a\\nb'", "text:x\"ya\nb"},
        {"'10' > 9", "bool:true"},
        {"'abc' < 1", "error:\"abc\" 不能作为数字参与运算"},
        {"2.0 == 2", "bool:true"},
        {"'2.0' == 2", "bool:false"},
        {"'1' == 1", "bool:true"},
        {"null == 'null'", "bool:true"},
        {"1 != 2", "bool:true"},
        {"1 < 2 < 3", "bool:true"},
        {"3 > 2 > 1", "bool:false"},
        {"2 <= 2 && 2 >= 3", "bool:false"},
        {"1 || 0", "bool:true"},
        {"0 || ''", "bool:false"},
        {"3 && 'x'", "bool:true"},
        {"!0", "bool:true"},
        {"!'a'", "bool:false"},
        {"1 ? 'yes' : 'no'", "text:yes"},
        {"0 ? 1 : 2 ? 3 : 4", "int:3"},
        {"1 + 2 == 3 && 2 * 2 == 4 || 0", "bool:true"},
        {"null", "null:null"},
        {"x + 1", "int:1"},
        {"answer * 3 + value", "int:0"},
        {"abs", "int:0"},
        {"pi", "real:3.141592653589793"},
        {"e", "real:2.718281828459045"},
    });
}

// On a tie min and max keep the first argument with its kind, except that -0.0 ranks below 0.
// Integer pow wraps, so pow(2, 64) is 0, and the row with the largest exponent would not finish if
// pow looped once per unit. Infinity is a valid value until a conversion to integer refuses it.
TEST(SafeExpressionTest, Functions) {
    expectAll({
        {"abs(-3)", "int:3"},
        {"abs(-2.5)", "real:2.5"},
        {"min(3, 2.5)", "real:2.5"},
        {"max(3, 2.5)", "int:3"},
        {"max(2, 2.0)", "int:2"},
        {"min(2.0, 2)", "real:2.0"},
        {"str(min(0.0, -0.0))", "text:-0.0"},
        {"str(max(-0.0, 0))", "text:0"},
        {"sqrt(16)", "real:4.0"},
        {"sqrt(-1)", "error:sqrt 不接受负数"},
        {"round(2.5)", "int:3"},
        {"round(-2.5)", "int:-3"},
        {"round(7)", "int:7"},
        {"floor(-1.5)", "int:-2"},
        {"ceil(1.2)", "int:2"},
        {"int(-2.7)", "int:-2"},
        {"int('42')", "int:42"},
        {"pow(2, 10)", "int:1024"},
        {"pow(2, -1)", "real:0.5"},
        {"pow(2.0, 2)", "real:4.0"},
        {"pow(2, 64)", "int:0"},
        {"pow(1, 9223372036854775807)", "int:1"},
        {"len('中文')", "int:2"},
        {"len(12.0)", "int:4"},
        {"lower('AbC')", "text:abc"},
        {"upper('abc')", "text:ABC"},
        {"str(true) + str(null)", "text:truenull"},
        {"log(1)", "real:0.0"},
        {"sin(0)", "real:0.0"},
        {"cos(0)", "real:1.0"},
        {"str(1 / 3)", "text:0.3333333333333333"},
        {"str(pow(10.0, 21))", "text:1e+21"},
        {"str(0.0000001)", "text:1e-7"},
        {"str(log(0))", "text:-Infinity"},
        {"str(log(-1))", "text:NaN"},
        {"max(1)", "error:函数 max 需要 2 个参数"},
        {"abs()", "error:函数 abs 需要 1 个参数"},
        {"max(1, 2", "error:函数 max 缺少右括号"},
        {"x(1)", "error:未知函数：x"},
        {"round(log(0))", "error:数值无法转换为整数：-Infinity"},
        {"int(pow(10.0, 19))", "error:数值无法转换为整数：10000000000000000000.0"},
    });
}

// Both sides of && and both branches of ?: are evaluated, so 0 && 1 / 0 still fails. The order of
// checks shows too: an unclosed string is reported before the unknown name foo, and the name e3 in
// 1e3 before trailing content. Positions count tokens from one, not characters: in "1 + * 2" the
// star is the third.
TEST(SafeExpressionTest, Refusals) {
    expectAll({
        {"1 / 0", "error:除以零"},
        {"1 / 0.0", "error:除以零"},
        {"5 % 0", "error:对零取模"},
        {"'abc' / 0", "error:除以零"},
        {"0 && 1 / 0", "error:除以零"},
        {"1 ? 2 : 1 / 0", "error:除以零"},
        {"foo + 1", "error:不允许的标识符：foo"},
        {"1e3", "error:不允许的标识符：e3"},
        {"1 +", "error:表达式意外结束"},
        {"(1 + 2", "error:缺少右括号"},
        {"1 2", "error:表达式尾部存在多余内容：2"},
        {")", "error:位置 1 出现非预期符号：)"},
        {"1 + * 2", "error:位置 3 出现非预期符号：*"},
        {"1 ? 2", "error:三元表达式缺少 \":\""},
        {"'abc", "error:字符串未闭合"},
        {"'abc\\'", "error:字符串未闭合"},
        {"1 = 1", "error:非法字符：="},
        {"1 & 1", "error:非法字符：&"},
        {"1\u3000+ 1", "error:非法字符：\u3000"},
        {"1 + \U0001F600", "error:非法字符：\U0001F600"},
        {"foo + 'abc", "error:字符串未闭合"},
        {"", "error:表达式为空"},
        {" \t\n ", "error:表达式为空"},
    });
}

TEST(SafeExpressionTest, LengthLimitCountsUtf16UnitsBeforeAnythingElse) {
    // The leading space makes the length even. From 2 units, 1023 additions of two reach 2048
    // exactly; without the space the length would stay odd and miss the limit.
    QString longest = QStringLiteral(" 1");  // " 1+1+...+1": 1024 ones in exactly 2048 units
    while (longest.size() < SafeExpression::kMaxLength)
        longest += QStringLiteral("+1");
    ASSERT_EQ(longest.size(), 2048);
    EXPECT_EQ(outcome(longest), "int:1024");
    EXPECT_EQ(outcome(longest + "+"), "error:表达式过长（上限 2048 字符）");
    // Trimming would leave just "1", so this fails only if the length is checked on the raw text.
    EXPECT_EQ(outcome(QString(2049, ' ') + "1"), "error:表达式过长（上限 2048 字符）");
    EXPECT_EQ(outcome("foo'" + QString(2048, 'a')), "error:表达式过长（上限 2048 字符）");
}

TEST(SafeExpressionTest, DeepNestingIsRefusedNotOverflowed) {
    struct Nesting {
        QString open;
        QString close;
    };
    // Each pair nests through a different construct, so a depth guard on parentheses alone would
    // not pass.
    const Nesting nestings[] = {{"(", ")"}, {"-", ""}, {"!", ""}, {"abs(", ")"}, {"1?", ":0"}};
    for (const Nesting& n : nestings) {
        QString shallow = "1";
        for (int i = 0; i < 20; ++i)
            shallow = n.open + shallow + n.close;
        EXPECT_EQ(outcome(shallow).rfind("error:", 0), std::string::npos) << shallow.toStdString();

        QString deep = "1";
        // Stops before the next layer would pass the length limit, so the refusal must come from
        // depth. The wrapper "abs(" with ")" adds 5 units a layer, which gives 409 layers and 2046
        // units.
        while ((deep.size() + n.open.size() + n.close.size()) <= SafeExpression::kMaxLength) {
            deep = n.open + deep + n.close;
        }
        EXPECT_EQ(outcome(deep), "error:表达式嵌套过深") << n.open.toStdString();
    }
}

TEST(SafeExpressionTest, FailureTextNamesTheException) {
    try {
        SafeExpression::eval("1 / 0");
        FAIL();
    } catch (const ExpressionException& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "ExpressionException: 除以零");
    }
}
