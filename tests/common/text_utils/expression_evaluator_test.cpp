/*
 * Runs evaluate_expression, evaluate_sub_expression and evaluate_simple against one
 * ExpressionContext built by templateContext, with brackets, number prefixes, base 10 and a
 * map-backed name lookup. lookupName optionally records each name it is asked for, which lets
 * tests show that short-circuit evaluation skips names. collectTrace gathers formatted trace lines
 * so the order of parser steps can be compared. The CASES table fixes precedence, wraparound
 * modulo 2^32, failures, and the rule that the output is written only on success. Other tests
 * cover disabled features, sub-ranges, and depth limits.
 */
#include "common/text_utils/expression_evaluator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Names of the test templates: each is 1 or 0, as the invitation templates
// use them.
const std::map<std::string, uint32_t> NAMES = {
    {"yes", 1}, {"no", 0}, {"seven", 7}, {"0X1F", 100}, {"(1", 55}, {"08", 8},
};

bool lookupName(uint32_t *value, void *user, const char *name, uint32_t length)
{
    // lookupUser is either null or a vector of asked names; a null pointer just skips the
    // recording.
    auto *asked = static_cast<std::vector<std::string> *>(user);
    std::string key(name, length);
    if (asked != nullptr)
        asked->push_back(key);
    auto found = NAMES.find(key);
    if (found == NAMES.end())
        return false;
    *value = found->second;
    return true;
}

void collectTrace(void *user, const char *format, va_list args)
{
    char line[512];
    // Lines longer than the buffer are cut short by vsnprintf.
    std::vsnprintf(line, sizeof line, format, args);
    static_cast<std::vector<std::string> *>(user)->push_back(line);
}

ExpressionContext templateContext(std::vector<std::string> *asked = nullptr)
{
    ExpressionContext context = {};
    context.bracketsEnabled = true;
    context.openBracket = '(';
    context.closeBracket = ')';
    context.numberPrefixesEnabled = true;
    context.defaultBase = 10;
    context.lookup = &lookupName;
    context.lookupUser = asked;
    return context;
}

struct Case {
    const char *text;
    bool ok;
    uint32_t value;
};

const Case CASES[] = {
    // Precedence and grouping.
    {"1 + 2 * 3", true, 7},
    {"(1 + 2) * 3", true, 9},
    {"10 - 4 - 3", true, 3},
    {"2 * -3", true, 4294967290u},
    {"100 / 10 / 5", true, 2},
    {"1 || 0 && 0", true, 0}, // one level for || and &&, grouped from the left
    {"0 && 1 || 1", true, 1},
    {"1 | 2 ^ 3 & 1", true, 3},
    {"1 + 2 == 3", true, 1},
    {"1 < 2 == 1", true, 1},
    // Number prefixes.
    {"0x1F", true, 31},
    {"0b101", true, 5},
    {"017", true, 15},
    {"0", true, 0},
    {"0X1F", true, 100}, // not hexadecimal: handed to the lookup
    {"08", true, 8},     // not octal either
    // Brackets.
    {"((5))", true, 5},
    {"(1) + (2)", true, 3},
    {"( ( 5 ) )", true, 5},
    {"(1", true, 55}, // no matching close: the lookup gets "(1"
    {"1)", false, 0},
    {"(1))", false, 0},
    {"()", false, 0},
    {"-(2 + 3)", true, 4294967291u},
    // Failures.
    {"1 / 0", false, 0},
    {"5 % 0", false, 0},
    {"", false, 0},
    {"   ", false, 0},
    {"1 +", false, 0},
    {"unknown", false, 0},
    {"yes && unknown", false, 0},
    // Short circuit: the unknown name on the right is never looked at.
    {"yes || unknown", true, 1},
    {"no && unknown", true, 0},
    {"no && 1 / 0", true, 0},
    // Names and unary operators.
    {"!no", true, 1},
    {"!yes", true, 0},
    {"!seven", true, 0},
    {"~0", true, 0xFFFFFFFFu},
    {"+7", true, 7},
    {"- -1", true, 1},
    {"!!seven", true, 1},
    {"seven * 2 + 1", true, 15},
    // Comparisons, shifts, arithmetic modulo 2^32.
    {"3 >= 3", true, 1},
    {"3 > 3", true, 0},
    {"3 <= 2", true, 0},
    {"3 != 3", true, 0},
    {"1 << 33", true, 2},
    {"256 >> 4", true, 16},
    {"0 - 1 > 1", true, 1}, // unsigned comparison
    {"4294967295 + 2", true, 1},
    {"65536 * 65536", true, 0},
    {"17 % 5", true, 2},
    {"4294967296", false, 0}, // not a 32-bit number, not a name
};

TEST(ExpressionEvaluatorTest, Results)
{
    ExpressionContext context = templateContext();
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.text);
        // 12345 is a sentinel showing that a failed evaluation leaves the output alone.
        uint32_t value = 12345;
        EXPECT_EQ(evaluate_expression(&value, c.text, &context), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345u); // written only on success
    }
}

TEST(ExpressionEvaluatorTest, ShortCircuitSkipsTheLookup)
{
    std::vector<std::string> asked;
    ExpressionContext context = templateContext(&asked);
    uint32_t value = 0;
    ASSERT_TRUE(evaluate_expression(&value, "yes || seven", &context));
    // Only "yes" reaches the lookup: once the left side of || is true, "seven" is never looked up.
    EXPECT_EQ(asked, std::vector<std::string>({"yes"}));
}

TEST(ExpressionEvaluatorTest, WithoutBracketsOrPrefixes)
{
    ExpressionContext context = templateContext();
    context.bracketsEnabled = false;
    context.numberPrefixesEnabled = false;
    uint32_t value = 0;
    // Without prefixes "017" is decimal 17, giving 18.
    EXPECT_TRUE(evaluate_expression(&value, "017 + 1", &context));
    EXPECT_EQ(value, 18u);
    EXPECT_TRUE(evaluate_expression(&value, "(1", &context)); // the lookup knows "(1"
    EXPECT_EQ(value, 55u);
    // With brackets off, "(1" is treated as a name and the lookup handles it, while "(1 + 2)"
    // fails.
    EXPECT_FALSE(evaluate_expression(&value, "(1 + 2)", &context));

    context.defaultBase = 16;
    // In base 16 "ff" is 255, so the sum is 256.
    EXPECT_TRUE(evaluate_expression(&value, "ff + 1", &context));
    EXPECT_EQ(value, 256u);

    context.lookup = nullptr;
    // With no lookup function, every name fails.
    EXPECT_FALSE(evaluate_expression(&value, "yes", &context));
}

TEST(ExpressionEvaluatorTest, SubRangeAndSimple)
{
    ExpressionContext context = templateContext();
    const char text[] = "#if (seven - 2) * 3 > 10";
    uint32_t value = 0;
    // The range is start-inclusive and end-exclusive: from 4 to the end is "(seven - 2) * 3 > 10",
    // which is 15 > 10, or 1.
    EXPECT_TRUE(evaluate_sub_expression(&value, &context, text, 4, sizeof text - 1));
    EXPECT_EQ(value, 1u);
    // Positions 4 to 15 cover just "(seven - 2)", giving 5; an empty range such as 4 to 4 fails.
    EXPECT_TRUE(evaluate_sub_expression(&value, &context, text, 4, 15));
    EXPECT_EQ(value, 5u);
    EXPECT_FALSE(evaluate_sub_expression(&value, &context, text, 4, 4));
    EXPECT_TRUE(evaluate_simple(&value, &context, "0x10", 4));
    EXPECT_EQ(value, 16u);
    EXPECT_FALSE(evaluate_simple(&value, &context, "", 0));
}

TEST(ExpressionEvaluatorTest, TraceLines)
{
    std::vector<std::string> lines;
    ExpressionContext context = templateContext();
    context.trace = &collectTrace;
    context.traceUser = &lines;
    uint32_t value = 0;
    ASSERT_TRUE(evaluate_expression(&value, "(1 <= 2)", &context));
    // The trace shows the bracket strip first, then the operator scan finding "<" before widening
    // it to "<=", then each operand evaluated left then right.
    const std::vector<std::string> expected = {
        "sub expression \"1 <= 2\" (from \"(1 <= 2)\")",
        "binary operator \"<\" at position 2",
        "binary operator \"<=\" at position 2",
        "binary operator \"<=\" between \"1 \" and \" 2\"",
        "less_than_or_equal_to_fn for \"1 \" and \" 2\"",
        "sub expression \"1\" (from \"1 \")",
        "evaluate_simple \"1\"",
        "sub expression \"2\" (from \" 2\")",
        "evaluate_simple \"2\"",
    };
    EXPECT_EQ(lines, expected);

    lines.clear();
    ASSERT_TRUE(evaluate_expression(&value, "-1", &context));
    // A leading "-" is first tried as a binary operator, rejected because nothing stands to its
    // left, then taken as unary.
    const std::vector<std::string> unary = {
        "sub expression \"-1\"",
        "invalid binary operator \"-\" at position 0",
        "unary operator \"-\" at position 0",
        "unary operator \"-\" between \"\" and \"1\"",
        "unary_minus_fn for \"1\"",
        "sub expression \"1\"",
        "evaluate_simple \"1\"",
    };
    EXPECT_EQ(lines, unary);
}

TEST(ExpressionEvaluatorTest, DeepNestingFailsInsteadOfOverflowingTheStack)
{
    ExpressionContext context = templateContext();
    uint32_t value = 0;

    // Each operator adds one level of recursion.
    std::string shallow = "1";
    for (int i = 0; i < 200; ++i)
        shallow += "+1";
    ASSERT_TRUE(evaluate_expression(&value, shallow.c_str(), &context));
    EXPECT_EQ(value, 201u);

    std::string deep = "1";
    for (int i = 0; i < 1000; ++i)
        deep += "+1";
    // Each operator adds a level of recursion; 200 levels succeed and 1000 exceed the limit, so
    // evaluation fails rather than overflowing the stack.
    EXPECT_FALSE(evaluate_expression(&value, deep.c_str(), &context));

    std::string minus(1000, '-');
    minus += "1";
    EXPECT_FALSE(evaluate_expression(&value, minus.c_str(), &context));

    // The depth count is released after a failure: a later evaluation works.
    EXPECT_TRUE(evaluate_expression(&value, shallow.c_str(), &context));
    EXPECT_EQ(value, 201u);

    // Bracket layers are stripped in one step, not by recursion.
    std::string brackets = std::string(1000, '(') + "5" + std::string(1000, ')');
    EXPECT_TRUE(evaluate_expression(&value, brackets.c_str(), &context));
    EXPECT_EQ(value, 5u);
}

} // namespace
