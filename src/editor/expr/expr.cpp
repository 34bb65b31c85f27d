/*
 * Evaluates arithmetic text in one pass, without building a tree: evaluate handles the operators
 * between operands, operand reads a number, name, negation or parenthesised part, and the two call
 * each other. They share a cursor into zero-terminated text and return false on failure. The
 * public entry points work on a copy of the caller's cursor and write it back on success.
 * Constants blocks go item by item through the assignment path, which fills the table that names
 * are read from.
 */
#include "editor/expr/expr.h"

#include "editor/TextChars.h"

#include <cmath>
#include <cstring>
#include <string>

namespace brondel {

namespace {

using text::isBlank;
using text::isDigit;
using text::isLetter;
using text::isNameChar;
using text::isNameStart;
using text::lower;

void skipBlanks(const char* text, std::size_t& pos) {
    while (isBlank(text[pos])) ++pos;
}

// Only the order of the levels matters, and each lies above the 0 that callers pass as minimum.
// The -1 for other characters, the terminating zero among them, ends the loop in evaluate.
int precedenceOf(char c) {
    switch (c) {
    case '$':
        return 15;
    case '&':
        return 16;
    case '|':
        return 17;
    case '+':
    case '-':
        return 18;
    case '*':
    case '/':
        return 19;
    default:
        return -1;
    }
}

double combine(char op, double a, double b) {
    switch (op) {
    // The shift count is taken modulo 32, so 1 $ 4 gives 16 and 1 $ 33 gives 2; a count of 32 or
    // more would be undefined.
    case '$': {
        // In unsigned arithmetic, so that shifting a negative value is defined.
        auto shifted = static_cast<std::uint32_t>(exprToInt(a))
                       << (static_cast<std::uint32_t>(exprToInt(b)) & 31u);
        return static_cast<double>(static_cast<std::int32_t>(shifted));
    }
    case '&':
        return static_cast<double>(exprToInt(a) & exprToInt(b));
    case '|':
        return static_cast<double>(exprToInt(a) | exprToInt(b));
    case '+':
        return a + b;
    case '-':
        return a - b;
    case '*':
        return a * b;
    default:
        return a / b; // infinite or not a number on a zero divisor, by design
    }
}

bool evaluate(const exprVariables* vars, const char* text, std::size_t& pos, double& result,
              int minPrecedence, int depth);

bool operand(const exprVariables* vars, const char* text, std::size_t& pos, double& result, int depth) {
    // Each minus sign or parenthesis adds one to depth, so a long run of them fails here instead
    // of exhausting the stack.
    if (depth > kExprMaxDepth) return false;
    skipBlanks(text, pos);
    char c = text[pos];
    if (c == '-') {
        ++pos;
        double v;
        // Calls operand, not evaluate, so the minus binds tighter than the two-operand operators:
        // -2+5 is 3, not -7.
        if (!operand(vars, text, pos, v, depth + 1)) return false;
        result = -v;
        return true;
    }
    if (c == '(') {
        ++pos;
        double v;
        if (!evaluate(vars, text, pos, v, 0, depth + 1)) return false;
        skipBlanks(text, pos);
        if (text[pos] == ')') ++pos;
        result = v;
        return true;
    }
    if (isDigit(c)) {
        double mantissa = 0.0, scale = 1.0;
        bool point = false;
        for (;; ++pos) {
            char d = text[pos];
            if (isDigit(d)) {
                // Digits after the point also extend the whole number, while scale shrinks tenfold
                // for each: 1.25 is 125 times about 0.01.
                mantissa = mantissa * 10.0 + (d - '0');
                if (point) scale *= 0.1;
            } else if (d == '.') {
                if (point) return false;
                point = true;
            } else {
                break;
            }
        }
        result = scale * mantissa;
        return true;
    }
    if (isNameStart(c)) {
        std::size_t start = pos;
        while (isNameChar(text[pos])) ++pos;
        const exprVariable* v = vars ? vars->find(text + start, pos - start) : nullptr;
        if (!v) return false;
        result = v->value;
        return true;
    }
    // An empty text, a lone point or an operator where an operand is due.
    return false;
}

// Climbs by precedence: the right side is read with the operator's own level as minimum, so it
// takes only tighter operators. In 2+3*4 the right side of + is 12, giving 14; in 10-4-3 it stops
// at the second minus, so 6 is formed first, then 3. The level rises with each such call, which
// bounds this recursion without counting it in depth.
bool evaluate(const exprVariables* vars, const char* text, std::size_t& pos, double& result,
              int minPrecedence, int depth) {
    double v;
    if (!operand(vars, text, pos, v, depth)) return false;
    for (;;) {
        // Looks ahead with a copy, so blanks that no binding operator follows stay unread.
        std::size_t at = pos;
        skipBlanks(text, at);
        int p = precedenceOf(text[at]);
        if (p < 0 || p <= minPrecedence) break;
        char op = text[at];
        pos = at + 1;
        double right;
        if (!evaluate(vars, text, pos, right, p, depth)) return false;
        v = combine(op, v, right);
    }
    result = v;
    return true;
}

} // namespace

std::uint8_t exprDigest(const char* name, std::size_t length) {
    unsigned digest = 32;
    for (std::size_t i = 0; i < length; ++i) {
        digest = ((digest * 2) | ((digest >> 6) & 1u)) & 255u;
        // Setting the bit of value 32 makes letter case vanish: 'a' and 'A' both turn the starting
        // 32 into 33. Other characters can coincide too, so find still compares the spelling.
        digest = (digest ^ (static_cast<unsigned char>(name[i]) | 32u)) & 255u;
    }
    return static_cast<std::uint8_t>(digest);
}

exprVariables::exprVariables() {
    vars_.reserve(32);
}

// The answer points into the vector, so adding a variable or clearing the table can invalidate it.
const exprVariable* exprVariables::find(const char* name, std::size_t length) const {
    if (length == 0 || length >= static_cast<std::size_t>(kExprNameSize)) return nullptr;
    std::uint8_t h = exprDigest(name, length);
    for (const exprVariable& v : vars_) {
        if (v.hash != h) continue;
        std::size_t i = 0;
        while (i < length && v.name[i] && lower(v.name[i]) == lower(name[i])) ++i;
        // Both names must end together: a search for "ab" stops at i = 2 in a stored "abc" and
        // does not match.
        if (i == length && v.name[i] == 0) return &v;
    }
    return nullptr;
}

bool exprVariables::set(const char* name, std::size_t length, double value) {
    if (length == 0 || length >= static_cast<std::size_t>(kExprNameSize)) return false;
    // Comes before the size check, so known names can be overwritten even in a full table.
    if (const exprVariable* found = find(name, length)) {
        const_cast<exprVariable*>(found)->value = value;
        return true;
    }
    if (vars_.size() >= kExprMaxVariables) return false;
    // Grows by 16 records at a time, as the table always has.
    if (vars_.size() == vars_.capacity()) vars_.reserve(vars_.capacity() + 16);
    exprVariable v{};
    v.hash = exprDigest(name, length);
    std::memcpy(v.name, name, length);
    v.name[length] = 0;
    v.value = value;
    vars_.push_back(v);
    return true;
}

bool exprEvaluate(const exprVariables* variables, const char* text, std::size_t& position, double& result,
                  int minPrecedence) {
    if (!text) return false;
    std::size_t pos = position;
    double v;
    if (!evaluate(variables, text, pos, v, minPrecedence, 0)) return false;
    position = pos;
    result = v;
    return true;
}

bool exprAssignOrEvaluate(exprVariables& variables, const char* text, std::size_t& position, double& result) {
    if (!text) return false;
    std::size_t pos = position;
    skipBlanks(text, pos);
    if (isNameStart(text[pos])) {
        std::size_t start = pos;
        while (isNameChar(text[pos])) ++pos;
        std::size_t length = pos - start;
        skipBlanks(text, pos);
        if (text[pos] == '=') {
            ++pos;
            double v;
            // The right side is evaluated before the name is stored, so a = a + 1 reads the old
            // value and fails when a is unknown.
            if (!exprEvaluate(&variables, text, pos, v, 0)) return false;
            if (!variables.set(text + start, length, v)) return false;
            position = pos;
            result = v;
            return true;
        }
    }
    return exprEvaluate(&variables, text, position, result, 0);
}

bool exprLookup(const exprVariables& variables, const char* name, double& value) {
    if (!name) return false;
    const exprVariable* v = variables.find(name, std::strlen(name));
    if (!v) return false;
    value = v->value;
    return true;
}

// With "A, B, C = 10, D" the names get 1, 2, 10 and 11. The running value moves only on success,
// so a failed item does not shift the numbering. A fraction is dropped: after 2.5 the next bare
// name gets 3.
std::vector<std::string> exprConstantsBlock(exprVariables& variables, const char* text) {
    std::vector<std::string> errors;
    if (!text) return errors;
    auto isSeparator = [](char c) { return c == ',' || c == '\r' || c == '\n'; };
    double running = 0.0;
    std::size_t pos = 0;
    std::string item;
    for (;;) {
        while (text[pos] && (isSeparator(text[pos]) || isBlank(text[pos]))) ++pos;
        if (!text[pos]) break;
        std::size_t start = pos;
        while (text[pos] && !isSeparator(text[pos])) ++pos;
        item.assign(text + start, pos - start);
        if (item.find('=') == std::string::npos) {
            // A bare name continues the numbering from the last value.
            item += " = " + std::to_string(exprToInt(running + 1.0));
        }
        std::size_t at = 0;
        double v;
        if (exprAssignOrEvaluate(variables, item.c_str(), at, v))
            running = v;
        else
            errors.emplace_back(kExprParserError);
    }
    return errors;
}

// The range test is negated so that NaN, which fails both comparisons, gives INT32_MIN too. Its
// lower bound admits values such as -2147483648.5, which truncate into range.
std::int32_t exprToInt(double value) {
    // Converting a double outside the int32 range is undefined in C++; answer what x86 answers.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

} // namespace brondel
