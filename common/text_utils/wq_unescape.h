#pragma once

#include <cstdint>

// URL and XML unescaping of counted text.

// Results of urlUnescape.
enum WqUrlUnescapeResult : int {
    WQ_URL_UNESCAPE_DONE = 0,
    WQ_URL_UNESCAPE_BAD_ESCAPE = 1, // a bad digit, or an escape cut off by the end
    WQ_URL_UNESCAPE_TRUNCATED = 2,  // the output (size, with its terminator) was too small
};

// "+" becomes a blank and "%" with two hexadecimal digits (either case) that
// byte; "%00" produces nothing. Stops at the first bad escape or at the
// first byte that does not fit. Whenever size is at least 1 the output is
// terminated on return, also after a failure.
int urlUnescape(char *out, uint32_t size, const char *text, uint32_t length);
// True for WQ_URL_UNESCAPE_DONE and WQ_URL_UNESCAPE_TRUNCATED.
bool urlUnescapeTruncating(char *out, uint32_t size, const char *text, uint32_t length);

// Receives one piece of unescaped text (not terminated).
typedef void (*XmlUnescapeCallback)(void *user, const char *data, uint32_t length);

// The five entities "&amp;", "&quot;", "&apos;", "&gt;" and "&lt;" (letters
// in any case) become their characters; a "<" in the text, or a "&" that
// starts no known entity, fails. The plain runs between entities and each
// replaced character go to callback in order; on failure the pieces before
// the fault have been delivered already.
bool xmlUnescape(const char *text, uint32_t length, XmlUnescapeCallback callback, void *user);

// Unescapes into out (size bytes, keeping room for a terminator). When a
// piece does not fit whole, it and everything after it is dropped, so the
// buffer holds a clean prefix of the text; that is not a failure. Whenever
// size is at least 1 the output is terminated on return.
bool xmlUnescapeToBuffer(char *out, uint32_t size, const char *text, uint32_t length);
