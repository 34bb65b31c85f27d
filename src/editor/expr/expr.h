#pragma once
// The small arithmetic language of skins and wizard recipes: numbers, named variables, seven
// two-operand operators with fixed precedence, unary minus, parentheses and assignment. Values are
// doubles; callers turn them into integers with exprToInt.
//
// Precedence, loosest first: $ (shift left), & (and), | (or), + and -, * and /. Operators of equal
// precedence group from the left. Only space and tab separate the parts; a line break ends an
// expression, and whatever follows the end of an expression is left unread.
//
// User-interface thread (one variable table per skin load).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brondel {

constexpr int kExprNameSize = 63; // names of up to 62 characters
// Parentheses and unary minus nested deeper than this make the evaluation fail.
constexpr int kExprMaxDepth = 256;
// A table never holds more names than this; assigning a new name beyond it fails.
constexpr std::size_t kExprMaxVariables = 8192;

struct exprVariable {
    std::uint8_t hash; // exprDigest of the name, compared before the name
    char name[kExprNameSize];
    double value;
};

// One-byte digest of a name, the same for upper- and lower-case spellings.
std::uint8_t exprDigest(const char* name, std::size_t length);

// Named values in order of first assignment; names are unique without regard to letter case.
class exprVariables {
public:
    exprVariables();

    const exprVariable* find(const char* name, std::size_t length) const;
    // Creates or overwrites. False when the name is empty, longer than 62 characters, or new while the
    // table is full.
    bool set(const char* name, std::size_t length, double value);
    void clear() { vars_.clear(); }

    std::size_t size() const { return vars_.size(); }
    const exprVariable& operator[](std::size_t i) const { return vars_[i]; }

private:
    std::vector<exprVariable> vars_;
};

// Reads one expression of `text` (zero-terminated) from `position`. On success stores the value and
// moves `position` to the first character not consumed. Binary operators bind only when their
// precedence exceeds `minPrecedence` (callers pass 0). `variables` may be null (no names known).
bool exprEvaluate(const exprVariables* variables, const char* text, std::size_t& position, double& result,
                  int minPrecedence = 0);

// Either `name = expression`, which creates or overwrites the variable and yields its value, or a plain
// expression. On failure nothing changes.
bool exprAssignOrEvaluate(exprVariables& variables, const char* text, std::size_t& position, double& result);

bool exprLookup(const exprVariables& variables, const char* name, double& value);

// The message (and its caption) for one item of a CONSTANTS block that failed to evaluate.
constexpr const char* kExprParserError = "Expression parser error";
constexpr const char* kExprParserErrorCaption = "---";

// A skin's CONSTANTS block: names and assignments separated by ',', CR or LF. A bare name takes the
// previous value plus one (numbering from 1, like an enumeration). A failed item is skipped; the
// answer holds one kExprParserError per failed item, in order, for the caller to show.
std::vector<std::string> exprConstantsBlock(exprVariables& variables, const char* text);

// The value truncated toward zero to a 32-bit signed integer; a value out of that range or not a
// number gives INT32_MIN (what the processor's truncating conversion answers).
std::int32_t exprToInt(double value);

} // namespace brondel
