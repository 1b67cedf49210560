#pragma once

#include <cstdarg>
#include <cstdint>

// A small evaluator of C-like unsigned 32-bit integer expressions over a
// text, with names resolved by the caller. It works on the text by
// recursive splitting: the loosest-binding operator at bracket depth 0
// splits the text into two sub-expressions, which are evaluated in turn.
//
// Operators, loosest first (one level per line; a level groups from the
// left, so "a || b && c" is "(a || b) && c", unlike C):
//   || &&        (right side evaluated only when needed)
//   |    ^    &
//   == !=
//   < <= > >=    (unsigned)
//   << >>        (shift count modulo 32, logical right shift)
//   + -          (modulo 2^32)
//   * / %        (unsigned; a divisor of 0 fails)
//   unary + - ! ~
// Comparisons and logical operators give 1 or 0; a value is true when not 0.
//
// Evaluation fails on an empty operand, a close bracket without an open one,
// a division or modulo by zero, an operand that is neither a number nor a
// known name, or sub-expressions nested more than
// EXPRESSION_MAX_DEPTH deep. All functions are re-entrant.

// Deepest nesting of sub-expression evaluations (each operator adds one
// level); deeper expressions fail instead of exhausting the stack.
constexpr uint32_t EXPRESSION_MAX_DEPTH = 256;

// Resolves name (length bytes, not terminated): true with *value set when the
// name is known.
typedef bool (*ExpressionLookupFunction)(uint32_t *value, void *user, const char *name, uint32_t length);

// Receives one trace line (no line feed) in printf form: "%s", "%u" and
// "%*.*s" (int width and precision) occur.
typedef void (*ExpressionTraceFunction)(void *user, const char *format, va_list args);

struct ExpressionContext {
    bool bracketsEnabled;
    char openBracket;
    char closeBracket;
    // "0x" hexadecimal and "0b" binary (at least three characters), and a
    // leading "0" octal (at least two characters).
    bool numberPrefixesEnabled;
    uint32_t defaultBase; // 2 to 36
    ExpressionLookupFunction lookup; // may be null: every name is unknown
    void *lookupUser;
    ExpressionTraceFunction trace;   // may be null: no tracing
    void *traceUser;
};

// Evaluates the whole terminated text. True on success; *value is written
// only then.
bool evaluate_expression(uint32_t *value, const char *text, const ExpressionContext *context);

// Evaluates text[start .. end - 1].
bool evaluate_sub_expression(uint32_t *value, const ExpressionContext *context, const char *text, uint32_t start,
                             uint32_t end);

// Evaluates one operand (length bytes): a number of the context's base and
// prefixes, else a name given to the lookup. An empty operand fails.
bool evaluate_simple(uint32_t *value, const ExpressionContext *context, const char *text, uint32_t length);
