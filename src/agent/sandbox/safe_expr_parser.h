#pragma once

#include <QString>
#include <vector>

#include "harness/core/json.h"

namespace pavlune {

// Token kinds of the sandbox's expression language. The keywords "and", "or" and "not" are C++
// alternative tokens, hence the kw prefix; `inv` is the keyword "in".
enum class TokType {
    num,
    str,
    boolTrue,
    boolFalse,
    nullv,
    plus,
    minus,
    star,
    starStar,
    slash,
    percent,
    eq,
    ne,
    lt,
    le,
    gt,
    ge,
    lparen,
    rparen,
    lbracket,
    rbracket,
    lbrace,
    rbrace,
    comma,
    colon,
    kwAnd,
    kwOr,
    kwNot,
    inv,
    end,
};

bool isComparison(TokType type);

struct Tok {
    TokType type;
    QString text;
};

// The sandbox's pure expression language: numbers, texts, booleans, null, lists and text-keyed
// maps; no names, no assignment, no calls. Values are computed while parsing (there is no tree)
// and are held as Json: 64-bit integers that wrap, reals, texts, booleans, null, arrays and
// ordered objects. Every refusal is a RefusalError; type errors of ordering comparisons, integer
// remainders by zero and malformed numerals are ordinary exceptions.
class SafeExprParser {
public:
    // Nesting beyond this many levels of brackets, "not" or unary "-" is an error rather than a
    // risk to the worker's stack.
    static constexpr int kMaxDepth = 200;

    explicit SafeExprParser(std::vector<Tok> tokens);

    // Evaluates one whole expression; the value, not yet written as text.
    static Json evaluate(const QString& text);

    static std::vector<Tok> _tokenize(const QString& text);

    Json _parseOr();
    Json _parseAnd();
    Json _parseNot();
    Json _parseComparison();
    Json _compare(TokType op, const Json& left, const Json& right) const;
    Json _parseAdd();
    Json _parseMul();
    Json _parseUnary();
    Json _parsePrimary();
    Json _parseList();
    Json _parseDict();

    bool atEnd() const { return peek().type == TokType::end; }

private:
    // Counts one level of nesting for as long as it lives.
    class Nesting {
    public:
        explicit Nesting(int& depth);
        ~Nesting() { --_depth; }

    private:
        int& _depth;
    };

    const Tok& peek() const;
    Tok take();
    bool takeIf(TokType type);

    std::vector<Tok> _tokens;
    size_t _pos = 0;
    int _depth = 0;
};

}  // namespace pavlune
