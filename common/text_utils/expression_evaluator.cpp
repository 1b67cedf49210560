/*
 * Evaluates integer expressions given as text into an unsigned 32-bit value, with C-like
 * operators, optional brackets, number prefixes and names resolved by a lookup callback.
 * evaluate_sub_expression trims blanks and enclosing brackets, then scans the top level for the
 * operator that binds most loosely. It hands both sides to that operator's function, which
 * evaluates each side by calling evaluate_sub_expression again. Text without an operator goes to
 * evaluate_simple. Arithmetic wraps modulo 2^32, division and modulo by zero fail, and a
 * thread-local depth count makes deeply nested text fail rather than exhaust the stack.
 */
#include "common/text_utils/expression_evaluator.h"

#include <cstring>

#include "common/text_utils/wq_number_parse.h"

namespace {

constexpr char BLANK = ' ';
constexpr uint32_t SHIFT_MASK = 31; // shift counts are taken modulo 32
constexpr uint32_t HEX_BASE = 16;
constexpr uint32_t BINARY_BASE = 2;
constexpr uint32_t OCTAL_BASE = 8;

// Evaluation nesting of the current thread. Operators recurse once per
// operator, so without a bound a long "1+1+...+1" or "----1" from a template
// would exhaust the stack.
thread_local uint32_t t_depth = 0;

// Enters only while the thread's depth is below EXPRESSION_MAX_DEPTH. The destructor undoes the
// increment on every return path, and a refused guard does not decrement, so the count always
// equals the number of active calls.
class DepthGuard {
public:
    DepthGuard() : m_entered(t_depth < EXPRESSION_MAX_DEPTH)
    {
        if (m_entered)
            ++t_depth;
    }
    ~DepthGuard()
    {
        if (m_entered)
            --t_depth;
    }
    bool entered() const { return m_entered; }

private:
    bool m_entered;
};

// Does nothing without a trace callback; otherwise the variable arguments are passed on as a
// va_list together with the context's traceUser.
void trace(const ExpressionContext *context, const char *format, ...)
{
    if (context->trace == nullptr)
        return;
    va_list args;
    va_start(args, format);
    context->trace(context->traceUser, format, args);
    va_end(args);
}

// The width and precision of %*.*s must be int, so lengths are converted here.
inline int len(uint32_t length)
{
    return static_cast<int>(length);
}

typedef bool (*OperatorFunction)(uint32_t *value, const ExpressionContext *context, const char *left,
                                 uint32_t left_length, const char *right, uint32_t right_length);

bool operand(uint32_t *value, const ExpressionContext *context, const char *text, uint32_t length)
{
    return evaluate_sub_expression(value, context, text, 0, length);
}

// Evaluates the left side first and skips the right one when the left fails.
bool both(uint32_t *a, uint32_t *b, const ExpressionContext *context, const char *left, uint32_t left_length,
          const char *right, uint32_t right_length)
{
    return operand(a, context, left, left_length) && operand(b, context, right, right_length);
}

// Defines an operator function that evaluates both sides and stores the expression of a and b in
// *value; *value is left alone when either side fails.
#define BINARY_FUNCTION(name, expression)                                                                      \
    bool name(uint32_t *value, const ExpressionContext *context, const char *left, uint32_t left_length,      \
              const char *right, uint32_t right_length)                                                       \
    {                                                                                                          \
        trace(context, #name " for \"%*.*s\" and \"%*.*s\"", len(left_length), len(left_length), left,         \
              len(right_length), len(right_length), right);                                                    \
        uint32_t a = 0;                                                                                        \
        uint32_t b = 0;                                                                                        \
        if (!both(&a, &b, context, left, left_length, right, right_length))                                    \
            return false;                                                                                      \
        *value = (expression);                                                                                 \
        return true;                                                                                           \
    }

// Unary operators ignore the left text and evaluate only the operand that follows them.
#define UNARY_FUNCTION(name, expression)                                                                       \
    bool name(uint32_t *value, const ExpressionContext *context, const char *, uint32_t, const char *right,    \
              uint32_t right_length)                                                                           \
    {                                                                                                          \
        trace(context, #name " for \"%*.*s\"", len(right_length), len(right_length), right);                   \
        uint32_t b = 0;                                                                                        \
        if (!operand(&b, context, right, right_length))                                                        \
            return false;                                                                                      \
        *value = (expression);                                                                                 \
        return true;                                                                                           \
    }

bool logical_or_fn(uint32_t *value, const ExpressionContext *context, const char *left, uint32_t left_length,
                   const char *right, uint32_t right_length)
{
    trace(context, "logical_or_fn for \"%*.*s\" and \"%*.*s\"", len(left_length), len(left_length), left,
          len(right_length), len(right_length), right);
    uint32_t a = 0;
    if (!operand(&a, context, left, left_length))
        return false;
    // Short-circuit: in "1 || 1/0" the right side is never evaluated, so the division by zero does
    // not make the whole expression fail.
    if (a != 0) {
        *value = 1;
        return true;
    }
    uint32_t b = 0;
    if (!operand(&b, context, right, right_length))
        return false;
    *value = b != 0 ? 1 : 0;
    return true;
}

bool logical_and_fn(uint32_t *value, const ExpressionContext *context, const char *left, uint32_t left_length,
                    const char *right, uint32_t right_length)
{
    trace(context, "logical_and_fn for \"%*.*s\" and \"%*.*s\"", len(left_length), len(left_length), left,
          len(right_length), len(right_length), right);
    uint32_t a = 0;
    if (!operand(&a, context, left, left_length))
        return false;
    // A zero left side gives 0 without evaluating the right side; otherwise the result is
    // normalised to 0 or 1.
    if (a == 0) {
        *value = 0;
        return true;
    }
    uint32_t b = 0;
    if (!operand(&b, context, right, right_length))
        return false;
    *value = b != 0 ? 1 : 0;
    return true;
}

// All arithmetic is unsigned and wraps: "1-2" gives 4294967295, comparisons compare unsigned
// values, and shift counts are reduced modulo 32, so "1<<33" gives 2.
BINARY_FUNCTION(bitwise_or_fn, a | b)
BINARY_FUNCTION(bitwise_xor_fn, a ^ b)
BINARY_FUNCTION(bitwise_and_fn, a & b)
BINARY_FUNCTION(equal_to_fn, a == b ? 1u : 0u)
BINARY_FUNCTION(not_equal_to_fn, a != b ? 1u : 0u)
BINARY_FUNCTION(less_than_fn, a < b ? 1u : 0u)
BINARY_FUNCTION(less_than_or_equal_to_fn, a <= b ? 1u : 0u)
BINARY_FUNCTION(greater_than_fn, a > b ? 1u : 0u)
BINARY_FUNCTION(greater_than_or_equal_to_fn, a >= b ? 1u : 0u)
BINARY_FUNCTION(left_shift_fn, a << (b & SHIFT_MASK))
BINARY_FUNCTION(right_shift_fn, a >> (b & SHIFT_MASK))
BINARY_FUNCTION(addition_fn, a + b)
BINARY_FUNCTION(subtract_fn, a - b)
BINARY_FUNCTION(multiply_fn, a * b)

bool division_fn(uint32_t *value, const ExpressionContext *context, const char *left, uint32_t left_length,
                 const char *right, uint32_t right_length)
{
    trace(context, "division_fn for \"%*.*s\" and \"%*.*s\"", len(left_length), len(left_length), left,
          len(right_length), len(right_length), right);
    uint32_t a = 0;
    uint32_t b = 0;
    if (!both(&a, &b, context, left, left_length, right, right_length) || b == 0)
        return false;
    *value = a / b;
    return true;
}

bool modulo_fn(uint32_t *value, const ExpressionContext *context, const char *left, uint32_t left_length,
               const char *right, uint32_t right_length)
{
    trace(context, "modulo_fn for \"%*.*s\" and \"%*.*s\"", len(left_length), len(left_length), left,
          len(right_length), len(right_length), right);
    uint32_t a = 0;
    uint32_t b = 0;
    if (!both(&a, &b, context, left, left_length, right, right_length) || b == 0)
        return false;
    *value = a % b;
    return true;
}

// Unary minus is computed as 0 - b, so "-1" gives 4294967295, and "!" gives only 0 or 1.
UNARY_FUNCTION(unary_plus_fn, b)
UNARY_FUNCTION(unary_minus_fn, 0u - b)
UNARY_FUNCTION(unary_logical_not_fn, b == 0 ? 1u : 0u)
UNARY_FUNCTION(unary_bitwise_not_fn, ~b)

struct Operator {
    const char *text;
    uint32_t length;
    bool unary;
    uint32_t level; // higher binds more loosely
    OperatorFunction function;
};

// Order matters: candidates at one position are considered in this order.
const Operator OPERATORS[] = {
    {"||", 2, false, 13, logical_or_fn},
    {"&&", 2, false, 13, logical_and_fn},
    {"|", 1, false, 12, bitwise_or_fn},
    {"^", 1, false, 11, bitwise_xor_fn},
    {"&", 1, false, 10, bitwise_and_fn},
    {"==", 2, false, 9, equal_to_fn},
    {"!=", 2, false, 9, not_equal_to_fn},
    {"<", 1, false, 8, less_than_fn},
    {"<=", 2, false, 8, less_than_or_equal_to_fn},
    {">", 1, false, 8, greater_than_fn},
    {">=", 2, false, 8, greater_than_or_equal_to_fn},
    {"<<", 2, false, 7, left_shift_fn},
    {">>", 2, false, 7, right_shift_fn},
    {"+", 1, false, 6, addition_fn},
    {"-", 1, false, 6, subtract_fn},
    {"*", 1, false, 5, multiply_fn},
    {"/", 1, false, 5, division_fn},
    {"%", 1, false, 5, modulo_fn},
    {"+", 1, true, 3, unary_plus_fn},
    {"-", 1, true, 3, unary_minus_fn},
    {"!", 1, true, 3, unary_logical_not_fn},
    {"~", 1, true, 3, unary_bitwise_not_fn},
};

// Characters that begin some operator; every other character is skipped
// without looking at the table.
bool startsOperator(char c)
{
    // A lone '=' is listed because "==" begins with it; it matches nothing in the table and is
    // then treated as part of an operand.
    switch (c) {
    case '|': case '&': case '^': case '=': case '!': case '<': case '>':
    case '+': case '-': case '*': case '/': case '%': case '~':
        return true;
    default:
        return false;
    }
}

// True when no close bracket in text[start .. end - 1] lacks an earlier
// open one.
bool bracketsBalanced(const ExpressionContext *context, const char *text, uint32_t start, uint32_t end)
{
    // Signed so that a surplus close bracket shows as a negative depth.
    int64_t depth = 0;
    for (uint32_t i = start; i < end; ++i) {
        if (text[i] == context->openBracket)
            ++depth;
        else if (text[i] == context->closeBracket && --depth < 0)
            return false;
    }
    return true;
}

} // namespace

bool evaluate_expression(uint32_t *value, const char *text, const ExpressionContext *context)
{
    // Null text or a null context fails without touching *value.
    if (text == nullptr || context == nullptr)
        return false;
    size_t length = std::strlen(text);
    // Lengths are handled as uint32_t below, so longer text is refused.
    if (length > UINT32_MAX)
        return false;
    return evaluate_sub_expression(value, context, text, 0, static_cast<uint32_t>(length));
}

bool evaluate_sub_expression(uint32_t *value, const ExpressionContext *context, const char *text, uint32_t start,
                             uint32_t end)
{
    // Taken before anything else so that every later return, failures included, releases the
    // level.
    DepthGuard guard;
    if (!guard.entered() || start > end)
        return false;
    const uint32_t given_start = start;
    const uint32_t given_end = end;

    // Repeats until nothing changes, so " ( (1) ) " becomes "1"; only the space character counts
    // as blank. A bracket pair is removed only when the text between them is balanced: in
    // "(1)+(2)" the inner "1)+(2" closes before it opens, so the brackets stay and '+' is found at
    // the top level.
    for (bool changed = true; changed;) {
        changed = false;
        if (start < end && text[start] == BLANK) {
            ++start;
            changed = true;
        }
        if (start < end && text[end - 1] == BLANK) {
            --end;
            changed = true;
        }
        if (context->bracketsEnabled && end - start >= 2 && text[start] == context->openBracket &&
            text[end - 1] == context->closeBracket && bracketsBalanced(context, text, start + 1, end - 1)) {
            ++start;
            --end;
            changed = true;
        }
    }
    // Empty text, or text that was only blanks or "()", is an error.
    if (start == end)
        return false;

    const uint32_t length = end - start;
    if (start != given_start || end != given_end)
        trace(context, "sub expression \"%*.*s\" (from \"%*.*s\")", len(length), len(length), text + start,
              len(given_end - given_start), len(given_end - given_start), text + given_start);
    else
        trace(context, "sub expression \"%*.*s\"", len(length), len(length), text + start);

    const Operator *unary_split = nullptr;
    uint32_t unary_position = 0;
    const Operator *binary_split = nullptr;
    uint32_t binary_position = 0;
    int64_t depth = 0;
    // True at the start and after an open bracket or a binary operator, which is where '+', '-',
    // '!' and '~' read as unary; after an operand character or a close bracket they read as
    // binary.
    bool expect_operand = true;

    for (uint32_t i = start; i < end;) {
        char c = text[i];
        if (context->bracketsEnabled && c == context->openBracket) {
            ++depth;
            expect_operand = true;
            ++i;
            continue;
        }
        if (context->bracketsEnabled && c == context->closeBracket) {
            // A close bracket without an open one makes the whole text fail.
            if (--depth < 0)
                return false;
            expect_operand = false;
            ++i;
            continue;
        }
        // Text inside brackets is skipped here; the recursion on the side that contains it
        // evaluates it later.
        if (depth > 0) {
            ++i;
            continue;
        }

        const Operator *unary_candidate = nullptr;
        const Operator *binary_candidate = nullptr;
        const uint32_t position = i - start;
        const bool may_match = startsOperator(c);
        for (const Operator &op : OPERATORS) {
            if (!may_match)
                break;
            if (op.length > end - i || std::memcmp(text + i, op.text, op.length) != 0)
                continue;
            if (op.unary && expect_operand) {
                trace(context, "unary operator \"%s\" at position %u", op.text, position);
                // Among operators matching at one position the longest wins, so "<=" beats "<" and
                // "||" beats "|"; of equal lengths, the earlier entry in OPERATORS is kept.
                if (unary_candidate == nullptr || op.length > unary_candidate->length)
                    unary_candidate = &op;
            } else if (!op.unary && !expect_operand) {
                trace(context, "binary operator \"%s\" at position %u", op.text, position);
                if (binary_candidate == nullptr || op.length > binary_candidate->length)
                    binary_candidate = &op;
            } else {
                trace(context, "invalid %s operator \"%s\" at position %u", op.unary ? "unary" : "binary", op.text,
                      position);
            }
        }

        if (unary_candidate != nullptr) {
            // Only the first unary operator is remembered, and it is used only when no binary
            // operator is found: "-3*2" splits at '*' and evaluates "-3" as its left side.
            if (unary_split == nullptr) {
                unary_split = unary_candidate;
                unary_position = i;
            }
            // expect_operand stays true after a unary operator, so in "--1" the second '-' also
            // reads as unary.
            i += unary_candidate->length;
        } else if (binary_candidate != nullptr) {
            // The loosest-binding operator wins, and because of >= a later one of the same level
            // replaces an earlier one, which makes operators left-associative: "8-2-1" splits at
            // the second '-', giving (8-2)-1 = 5, while "1+2*3" stays split at '+', giving 7.
            if (binary_split == nullptr || binary_candidate->level >= binary_split->level) {
                binary_split = binary_candidate;
                binary_position = i;
            }
            i += binary_candidate->length;
            expect_operand = true;
        } else {
            // Any other non-blank character belongs to an operand, so an operator may follow it.
            if (c != BLANK)
                expect_operand = false;
            ++i;
        }
    }

    const Operator *split = binary_split != nullptr ? binary_split : unary_split;
    if (split == nullptr)
        return evaluate_simple(value, context, text + start, length);

    const uint32_t position = binary_split != nullptr ? binary_position : unary_position;
    const char *left = text + start;
    // The operator's own characters belong to neither side; for a unary split the function ignores
    // the left text.
    const uint32_t left_length = position - start;
    const char *right = text + position + split->length;
    const uint32_t right_length = end - position - split->length;
    trace(context, binary_split != nullptr ? "binary operator \"%s\" between \"%*.*s\" and \"%*.*s\""
                                           : "unary operator \"%s\" between \"%*.*s\" and \"%*.*s\"",
          split->text, len(left_length), len(left_length), left, len(right_length), len(right_length), right);
    uint32_t result = 0;
    // *value is written only after the operator succeeds, so a failing expression leaves the
    // caller's value as it was.
    if (!split->function(&result, context, left, left_length, right, right_length))
        return false;
    *value = result;
    return true;
}

bool evaluate_simple(uint32_t *value, const ExpressionContext *context, const char *text, uint32_t length)
{
    trace(context, "evaluate_simple \"%*.*s\"", len(length), len(length), text);
    if (length == 0)
        return false;
    const char *digits = text;
    uint32_t digits_length = length;
    uint32_t base = context->defaultBase;
    // With prefixes enabled, "0x1F" is read in base 16 as "1F", "0b101" in base 2 as "101" and
    // "017" in base 8 as "17"; a lone "0" keeps defaultBase.
    if (context->numberPrefixesEnabled && text[0] == '0') {
        if (length >= 3 && text[1] == 'x') {
            base = HEX_BASE;
            digits += 2;
            digits_length -= 2;
        } else if (length >= 3 && text[1] == 'b') {
            base = BINARY_BASE;
            digits += 2;
            digits_length -= 2;
        } else if (length >= 2) {
            base = OCTAL_BASE;
            digits += 1;
            digits_length -= 1;
        }
    }
    uint32_t number = 0;
    if (parseUint32(&number, digits, digits_length, base)) {
        *value = number;
        return true;
    }
    // Text that does not parse as a number goes whole, prefix included, to the lookup callback,
    // which resolves names; without a callback it fails.
    uint32_t named = 0;
    if (context->lookup == nullptr || !context->lookup(&named, context->lookupUser, text, length))
        return false;
    *value = named;
    return true;
}
