/*
 * Turns an expression text into one value in two stages: the Tokenizer cuts the whole text into
 * tokens, then the Evaluator walks them by recursive descent, one method per precedence level,
 * computing as it parses. The Evaluator's methods share a cursor into the token list and a nesting
 * depth. Arithmetic and most functions first pass their operands through number(), which leaves
 * only integers and reals, and then work on integers exactly where both sides are integers.
 * Refusals go through fail(), so a caller sees an ExpressionException. The function table serves
 * both as the list of permitted names and as the dispatch for calls.
 */
#include "harness/tools/safe_expression.h"

#include <QRegularExpression>
#include <charconv>
#include <cmath>
#include <compare>
#include <vector>

namespace pavlune {

namespace {

using Value = ExpressionValue;
using Arguments = std::vector<Value>;

// Marked noreturn so that functions with a result can end in a call to it without a return
// statement.
[[noreturn]] void fail(const QString& message) {
    throw ExpressionException(message);
}

// ---- Numbers -------------------------------------------------------------------------------------

// Integer arithmetic wraps like two's complement hardware instead of being undefined on overflow.
qint64 wrapAdd(qint64 a, qint64 b) {
    // Unsigned sums are defined modulo 2^64, so the largest integer plus 1 becomes the smallest
    // one.
    return qint64(quint64(a) + quint64(b));
}
qint64 wrapSub(qint64 a, qint64 b) {
    return qint64(quint64(a) - quint64(b));
}
qint64 wrapMul(qint64 a, qint64 b) {
    return qint64(quint64(a) * quint64(b));
}
qint64 wrapNeg(qint64 a) {
    // The smallest integer has no positive counterpart and comes back unchanged.
    return qint64(0 - quint64(a));
}

QString realText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    const double magnitude = std::fabs(value);
    // Zero is tested apart because it lies below the 1e-6 bound yet should read "0.0", not in
    // exponent form.
    const bool plain = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21);
    char buffer[64];
    // Without a precision argument, to_chars writes the fewest digits that read back as the same
    // double.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value,
                                   plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer, end.ptr - buffer);
    if (plain) {
        // Keeps a whole real distinguishable from an integer: 2.0 gives "2" here and leaves as
        // "2.0".
        if (!text.contains('.'))
            text += QStringLiteral(".0");
    } else {
        // to_chars pads exponents to two digits; this drops the padding, so "1e-07" becomes "1e-7"
        // while "1e+21" stays.
        text.replace(QStringLiteral("e+0"), QStringLiteral("e+"))
            .replace(QStringLiteral("e-0"), QStringLiteral("e-"));
    }
    return text;
}

// Digits only: an integer, or a real when it does not fit 64 bits.
Value numberFromDigits(const QString& text) {
    bool ok = false;
    // 9223372036854775807 still fits and stays an integer; one more falls through to the real
    // below. A minus sign in an expression is a separate token, so the digits are judged without
    // it.
    const qint64 integer = text.toLongLong(&ok);
    if (ok)
        return integer;
    return text.toDouble();  // out-of-range texts read as the infinity or zero they approach
}

std::optional<Value> numberFromText(const QString& raw) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    static const QRegularExpression real(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    const QString text = raw.trimmed();
    if (integer.match(text).hasMatch())
        return numberFromDigits(text);
    if (real.match(text).hasMatch())
        return Value(text.toDouble());
    return std::nullopt;
}

// The number conversion every arithmetic operator and numeric function applies to its operands.
Value number(const Value& value) {
    // The result is an integer or a real in every case that returns, which lets callers test
    // isInt() and otherwise read realValue().
    if (value.isNumber())
        return value;
    if (value.isBool())
        return qint64(value.boolValue() ? 1 : 0);
    if (value.isNull())
        return qint64(0);
    // Only texts get this far: " 12 " counts as 12, while "abc" and the empty text are refused.
    const QString text = value.textForm();
    if (auto parsed = numberFromText(text))
        return *parsed;
    fail('"' + text + "\" 不能作为数字参与运算");
}

// Two integers are compared exactly; a mixed pair is widened to double, where integers beyond 2^53
// may lose their last digits. NaN is unordered, so <, <=, >, >= and == against it all answer
// false.
std::partial_ordering compareNumbers(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt())
        return a.intValue() <=> b.intValue();
    return a.asReal() <=> b.asReal();
}

bool isZero(const Value& n) {
    return n.isInt() ? n.intValue() == 0 : n.realValue() == 0;
}

// -0.0 == 0.0 holds, so only the sign bit can tell them apart.
bool isNegativeZero(const Value& n) {
    return n.isReal() && n.realValue() == 0 && std::signbit(n.realValue());
}

bool isNaN(const Value& n) {
    return n.isReal() && std::isnan(n.realValue());
}

Value add(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt())
        return wrapAdd(a.intValue(), b.intValue());
    return a.asReal() + b.asReal();
}

Value subtract(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt())
        return wrapSub(a.intValue(), b.intValue());
    return a.asReal() - b.asReal();
}

Value multiply(const Value& a, const Value& b) {
    if (a.isInt() && b.isInt())
        return wrapMul(a.intValue(), b.intValue());
    return a.asReal() * b.asReal();
}

// Euclidean remainder: never negative, below the divisor's magnitude.
Value remainder(const Value& a, const Value& b) {
    // The divisor must not be zero; multiplicative() checks that before calling, as an integer % 0
    // is undefined.
    if (a.isInt() && b.isInt()) {
        const qint64 divisor = b.intValue();
        if (divisor == -1)
            return qint64(0);  // the one quotient that overflows
        const qint64 r = a.intValue() % divisor;
        if (r >= 0)
            return r;
        // C++ gives the remainder the dividend's sign, so -7 % 3 starts as -1 and becomes 2, and
        // -7 % -3 becomes -1 + 3 = 2. Subtracting a negative divisor avoids taking its magnitude,
        // which would overflow for the smallest integer.
        return divisor > 0 ? r + divisor : r - divisor;
    }
    // fmod also follows the dividend's sign: -7.5 % 2 gives -1.5, lifted to 0.5.
    const double r = std::fmod(a.asReal(), b.asReal());
    return r < 0 ? r + std::fabs(b.asReal()) : r;
}

Value negate(const Value& n) {
    return n.isInt() ? Value(wrapNeg(n.intValue())) : Value(-n.realValue());
}

// A whole real as an integer; NaN, the infinities and values beyond 64 bits have none.
qint64 integerOf(double whole) {
    // Both bounds are exact doubles, -2^63 included and 2^63 excluded. The test is written as a
    // negation so that NaN, which fails every comparison, is refused too; casting any such value
    // would be undefined.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) {
        fail("数值无法转换为整数：" + realText(whole));
    }
    return qint64(whole);
}

// ---- Functions -----------------------------------------------------------------------------------

Value toInteger(const Value& value, double (*whole)(double)) {
    const Value n = number(value);
    // Integers skip the rounding function, because a trip through double would damage large ones.
    return n.isInt() ? n : Value(integerOf(whole(n.realValue())));
}

// IEEE rules: NaN wins, and -0.0 counts as below 0.0; on a tie the first stays.
Value pick(const Value& a, const Value& b, bool wantSmaller) {
    if (isNaN(a))
        return a;
    if (isNaN(b))
        return b;
    const auto order = compareNumbers(a, b);
    if (order < 0)
        return wantSmaller ? a : b;
    if (order > 0)
        return wantSmaller ? b : a;
    // The two zeros compare as equal, so the order above cannot separate them: min(0.0, -0.0)
    // arrives here and answers -0.0.
    if (wantSmaller && isNegativeZero(b) && !isNegativeZero(a))
        return b;
    if (!wantSmaller && isNegativeZero(a) && !isNegativeZero(b))
        return b;
    return a;
}

Value power(const Value& base, const Value& exponent) {
    // Integers with a non-negative exponent stay integers; others go to std::pow, so pow(2, -1) is
    // 0.5.
    if (base.isInt() && exponent.isInt() && exponent.intValue() >= 0) {
        qint64 result = 1;
        qint64 factor = base.intValue();
        // Squares the factor for each bit of the exponent and multiplies it in where the bit is
        // set, so there are at most 63 rounds. For pow(3, 5), bits 101, the result goes 1, 3, 3,
        // 243 while the factor goes 3, 9, 81. Overflow wraps: pow(2, 64) is 0.
        for (quint64 e = quint64(exponent.intValue()); e > 0; e >>= 1) {
            if (e & 1)
                result = wrapMul(result, factor);
            factor = wrapMul(factor, factor);
        }
        return result;
    }
    return std::pow(base.asReal(), exponent.asReal());
}

Value squareRoot(const Value& value) {
    const Value n = number(value);
    // NaN is unordered and -0.0 is not below 0, so both pass this check and reach std::sqrt.
    if (compareNumbers(n, Value(qint64(0))) < 0)
        fail("sqrt 不接受负数");
    return std::sqrt(n.asReal());
}

Value absolute(const Value& value) {
    const Value n = number(value);
    if (n.isInt())
        return n.intValue() < 0 ? wrapNeg(n.intValue()) : n.intValue();
    return std::fabs(n.realValue());
}

// The result is a real even for an integer argument. There is no range check: log(0) gives
// -Infinity and log(-1) gives NaN instead of a failure.
Value realFunction(const Value& value, double (*f)(double)) {
    return f(number(value).asReal());
}

// The apply functions index their arguments without a check; call() compares the count with arity
// first.
struct Function {
    const char* name;
    int arity;
    Value (*apply)(const Arguments& args);
};

// A new row makes its name both permitted and callable. The math functions are wrapped in lambdas
// because the library overloads them and a plain function pointer is needed. len counts UTF-16
// units of the text form, so len(12) is 2 and a character outside the basic plane counts twice.
const Function kFunctions[] = {
    {"abs", 1, [](const Arguments& a) { return absolute(a[0]); }},
    {"min", 2, [](const Arguments& a) { return pick(number(a[0]), number(a[1]), true); }},
    {"max", 2, [](const Arguments& a) { return pick(number(a[0]), number(a[1]), false); }},
    {"sqrt", 1, [](const Arguments& a) { return squareRoot(a[0]); }},
    {"round", 1, [](const Arguments& a) { return toInteger(a[0], [](double x) { return std::round(x); }); }},
    {"floor", 1, [](const Arguments& a) { return toInteger(a[0], [](double x) { return std::floor(x); }); }},
    {"ceil", 1, [](const Arguments& a) { return toInteger(a[0], [](double x) { return std::ceil(x); }); }},
    {"pow", 2, [](const Arguments& a) { return power(number(a[0]), number(a[1])); }},
    {"len", 1, [](const Arguments& a) { return Value(qint64(a[0].textForm().size())); }},
    {"lower", 1, [](const Arguments& a) { return Value(a[0].textForm().toLower()); }},
    {"upper", 1, [](const Arguments& a) { return Value(a[0].textForm().toUpper()); }},
    {"str", 1, [](const Arguments& a) { return Value(a[0].textForm()); }},
    {"int", 1, [](const Arguments& a) { return toInteger(a[0], [](double x) { return std::trunc(x); }); }},
    {"log", 1, [](const Arguments& a) { return realFunction(a[0], [](double x) { return std::log(x); }); }},
    {"sin", 1, [](const Arguments& a) { return realFunction(a[0], [](double x) { return std::sin(x); }); }},
    {"cos", 1, [](const Arguments& a) { return realFunction(a[0], [](double x) { return std::cos(x); }); }},
};

const Function* findFunction(const QString& name) {
    for (const Function& f : kFunctions) {
        if (name == QLatin1String(f.name))
            return &f;
    }
    return nullptr;
}

// Each name here needs its own branch in Evaluator::identifier(); without one it would pass the
// name check and evaluate to 0.
const char* const kConstants[] = {"true", "false", "null", "pi", "e"};
const char* const kVariables[] = {"x", "y", "z", "a", "b", "c", "n", "value", "answer"};

template <size_t N>
bool listed(const char* const (&names)[N], const QString& name) {
    for (const char* candidate : names) {
        if (name == QLatin1String(candidate))
            return true;
    }
    return false;
}

bool allowedIdentifier(const QString& name) {
    return listed(kConstants, name) || listed(kVariables, name) || findFunction(name) != nullptr;
}

// ---- Tokens --------------------------------------------------------------------------------------

enum class Kind { number, text, identifier, op, end };

// text is the piece of source, used for matching and messages; value is filled for number and text
// tokens only.
struct Token {
    Kind kind;
    QString text;
    Value value;
};

// Accepts ASCII digits only, unlike QChar::isDigit(), so digits of other scripts end up refused as
// illegal characters.
bool isDigit(QChar c) {
    return c >= '0' && c <= '9';
}
bool isIdentifierStart(QChar c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Good for one run, since run() hands its token list away. It keeps a reference to the source
// text, which must outlive it.
class Tokenizer {
public:
    explicit Tokenizer(const QString& source) : _s(source) {}

    std::vector<Token> run() {
        while (_i < _s.size()) {
            const QChar c = _s[_i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                // A point starts a number only when a digit follows: ".5" is a number, a lone "."
                // is refused by readOperator().
                ++_i;
            } else if (isDigit(c) || (c == '.' && _i + 1 < _s.size() && isDigit(_s[_i + 1]))) {
                readNumber();
            } else if (c == '"' || c == '\'') {
                readText(c);
            } else if (isIdentifierStart(c)) {
                readIdentifier();
            } else {
                readOperator();
            }
        }
        // The closing end token lets the Evaluator look at the current token at any time without a
        // bounds check.
        _tokens.push_back({Kind::end, QString(), Value()});
        return std::move(_tokens);
    }

private:
    void readNumber() {
        const qsizetype start = _i;
        bool point = false;
        // A second point ends the number, so "1.2.3" becomes 1.2 and .3, which the parser then
        // refuses. Exponents are not read here: "1e3" splits into 1 and the identifier e3, which
        // is not permitted.
        while (_i < _s.size() && (isDigit(_s[_i]) || (_s[_i] == '.' && !point))) {
            point = point || _s[_i] == '.';
            ++_i;
        }
        const QString text = _s.mid(start, _i - start);
        // A point alone decides the type, so "2.0" and "2." are reals though their value is whole.
        _tokens.push_back({Kind::number, text, point ? Value(text.toDouble()) : numberFromDigits(text)});
    }

    void readText(QChar quote) {
        const qsizetype start = _i++;
        QString value;
        while (_i < _s.size() && _s[_i] != quote) {
            // After a backslash, n and t mean newline and tab and any other character stands for
            // itself, which is how a quote gets into a text. A backslash at the very end is taken
            // literally, and the text then fails as unclosed.
            if (_s[_i] == '\\' && _i + 1 < _s.size()) {
                const QChar escaped = _s[++_i];
                value += escaped == 'n' ? QChar('\n') : escaped == 't' ? QChar('\t') : escaped;
            } else {
                value += _s[_i];
            }
            ++_i;
        }
        if (_i >= _s.size())
            fail("字符串未闭合");
        ++_i;
        // The token text keeps the quotes and escapes as written; the value holds the decoded
        // text.
        _tokens.push_back({Kind::text, _s.mid(start, _i - start), Value(value)});
    }

    void readIdentifier() {
        const qsizetype start = _i;
        while (_i < _s.size() && (isIdentifierStart(_s[_i]) || isDigit(_s[_i])))
            ++_i;
        _tokens.push_back({Kind::identifier, _s.mid(start, _i - start), Value()});
    }

    void readOperator() {
        static const QStringList pairs = {"==", "!=", "<=", ">=", "&&", "||"};
        static const QString singles = QStringLiteral("+-*/%<>!?:(),");
        const QString two = _s.mid(_i, 2);
        // Pairs are tried first, or "<=" would be split after "<". A single "=", "&" or "|" is in
        // neither list and is refused.
        if (pairs.contains(two)) {
            pushOperator(two);
        } else if (singles.contains(_s[_i])) {
            pushOperator(QString(_s[_i]));
        } else {
            // A whole character, so a surrogate pair is reported as the one character it is.
            const bool pair = _s[_i].isHighSurrogate() && _i + 1 < _s.size() && _s[_i + 1].isLowSurrogate();
            fail("非法字符：" + _s.mid(_i, pair ? 2 : 1));
        }
    }

    void pushOperator(const QString& text) {
        _tokens.push_back({Kind::op, text, Value()});
        // Moves past the operator here, so readOperator() must not advance as well.
        _i += text.size();
    }

    const QString& _s;
    qsizetype _i = 0;
    std::vector<Token> _tokens;
};

// ---- Parsing and evaluation ----------------------------------------------------------------------

bool equal(const Value& a, const Value& b) {
    // Numbers compare by value, so 1 == 1.0 is true; all other pairs compare by text form. Hence 1
    // == "1" and null == "null" are true, but 1.0 == "1" and true == 1 are false.
    if (a.isNumber() && b.isNumber())
        return compareNumbers(a, b) == 0;
    return a.textForm() == b.textForm();
}

// Parses and evaluates in one pass; both sides of every operator are evaluated.
class Evaluator {
public:
    explicit Evaluator(std::vector<Token> tokens) : _tokens(std::move(tokens)) {}

    Value run() {
        // Names are checked before anything is computed, so in 1/0 + foo the name is reported, not
        // the division.
        for (const Token& token : _tokens) {
            if (token.kind == Kind::identifier && !allowedIdentifier(token.text)) {
                fail("不允许的标识符：" + token.text);
            }
        }
        Value value = conditional();
        // Catches input that goes on after a complete expression, such as "1 2".
        if (peek().kind != Kind::end)
            fail("表达式尾部存在多余内容：" + peek().text);
        return value;
    }

private:
    // Counts the recursion of the two self-nesting rules; every nesting path goes through them.
    class Nesting {
    public:
        explicit Nesting(int& depth) : _depth(depth) {
            // The check precedes the increment because a constructor that throws gets no
            // destructor call, which would leave the count too high. A parenthesis level costs
            // two, one in conditional() and one in unary(), so 99 levels pass and 100 are refused;
            // a repeated sign costs one.
            if (_depth >= SafeExpression::kMaxDepth)
                fail("表达式嵌套过深");
            ++_depth;
        }
        ~Nesting() { --_depth; }

    private:
        int& _depth;
    };

    // The cursor cannot leave the list: accept() steps over operators only, and primary() fails on
    // the end token before advancing.
    const Token& peek() const { return _tokens[_cursor]; }
    bool at(const char* op) const { return peek().kind == Kind::op && peek().text == QLatin1String(op); }

    bool accept(const char* op) {
        if (!at(op))
            return false;
        ++_cursor;
        return true;
    }

    Value conditional() {
        Nesting nesting(_depth);
        const Value test = logicalOr();
        if (!accept("?"))
            return test;
        // Both branches are computed before one is chosen, so true ? 1 : 1/0 still fails.
        // Recursing for the last branch makes a ? b : c ? d : e group to the right.
        Value whenTrue = conditional();
        if (!accept(":"))
            fail("三元表达式缺少 \":\"");
        Value whenFalse = conditional();
        return test.truth() ? whenTrue : whenFalse;
    }

    Value logicalOr() {
        Value value = logicalAnd();
        while (accept("||")) {
            // The right side must be parsed in its own statement; placed inside the C++ || below,
            // it would be skipped when the left is true and its tokens left unread. The result is
            // a boolean, while a lone operand keeps its own value.
            const Value right = logicalAnd();
            value = value.truth() || right.truth();
        }
        return value;
    }

    Value logicalAnd() {
        Value value = equality();
        while (accept("&&")) {
            // Parsed separately for the same reason as in logicalOr(), so 0 && 1/0 fails too.
            const Value right = equality();
            value = value.truth() && right.truth();
        }
        return value;
    }

    Value equality() {
        Value value = comparison();
        while (at("==") || at("!=")) {
            // Read before the cursor moves on, since at() looks at the current token.
            const bool negated = at("!=");
            ++_cursor;
            const Value right = comparison();
            value = equal(value, right) != negated;
        }
        return value;
    }

    Value comparison() {
        Value value = additive();
        while (at("<") || at("<=") || at(">") || at(">=")) {
            const QString op = peek().text;
            ++_cursor;
            const Value right = additive();
            // Operands are compared as numbers, so "10" < "9" is false and "a" < "b" is refused.
            // Chains run left to right over booleans: 3 > 2 > 1 becomes true > 1, then 1 > 1,
            // which is false.
            const Value left = number(value);
            const auto order = compareNumbers(left, number(right));
            value = op == "<" ? order < 0 : op == "<=" ? order <= 0 : op == ">" ? order > 0 : order >= 0;
        }
        return value;
    }

    Value additive() {
        Value value = multiplicative();
        while (true) {
            if (accept("+")) {
                const Value right = multiplicative();
                // One text operand is enough to join instead of add, decided at each step from the
                // left: 1 + 2 + "a" is "3a", but "a" + 1 + 2 is "a12".
                value = value.isText() || right.isText() ? Value(value.textForm() + right.textForm())
                                                         : add(number(value), number(right));
            } else if (accept("-")) {
                // The left side is converted before the right is parsed, so its failure is
                // reported first.
                const Value left = number(value);
                value = subtract(left, number(multiplicative()));
            } else {
                return value;
            }
        }
    }

    Value multiplicative() {
        Value value = unary();
        while (true) {
            if (accept("*")) {
                const Value left = number(value);
                value = multiply(left, number(unary()));
            } else if (accept("/")) {
                const Value divisor = number(unary());
                // Refuses a real divisor of 0.0 or -0.0 as well, so division does not yield an
                // infinity from a zero divisor.
                if (isZero(divisor))
                    fail("除以零");
                // Division gives a real even when it comes out even: 6 / 2 is 3.0.
                value = number(value).asReal() / divisor.asReal();
            } else if (accept("%")) {
                const Value divisor = number(unary());
                if (isZero(divisor))
                    fail("对零取模");
                value = remainder(number(value), divisor);
            } else {
                return value;
            }
        }
    }

    Value unary() {
        Nesting nesting(_depth);
        if (accept("-"))
            return negate(number(unary()));
        // The sign is not a mere pass-through: it converts, so +"5" is the integer 5 and +true is
        // 1.
        if (accept("+"))
            return number(unary());
        // Works on truth, without number conversion, so !"" is true and !"abc" is false.
        if (accept("!"))
            return !unary().truth();
        return primary();
    }

    Value primary() {
        // The reference stays valid while the cursor moves, because the token list is not changed
        // after construction.
        const Token& token = peek();
        if (token.kind == Kind::end)
            fail("表达式意外结束");
        ++_cursor;
        switch (token.kind) {
            case Kind::number:
            case Kind::text:
                return token.value;
            case Kind::identifier:
                return identifier(token.text);
            default:
                break;
        }
        if (token.text == "(") {
            Value value = conditional();
            if (!accept(")"))
                fail("缺少右括号");
            return value;
        }
        // The cursor has already advanced, so the position is the token's number counted from 1,
        // not a character offset: in "1 + * 2" it is 3.
        fail("位置 " + QString::number(_cursor) + " 出现非预期符号：" + token.text);
    }

    Value identifier(const QString& name) {
        // Constants return before the check for "(", so pi(1) fails as trailing content, not as an
        // unknown function.
        if (name == "true")
            return true;
        if (name == "false")
            return false;
        if (name == "null")
            return Value();
        if (name == "pi")
            return 3.141592653589793;
        if (name == "e")
            return 2.718281828459045;
        if (accept("("))
            return call(name);
        return qint64(0);  // variables read from an empty table
    }

    Value call(const QString& name) {
        Arguments args;
        // Tells an empty argument list from a first argument; abs() then fails on the count. A
        // trailing comma, as in abs(1,), fails in primary() on the ")".
        if (!at(")")) {
            do {
                args.push_back(conditional());
            } while (accept(","));
        }
        if (!accept(")"))
            fail("函数 " + name + " 缺少右括号");
        const Function* function = findFunction(name);
        // Reached by permitted names that are not functions, such as x(1).
        if (!function)
            fail("未知函数：" + name);
        if (int(args.size()) != function->arity) {
            fail("函数 " + name + " 需要 " + QString::number(function->arity) + " 个参数");
        }
        return function->apply(args);
    }

    std::vector<Token> _tokens;
    size_t _cursor = 0;
    int _depth = 0;
};

}  // namespace

// The message is also kept without the prefix, for message().
ExpressionException::ExpressionException(const QString& message)
    : std::runtime_error(("ExpressionException: " + message).toStdString()), _message(message) {}

QString ExpressionValue::textForm() const {
    if (isNull())
        return QStringLiteral("null");
    if (isBool())
        return boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    if (isInt())
        return QString::number(intValue());
    if (isReal())
        return realText(realValue());
    return textValue();
}

// Only emptiness matters for texts, so "0" and "false" are true. NaN differs from 0 and is true as
// well.
bool ExpressionValue::truth() const {
    if (isBool())
        return boolValue();
    if (isInt())
        return intValue() != 0;
    if (isReal())
        return realValue() != 0;
    if (isNull())
        return false;
    return !textValue().isEmpty();
}

ExpressionValue SafeExpression::eval(const QString& expression) {
    if (expression.trimmed().isEmpty())
        fail("表达式为空");
    // Measured in UTF-16 units on the untrimmed text, before any tokenizing, which bounds the work
    // that follows.
    if (expression.size() > kMaxLength)
        fail("表达式过长（上限 2048 字符）");
    // Tokenizing finishes before evaluation starts, so an illegal character or unclosed text is
    // reported ahead of any syntax or arithmetic failure.
    return Evaluator(Tokenizer(expression).run()).run();
}

}  // namespace pavlune
