/*
 * Reads "name=value" command-line arguments into ints, floats and heap copies of strings. Each
 * reader first prints its parameter line when any argument asks for help. It then stores the
 * default and replaces it only when find_value finds the argument and the value parses. A name
 * matches only as a whole, because the character after it must be "=": "rate=5" does not match the
 * name "rat". Argument 0 is never examined.
 */
#include "media/media_common/media_environment/media_params.h"

#include <cstdio>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"

namespace {

bool wants_help(int count, char **arguments)
{
    for (int i = 1; i < count; i++) {
        if (strcmp(arguments[i], "help") == 0 || strcmp(arguments[i], "-help") == 0 ||
            strcmp(arguments[i], "--help") == 0)
            return true;
    }
    return false;
}

const char *find_value(int count, char **arguments, const char *name)
{
    const size_t length = strlen(name);
    // Only the first matching argument counts; a later repeat of "name=" is ignored.
    for (int i = 1; i < count; i++) {
        if (strncmp(arguments[i], name, length) == 0 && arguments[i][length] == '=')
            return arguments[i] + length + 1;
    }
    return nullptr;
}

// wq_calloc zero-fills the buffer, so copying length bytes leaves its last byte as the terminator.
char *copy_text(const char *text)
{
    const size_t length = strlen(text);
    char *copy = static_cast<char *>(wq_calloc(length + 1, "param string"));
    memcpy(copy, text, length);
    return copy;
}

} // namespace

void param_get_int(int count, char **arguments, const char *name, int *out, int default_value, const char *help)
{
    wq_media_assert(out != nullptr, "pv");
    wq_media_assert(name != nullptr, "param");
    if (wants_help(count, arguments))
        wq_printf("\t%s=[int]\t%s\n", name, help != nullptr ? help : "");
    *out = default_value;
    const char *value = find_value(count, arguments, name);
    if (value == nullptr)
        return;
    // A "0x" prefix is tried as hexadecimal first. When no hex digit follows, "%d" reads the
    // leading "0", so "n=0xzz" gives 0, not the default. Decimal text that "%d" cannot read, such
    // as "n=abc", keeps the default.
    unsigned hex = 0;
    int decimal = 0;
    if (value[0] == '0' && value[1] == 'x' && sscanf(value + 2, "%x", &hex) == 1)
        *out = static_cast<int>(hex);
    else if (sscanf(value, "%d", &decimal) == 1)
        *out = decimal;
}

void param_get_float(int count, char **arguments, const char *name, float *out, float default_value,
                     const char *help)
{
    wq_media_assert(out != nullptr, "pv");
    wq_media_assert(name != nullptr, "param");
    if (wants_help(count, arguments))
        wq_printf("\t%s=[float]\t%s\n", name, help != nullptr ? help : "");
    *out = default_value;
    const char *value = find_value(count, arguments, name);
    // Text that %f cannot read leaves the default; "1.5x" gives 1.5, since sscanf stops at the
    // first character it cannot use.
    float parsed = 0.0f;
    if (value != nullptr && sscanf(value, "%f", &parsed) == 1)
        *out = parsed;
}

void param_get_string(int count, char **arguments, const char *name, char **out, const char *default_value,
                      const char *help)
{
    wq_media_assert(out != nullptr, "pv");
    wq_media_assert(name != nullptr, "param");
    if (wants_help(count, arguments))
        wq_printf("\t%s=[string]\t%s\n", name, help != nullptr ? help : "");
    // Unlike the numeric readers, this one always writes *out: a fresh copy, or null when there is
    // neither an argument nor a default, so the caller owns whatever it gets.
    const char *value = find_value(count, arguments, name);
    if (value == nullptr)
        value = default_value;
    *out = value != nullptr ? copy_text(value) : nullptr;
}
