// Evaluates arbitrary text as an expression. The first byte picks the
// context: brackets, number prefixes, the default base and whether tracing
// runs. Names of up to 8 characters are known (the sum of their bytes is
// their value), so both the number and the lookup paths run. The sanitizers
// and the depth limit judge; the result itself is not checked.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/text_utils/expression_evaluator.h"

namespace {

constexpr uint32_t LONGEST_KNOWN_NAME = 8;

bool lookup(uint32_t *value, void *, const char *name, uint32_t length)
{
    if (length > LONGEST_KNOWN_NAME)
        return false;
    // The value is the sum of the name's bytes, so every byte must be
    // readable.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += static_cast<uint8_t>(name[i]);
    *value = sum;
    return true;
}

void trace(void *user, const char *format, va_list args)
{
    // Formatting reads every argument the line names.
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
    ++*static_cast<uint32_t *>(user);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t selector = data[0];
    // A terminated exact-size copy of the rest.
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    uint32_t lines = 0;
    ExpressionContext context = {};
    context.bracketsEnabled = (selector & 1) != 0;
    context.openBracket = (selector & 2) != 0 ? '(' : '[';
    context.closeBracket = (selector & 2) != 0 ? ')' : ']';
    context.numberPrefixesEnabled = (selector & 4) != 0;
    context.defaultBase = (selector & 8) != 0 ? 16 : 10;
    context.lookup = (selector & 16) != 0 ? &lookup : nullptr;
    context.trace = (selector & 32) != 0 ? &trace : nullptr;
    context.traceUser = &lines;

    uint32_t value = 0;
    evaluate_expression(&value, text.c_str(), &context);
    evaluate_sub_expression(&value, &context, text.data(), 0, static_cast<uint32_t>(text.size()));
    return 0;
}
