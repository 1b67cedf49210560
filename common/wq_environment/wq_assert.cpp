/*
 * Prints the failed check, flushes standard error so the line survives, then aborts.
 */
#include "common/wq_environment/wq_assert.h"

#include <cstdio>
#include <cstdlib>

void wq_assert_fail(const char *text, const char *file, unsigned line)
{
    std::fprintf(stderr, "assertion failed: %s at %s:%u\n", text, file, line);
    std::fflush(stderr);
    std::abort();
}
