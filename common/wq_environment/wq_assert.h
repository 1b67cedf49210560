#pragma once

// Checks that hold unless the program itself is broken (a handle that is not
// valid, a mutex released by a non-owner, a smashed guard word). They stay on
// in release builds: going on after one would corrupt state silently. A
// failure prints "assertion failed: <text> at <file>:<line>\n" on standard
// error and aborts, which the crash handler turns into crash files.

[[noreturn]] void wq_assert_fail(const char *text, const char *file, unsigned line);

#define WQ_ASSERT(expr) ((expr) ? (void)0 : wq_assert_fail(#expr, __FILE__, __LINE__))

// Same check with the text to report given explicitly.
#define WQ_ASSERT_TEXT(expr, text) ((expr) ? (void)0 : wq_assert_fail(text, __FILE__, __LINE__))
