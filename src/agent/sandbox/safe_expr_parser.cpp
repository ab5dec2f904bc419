#include "agent/sandbox/safe_expr_parser.h"

#include <QHash>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "agent/sandbox/expr_json_text.h"
#include "agent/sandbox/sandbox_result.h"

namespace pavlune {

namespace {

[[noreturn]] void refuse(const QString& code, const QString& message) {
    throw RefusalError(code, message);
}

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool isWordStart(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('_');
}
bool isWordPart(QChar c) {
    return isWordStart(c) || isAsciiDigit(c);
}

TokType keywordType(const QString& word) {
    static const QHash<QString, TokType> keywords = {
        {"true", TokType::boolTrue}, {"false", TokType::boolFalse}, {"null", TokType::nullv},
        {"none", TokType::nullv},    {"and", TokType::kwAnd},       {"or", TokType::kwOr},
        {"not", TokType::kwNot},     {"in", TokType::inv},
    };
    const auto it = keywords.find(word);
    if (it == keywords.end()) {
        refuse("ident", QStringLiteral("沙箱拒绝标识符 \"") + word + "\"（不允许变量/导入/调用）");
    }
    return *it;
}

TokType singleCharType(QChar c, bool& found) {
    found = true;
    switch (c.unicode()) {
        case '(':
            return TokType::lparen;
        case ')':
            return TokType::rparen;
        case '[':
            return TokType::lbracket;
        case ']':
            return TokType::rbracket;
        case '{':
            return TokType::lbrace;
        case '}':
            return TokType::rbrace;
        case ',':
            return TokType::comma;
        case ':':
            return TokType::colon;
        case '+':
            return TokType::plus;
        case '-':
            return TokType::minus;
        case '/':
            return TokType::slash;
        case '%':
            return TokType::percent;
        default:
            found = false;
            return TokType::end;
    }
}

bool isNumber(const Json& v) {
    return v.is_number_integer() || v.is_number_float();
}
bool bothIntegers(const Json& a, const Json& b) {
    return a.is_number_integer() && b.is_number_integer();
}
double asReal(const Json& v) {
    return v.is_number_integer() ? double(v.get<qint64>()) : v.get<double>();
}

// 64-bit integer arithmetic wraps around like two's-complement hardware instead of being undefined.
qint64 wrap(uint64_t value) {
    return static_cast<qint64>(value);
}
uint64_t bits(const Json& v) {
    return static_cast<uint64_t>(v.get<qint64>());
}

Json negate(const Json& v) {
    if (!isNumber(v))
        refuse("type", QStringLiteral("一元负号仅支持数字"));
    if (v.is_number_integer())
        return wrap(uint64_t(0) - bits(v));
    return -v.get<double>();
}

Json integerRemainder(qint64 left, qint64 right) {
    if (right == 0)
        throw std::domain_error("整数取余的除数为 0");
    if (right == -1)
        return qint64(0);  // the one quotient that overflows
    qint64 rest = left % right;
    if (rest < 0)
        rest = right < 0 ? rest - right : rest + right;
    return rest;
}

Json realRemainder(double left, double right) {
    double rest = std::fmod(left, right);
    if (rest < 0)
        rest = right < 0 ? rest - right : rest + right;
    return rest;
}

Json integerPower(uint64_t base, qint64 exponent) {
    uint64_t result = 1;
    while (exponent > 0) {
        if (exponent & 1)
            result *= base;
        base *= base;
        exponent >>= 1;
    }
    return wrap(result);
}

Json multiplicative(TokType op, const Json& left, const Json& right) {
    const bool ints = bothIntegers(left, right);
    switch (op) {
        case TokType::star:
            return ints ? Json(wrap(bits(left) * bits(right))) : Json(asReal(left) * asReal(right));
        case TokType::slash:
            return asReal(left) / asReal(right);
        case TokType::percent:
            return ints ? integerRemainder(left.get<qint64>(), right.get<qint64>())
                        : realRemainder(asReal(left), asReal(right));
        default:
            if (ints && right.get<qint64>() >= 0)
                return integerPower(bits(left), right.get<qint64>());
            return std::pow(asReal(left), asReal(right));
    }
}

Json additive(TokType op, const Json& left, const Json& right) {
    if (bothIntegers(left, right)) {
        return wrap(op == TokType::plus ? bits(left) + bits(right) : bits(left) - bits(right));
    }
    return op == TokType::plus ? asReal(left) + asReal(right) : asReal(left) - asReal(right);
}

bool valuesEqual(const Json& a, const Json& b) {
    if (isNumber(a) && isNumber(b)) {
        return bothIntegers(a, b) ? a.get<qint64>() == b.get<qint64>() : asReal(a) == asReal(b);
    }
    // Every list or map is a fresh literal here, so it never equals anything else.
    if (a.is_structured() || b.is_structured() || a.type() != b.type())
        return false;
    return a == b;
}

// Reals compare as reals (NaN is unordered); two integers compare exactly.
bool ordered(TokType op, const Json& a, const Json& b) {
    if (bothIntegers(a, b)) {
        const qint64 x = a.get<qint64>(), y = b.get<qint64>();
        return op == TokType::lt ? x < y : op == TokType::le ? x <= y : op == TokType::gt ? x > y : x >= y;
    }
    const double x = asReal(a), y = asReal(b);
    return op == TokType::lt ? x < y : op == TokType::le ? x <= y : op == TokType::gt ? x > y : x >= y;
}

Json numeral(const QString& text) {
    const QByteArray latin = text.toLatin1();
    if (!text.contains(QLatin1Char('.'))) {
        bool fits = false;
        const qint64 value = text.toLongLong(&fits);
        if (fits)
            return value;
        return std::strtod(latin.constData(), nullptr);  // too long for 64 bits: a real
    }
    if (text.count(QLatin1Char('.')) > 1)
        throw std::invalid_argument(u8("无效的数字格式：" + text));
    return std::strtod(latin.constData(), nullptr);
}

}  // namespace

bool isComparison(TokType type) {
    switch (type) {
        case TokType::eq:
        case TokType::ne:
        case TokType::lt:
        case TokType::le:
        case TokType::gt:
        case TokType::ge:
            return true;
        default:
            return false;
    }
}

SafeExprParser::Nesting::Nesting(int& depth) : _depth(depth) {
    if (_depth >= kMaxDepth) {
        throw std::length_error(u8(QStringLiteral("表达式嵌套超过 %1 层，已拒绝求值").arg(kMaxDepth)));
    }
    ++_depth;
}

SafeExprParser::SafeExprParser(std::vector<Tok> tokens) : _tokens(std::move(tokens)) {}

Json SafeExprParser::evaluate(const QString& text) {
    if (text.trimmed().isEmpty())
        refuse("empty", QStringLiteral("表达式为空"));
    SafeExprParser parser(_tokenize(text));
    Json value = parser._parseOr();
    if (!parser.atEnd()) {
        refuse("syntax", QStringLiteral("表达式存在未解析的尾随内容，已拒绝（沙箱只允许纯表达式）。"));
    }
    return value;
}

std::vector<Tok> SafeExprParser::_tokenize(const QString& s) {
    std::vector<Tok> tokens;
    const qsizetype n = s.size();
    qsizetype i = 0;
    const auto next = [&](qsizetype at) { return at < n ? s[at] : QChar(); };
    while (i < n) {
        const QChar c = s[i];
        bool single = false;
        const TokType singleType = singleCharType(c, single);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
            c == QLatin1Char('\r')) {
            ++i;
        } else if (single) {
            tokens.push_back({singleType, QString(c)});
            ++i;
        } else if (c == QLatin1Char('*')) {
            const bool pow = next(i + 1) == QLatin1Char('*');
            tokens.push_back({pow ? TokType::starStar : TokType::star, pow ? "**" : "*"});
            i += pow ? 2 : 1;
        } else if (c == QLatin1Char('=') || c == QLatin1Char('!')) {
            if (next(i + 1) != QLatin1Char('=')) {
                refuse("syntax", c == QLatin1Char('=')
                                     ? QStringLiteral("非法 token：= （沙箱不允许赋值）")
                                     : QStringLiteral("非法 token：! （沙箱不允许取反运算符，请用 not）"));
            }
            tokens.push_back({c == QLatin1Char('=') ? TokType::eq : TokType::ne, QString(c) + "="});
            i += 2;
        } else if (c == QLatin1Char('<') || c == QLatin1Char('>')) {
            const bool orEqual = next(i + 1) == QLatin1Char('=');
            const TokType type = c == QLatin1Char('<') ? (orEqual ? TokType::le : TokType::lt)
                                                       : (orEqual ? TokType::ge : TokType::gt);
            tokens.push_back({type, orEqual ? QString(c) + "=" : QString(c)});
            i += orEqual ? 2 : 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            const qsizetype close = s.indexOf(c, i + 1);
            if (close < 0)
                refuse("string", QStringLiteral("字符串未闭合"));
            tokens.push_back({TokType::str, s.mid(i + 1, close - i - 1)});
            i = close + 1;
        } else if (isAsciiDigit(c) || (c == QLatin1Char('.') && isAsciiDigit(next(i + 1)))) {
            qsizetype j = i;
            while (j < n && (isAsciiDigit(s[j]) || s[j] == QLatin1Char('.')))
                ++j;
            tokens.push_back({TokType::num, s.mid(i, j - i)});
            i = j;
        } else if (isWordStart(c)) {
            qsizetype j = i;
            while (j < n && isWordPart(s[j]))
                ++j;
            const QString word = s.mid(i, j - i);
            tokens.push_back({keywordType(word), word});
            i = j;
        } else {
            refuse("syntax", QStringLiteral("非法字符：") + c);
        }
    }
    tokens.push_back({TokType::end, QString()});
    return tokens;
}

const Tok& SafeExprParser::peek() const {
    static const Tok endToken{TokType::end, QString()};
    return _pos < _tokens.size() ? _tokens[_pos] : endToken;
}

Tok SafeExprParser::take() {
    Tok tok = peek();
    if (tok.type != TokType::end)
        ++_pos;
    return tok;
}

bool SafeExprParser::takeIf(TokType type) {
    if (peek().type != type)
        return false;
    take();
    return true;
}

// Both sides are always evaluated: "or" and "and" do not short-circuit.
Json SafeExprParser::_parseOr() {
    Nesting nesting(_depth);
    Json left = _parseAnd();
    while (takeIf(TokType::kwOr)) {
        Json right = _parseAnd();
        if (left.is_boolean() && right.is_boolean()) {
            left = left.get<bool>() || right.get<bool>();
        } else if (left.is_null()) {
            left = std::move(right);
        }
    }
    return left;
}

Json SafeExprParser::_parseAnd() {
    Json left = _parseNot();
    while (takeIf(TokType::kwAnd)) {
        const Json right = _parseNot();
        if (left.is_boolean() && right.is_boolean()) {
            left = left.get<bool>() && right.get<bool>();
        } else {
            left = !left.is_null() && !right.is_null();
        }
    }
    return left;
}

Json SafeExprParser::_parseNot() {
    if (!takeIf(TokType::kwNot))
        return _parseComparison();
    Nesting nesting(_depth);
    const Json operand = _parseNot();
    return !(operand.is_boolean() && operand.get<bool>());
}

Json SafeExprParser::_parseComparison() {
    Json left = _parseAdd();
    if (!isComparison(peek().type))
        return left;
    const TokType op = take().type;
    const Json right = _parseAdd();
    return _compare(op, left, right);
}

Json SafeExprParser::_compare(TokType op, const Json& left, const Json& right) const {
    if (op == TokType::eq)
        return valuesEqual(left, right);
    if (op == TokType::ne)
        return !valuesEqual(left, right);
    if (!isNumber(left) || !isNumber(right))
        throw std::invalid_argument("大小比较仅支持两个数字");
    return ordered(op, left, right);
}

Json SafeExprParser::_parseAdd() {
    Json left = _parseMul();
    while (peek().type == TokType::plus || peek().type == TokType::minus) {
        const TokType op = take().type;
        const Json right = _parseMul();
        if (isNumber(left) && isNumber(right)) {
            left = additive(op, left, right);
        } else if (op == TokType::plus && left.is_string() && right.is_string()) {
            left = left.get<std::string>() + right.get<std::string>();
        } else {
            refuse("type", QStringLiteral("算术运算仅支持数字（及字符串拼接 +）"));
        }
    }
    return left;
}

Json SafeExprParser::_parseMul() {
    Json left = _parseUnary();
    for (TokType op = peek().type;
         op == TokType::star || op == TokType::slash || op == TokType::percent || op == TokType::starStar;
         op = peek().type) {
        take();
        Json right;
        if (takeIf(TokType::minus)) {
            Nesting nesting(_depth);
            right = negate(_parseUnary());
        } else {
            right = _parsePrimary();
        }
        if (!isNumber(left) || !isNumber(right))
            refuse("type", QStringLiteral("该运算符仅支持数字"));
        left = multiplicative(op, left, right);
    }
    return left;
}

Json SafeExprParser::_parseUnary() {
    if (!takeIf(TokType::minus))
        return _parsePrimary();
    Nesting nesting(_depth);
    return negate(_parseUnary());
}

Json SafeExprParser::_parsePrimary() {
    const Tok tok = take();
    switch (tok.type) {
        case TokType::num:
            return numeral(tok.text);
        case TokType::str:
            return u8(tok.text);
        case TokType::boolTrue:
            return true;
        case TokType::boolFalse:
            return false;
        case TokType::nullv:
            return nullptr;
        case TokType::lparen: {
            Json inner = _parseOr();
            if (!takeIf(TokType::rparen))
                refuse("paren", QStringLiteral("括号不匹配"));
            return inner;
        }
        case TokType::lbracket:
            return _parseList();
        case TokType::lbrace:
            return _parseDict();
        default:
            refuse("syntax", QStringLiteral("非法 token：") + tok.text);
    }
}

Json SafeExprParser::_parseList() {
    Json list = Json::array();
    if (takeIf(TokType::rbracket))
        return list;
    do {
        list.push_back(_parseOr());
    } while (takeIf(TokType::comma));
    if (!takeIf(TokType::rbracket))
        refuse("list", QStringLiteral("列表字面量缺少 ]"));
    return list;
}

// A repeated key keeps its first position and takes the last value.
Json SafeExprParser::_parseDict() {
    Json map = Json::object();
    if (takeIf(TokType::rbrace))
        return map;
    do {
        const Json key = _parseOr();
        if (!takeIf(TokType::colon))
            refuse("dict", QStringLiteral("字典字面量缺少 :"));
        map[u8(exprKeyText(key))] = _parseOr();
    } while (takeIf(TokType::comma));
    if (!takeIf(TokType::rbrace))
        refuse("dict", QStringLiteral("字典字面量缺少 }"));
    return map;
}

}  // namespace pavlune
