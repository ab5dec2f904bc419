#pragma once

#include <QString>
#include <QtGlobal>
#include <stdexcept>
#include <variant>

namespace pavlune {

// The one failure of the evaluator; its text is "ExpressionException: " and the message.
class ExpressionException : public std::runtime_error {
public:
    explicit ExpressionException(const QString& message);
    const QString& message() const { return _message; }

private:
    QString _message;
};

// A value of the expression language: null, a boolean, a 64-bit integer (wrapping), a real or a text.
class ExpressionValue {
public:
    ExpressionValue() = default;
    ExpressionValue(bool value) : _value(value) {}
    ExpressionValue(qint64 value) : _value(value) {}
    ExpressionValue(int value) : _value(qint64(value)) {}
    ExpressionValue(double value) : _value(value) {}
    ExpressionValue(QString value) : _value(std::move(value)) {}
    ExpressionValue(const char* value) : _value(QString::fromUtf8(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(_value); }
    bool isBool() const { return std::holds_alternative<bool>(_value); }
    bool isInt() const { return std::holds_alternative<qint64>(_value); }
    bool isReal() const { return std::holds_alternative<double>(_value); }
    bool isNumber() const { return isInt() || isReal(); }
    bool isText() const { return std::holds_alternative<QString>(_value); }

    bool boolValue() const { return std::get<bool>(_value); }
    qint64 intValue() const { return std::get<qint64>(_value); }
    double realValue() const { return std::get<double>(_value); }
    // A number as a real (integers widened); meaningful for numbers only.
    double asReal() const { return isInt() ? double(intValue()) : realValue(); }
    const QString& textValue() const { return std::get<QString>(_value); }

    // Integers in decimal, reals in their shortest exact decimal with a fraction for whole values
    // ("2.0", "NaN", "Infinity"), booleans "true"/"false", null "null", texts as they are.
    QString textForm() const;
    // Booleans are themselves, numbers are true unless 0, null is false, texts unless empty.
    bool truth() const;

private:
    std::variant<std::monostate, bool, qint64, double, QString> _value;
};

// The side-effect-free evaluator of small expressions: arithmetic, comparison, logic, a conditional,
// text joining and a fixed list of functions. It reaches no file, process or object of the program.
class SafeExpression {
public:
    static constexpr int kMaxLength = 2048;
    // Deeper nesting than this is refused, so hostile input cannot exhaust the stack.
    static constexpr int kMaxDepth = 200;

    // Parses and evaluates `expression` in one pass; every refusal is an ExpressionException.
    static ExpressionValue eval(const QString& expression);
};

}  // namespace pavlune
