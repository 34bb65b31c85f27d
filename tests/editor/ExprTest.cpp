// The expression language: precedence, operands, where evaluation stops, variables and CONSTANTS.
#include "editor/expr/expr.h"

#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace brondel;

namespace {

// NaN is equal to nothing, itself included, so a case marked this way has to be found with
// std::isnan; a comparison with == would miss it.
constexpr double kFails = std::numeric_limits<double>::quiet_NaN(); // marks a case that must fail

struct EvalCase {
    const char* text;
    double value;     // kFails: the evaluation must fail
    std::size_t stop; // where the position must be left on success
};

class ExprValues : public testing::TestWithParam<EvalCase> {};

// Each case runs against two known names, left = 5 and _w2 = 2. The result starts at -12345, a
// value no case expects, so a failed evaluation that still wrote something would show.
TEST_P(ExprValues, Evaluate) {
    exprVariables vars;
    ASSERT_TRUE(vars.set("left", 4, 5.0));
    ASSERT_TRUE(vars.set("_w2", 3, 2.0));
    const EvalCase& c = GetParam();
    std::size_t pos = 0;
    double result = -12345.0;
    bool ok = exprEvaluate(&vars, c.text, pos, result);
    if (std::isnan(c.value)) {
        EXPECT_FALSE(ok) << c.text << " gave " << result;
        EXPECT_EQ(result, -12345.0) << "a failed evaluation leaves the result alone";
        // The position has to be 0 even where characters were read before the failure: "2+" fails
        // only after the 2 and the plus.
        EXPECT_EQ(pos, 0u);
        return;
    }
    ASSERT_TRUE(ok) << c.text;
    // DOUBLE_EQ allows a few units in the last place and accepts equal infinities, which "1/0"
    // needs.
    EXPECT_DOUBLE_EQ(result, c.value) << c.text;
    EXPECT_EQ(pos, c.stop) << c.text;
}

// The last column shows how far reading went: "1e5" is the number 1 and stops before the e, and
// "(1+2" gives 3 although its parenthesis is not closed. In "1$2+1" the sum comes first: 1 shifted
// left by 3 is 8. In "4&1|2" the 1|2 comes first: 4&3 is 0. The bit operators work on integers cut
// towards zero, so "6.9|0" is 6 and "-6.9&-1" is -6. A plus followed by a line end fails, since a
// line end is not skipped as a blank.
INSTANTIATE_TEST_SUITE_P(
    Language, ExprValues,
    testing::Values(
        // Precedence: * / over + - over | over & over $; equal precedence groups from the left.
        EvalCase{"2+3*4", 14, 5}, EvalCase{"(2+3)*4", 20, 7}, EvalCase{"2*(3+4)", 14, 7},
        EvalCase{"-(1+2)", -3, 6}, EvalCase{"1+-2*3", -5, 6}, EvalCase{"8-3-2", 3, 5},
        EvalCase{"8/2/2", 2, 5}, EvalCase{"2-3*2", -4, 5}, EvalCase{"2$3", 16, 3}, EvalCase{"7&2", 2, 3},
        EvalCase{"5|2", 7, 3}, EvalCase{"1|2&3", 3, 5}, EvalCase{"4&1|2", 0, 5}, EvalCase{"1$2+1", 8, 5},
        EvalCase{"-1$31", -2147483648.0, 5}, EvalCase{"6.9|0", 6, 5}, EvalCase{"-6.9&-1", -6, 7},
        // Unary minus takes one operand only.
        EvalCase{"-2*3", -6, 4}, EvalCase{"-2+3", 1, 4}, EvalCase{"--3", 3, 3}, EvalCase{"2*-3", -6, 4},
        // Numbers.
        EvalCase{"1.5", 1.5, 3}, EvalCase{"12.", 12, 3}, EvalCase{"0.25", 0.25, 4}, EvalCase{"007", 7, 3},
        EvalCase{"1.2.3", kFails, 0}, EvalCase{".5", kFails, 0}, EvalCase{"1e5", 1, 1},
        EvalCase{"10/4", 2.5, 4}, EvalCase{"1/0", HUGE_VAL, 3},
        // Blanks are spaces and tabs only; the end of an expression is not examined.
        EvalCase{" \t5 ", 5, 3}, EvalCase{"1 + 2", 3, 5}, EvalCase{"3 4", 3, 1}, EvalCase{"10px", 10, 2},
        EvalCase{"7abc", 7, 1}, EvalCase{"1\n+2", 1, 1}, EvalCase{"1 )", 1, 1}, EvalCase{"(1+2", 3, 4},
        EvalCase{"(((1)))", 1, 7},
        // Names, without regard to letter case.
        EvalCase{"Left", 5, 4}, EvalCase{"LEFT*_W2", 10, 8}, EvalCase{"right", kFails, 0},
        EvalCase{"left+right", kFails, 0}, EvalCase{"-(nope)", kFails, 0},
        // No operand where one is due.
        EvalCase{"", kFails, 0}, EvalCase{"   ", kFails, 0}, EvalCase{"*3", kFails, 0},
        EvalCase{"2+", kFails, 0}, EvalCase{"2+\n3", kFails, 0}, EvalCase{"()", kFails, 0},
        EvalCase{"-", kFails, 0}));

TEST(Expr, NestingIsBounded) {
    // Builds depth openings, a single 1 and depth closings: nested(2, "(", ")") is "((1))". With
    // an empty close it gives a run of minus signs before the 1.
    auto nested = [](int depth, const char* open, const char* close) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += "1";
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    exprVariables vars;
    double v;
    std::size_t pos = 0;
    EXPECT_TRUE(exprAssignOrEvaluate(vars, nested(200, "(", ")").c_str(), pos, v));
    EXPECT_EQ(v, 1.0);
    // Far deeper than a stack would take by recursion: refused, not crashed.
    pos = 0;
    // The limit lies somewhere between 200 and 500000 levels. Parentheses, minus signs and the two
    // mixed are tried apart, since a bound on one of them would leave the others free to nest.
    EXPECT_FALSE(exprAssignOrEvaluate(vars, nested(500000, "(", ")").c_str(), pos, v));
    pos = 0;
    EXPECT_FALSE(exprAssignOrEvaluate(vars, nested(500000, "-", "").c_str(), pos, v));
    pos = 0;
    EXPECT_FALSE(exprAssignOrEvaluate(vars, nested(500000, "-(", ")").c_str(), pos, v));
}

TEST(Expr, AssignmentCreatesOrOverwrites) {
    exprVariables vars;
    double v;
    std::size_t pos = 0;
    ASSERT_TRUE(exprAssignOrEvaluate(vars, "width = 40", pos, v));
    EXPECT_EQ(v, 40);
    // The position is both input and output. It ends at 10, the length of "width = 40", and so has
    // to be set back to 0 before another text is read.
    EXPECT_EQ(pos, 10u);
    pos = 0;
    ASSERT_TRUE(exprAssignOrEvaluate(vars, "width*2", pos, v));
    EXPECT_EQ(v, 80);

    // The right side may use the old value; another spelling is the same name.
    pos = 0;
    // The right side is worked out before the store, so the old 40 gives 41.
    ASSERT_TRUE(exprAssignOrEvaluate(vars, "\tWIDTH\t=\twidth + 1", pos, v));
    EXPECT_EQ(v, 41);
    ASSERT_EQ(vars.size(), 1u);
    // The entry keeps the spelling it was created with; assigning through WIDTH changes its value,
    // not its name.
    EXPECT_STREQ(vars[0].name, "width");
    EXPECT_EQ(vars[0].value, 41);

    // A failed right side changes nothing.
    pos = 0;
    EXPECT_FALSE(exprAssignOrEvaluate(vars, "height = nope", pos, v));
    // The position is not reset between these two calls, so this text is read from its start only
    // because the failure before it left the position at 0.
    EXPECT_FALSE(exprAssignOrEvaluate(vars, "width = 1.2.3", pos, v));
    EXPECT_EQ(vars.size(), 1u);
    EXPECT_EQ(vars[0].value, 41);
    EXPECT_FALSE(exprLookup(vars, "height", v));

    // No '=' after the name: a plain expression, which assigns nothing.
    pos = 0;
    ASSERT_TRUE(exprAssignOrEvaluate(vars, "width - 1", pos, v));
    EXPECT_EQ(v, 40);
    EXPECT_EQ(vars[0].value, 41);

    ASSERT_TRUE(exprLookup(vars, "Width", v));
    EXPECT_EQ(v, 41);
}

TEST(Expr, NamesUpToSixtyTwoCharacters) {
    exprVariables vars;
    std::string longest(62, 'n'), tooLong(63, 'n');
    double v;
    std::size_t pos = 0;
    EXPECT_TRUE(exprAssignOrEvaluate(vars, (longest + "=3").c_str(), pos, v));
    pos = 0;
    // The two names agree in their first 62 characters. If the longer one were cut to fit, this
    // assignment would land on the shorter name, and the read after it would find a value instead
    // of failing.
    EXPECT_FALSE(exprAssignOrEvaluate(vars, (tooLong + "=3").c_str(), pos, v));
    pos = 0;
    EXPECT_FALSE(exprAssignOrEvaluate(vars, tooLong.c_str(), pos, v))
        << "a longer name must not match a cut one";
    EXPECT_TRUE(exprLookup(vars, longest.c_str(), v));
}

TEST(Expr, TableGrowsAndKeepsEveryName) {
    exprVariables vars;
    for (int i = 0; i < 300; ++i) {
        std::string name = "v" + std::to_string(i);
        // Names such as v1, v10 and v100 begin alike, so a lookup has to compare whole names.
        // Halves of small integers are exact in a double, which allows the exact comparison
        // further down.
        ASSERT_TRUE(vars.set(name.c_str(), name.size(), i * 0.5));
    }
    EXPECT_EQ(vars.size(), 300u);
    for (int i = 0; i < 300; ++i) {
        double v;
        ASSERT_TRUE(exprLookup(vars, ("V" + std::to_string(i)).c_str(), v));
        EXPECT_EQ(v, i * 0.5);
    }
}

TEST(Expr, DigestFoldsLetterCase) {
    // 32 -> (64 | 0) -> 64 ^ ('a' | 32) = 33
    EXPECT_EQ(exprDigest("a", 1), 33);
    // 'A' | 32 is 97, the same as 'a', so both letters end at 64 ^ 97 = 33.
    EXPECT_EQ(exprDigest("A", 1), 33);
    EXPECT_EQ(exprDigest("kParamCutoff", 12), exprDigest("KPARAMCUTOFF", 12));
    EXPECT_NE(exprDigest("ab", 2), exprDigest("ba", 2));
}

TEST(Expr, IntegersOfValues) {
    EXPECT_EQ(exprToInt(2.9), 2);
    EXPECT_EQ(exprToInt(-2.9), -2);
    // The fraction is cut off before the range is judged: 2147483647.5 becomes 2147483647, which
    // still fits.
    EXPECT_EQ(exprToInt(2147483647.5), 2147483647);
    EXPECT_EQ(exprToInt(-2147483648.5), INT32_MIN);
    // 3e9, infinity and NaN have no int value, and a plain C++ cast of them is undefined, so the
    // conversion has to settle on a result itself. INT32_MIN is also the proper result of
    // -2147483648.5, so it does not by itself tell a caller that the value was out of range.
    EXPECT_EQ(exprToInt(3e9), INT32_MIN);
    EXPECT_EQ(exprToInt(HUGE_VAL), INT32_MIN);
    EXPECT_EQ(exprToInt(std::nan("")), INT32_MIN);
}

// Names and values pair up by index. Unused name slots are null through aggregate initialisation,
// and the test's loop stops at the first of them. A name whose item fails is left out of the list
// and counted in failures.
struct ConstantsCase {
    const char* text;
    const char* names[4];
    double values[4];
    int failures;
};

class ExprConstants : public testing::TestWithParam<ConstantsCase> {};

TEST_P(ExprConstants, NumberBareNames) {
    editortest::MessageCapture capture;
    exprVariables vars;
    const ConstantsCase& c = GetParam();
    // One text comes back per failed item, and the items after a failure are still handled.
    const std::vector<std::string> errors = exprConstantsBlock(vars, c.text);
    for (int i = 0; i < 4 && c.names[i]; ++i) {
        double v;
        ASSERT_TRUE(exprLookup(vars, c.names[i], v)) << c.names[i];
        EXPECT_EQ(v, c.values[i]) << c.names[i];
    }
    ASSERT_EQ(static_cast<int>(errors.size()), c.failures);
    for (const auto& e : errors) EXPECT_EQ(e, "Expression parser error");
    EXPECT_STREQ(kExprParserErrorCaption, "---");
    EXPECT_TRUE(capture.messages.empty()) << "the evaluator shows nothing itself";
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, ExprConstants,
    testing::Values(ConstantsCase{"a, b, c = 10, d", {"a", "b", "c", "d"}, {1, 2, 10, 11}, 0},
                    ConstantsCase{"a,b,c=10,d", {"a", "b", "c", "d"}, {1, 2, 10, 11}, 0},
                    ConstantsCase{"\r\n\t x\r\n\ty = x*2\n\n z,,", {"x", "y", "z"}, {1, 2, 3}, 0},
                    ConstantsCase{"base = 2.7, next", {"base", "next"}, {2.7, 3}, 0},
                    // A failed item is skipped and leaves the running value alone.
                    ConstantsCase{"a, b = nope, c", {"a", "c"}, {1, 2}, 1},
                    ConstantsCase{"a, 1.2.3, b", {"a", "b"}, {1, 2}, 1},
                    // An item with '=' is evaluated as it stands, even when it is no assignment.
                    ConstantsCase{"a = 5, 3 = 4, b", {"a", "b"}, {5, 4}, 0}, ConstantsCase{"", {}, {}, 0}));

TEST(Expr, ConstantsFailuresDefineNothing) {
    editortest::MessageCapture capture;
    exprVariables vars;
    exprConstantsBlock(vars, "a, b = nope, c");
    double v;
    EXPECT_FALSE(exprLookup(vars, "b", v));
    // Just a and c are left; the failed b takes no entry in the table.
    EXPECT_EQ(vars.size(), 2u);
}

} // namespace
