#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The program's own printf engine. It knows a fixed set of conversions:
//
//   %%               a percent sign (no flags, width or precision)
//   %d %i            signed integer      %u %x %X   unsigned integer
//   %c               one character       %s         text ("(null)" for null)
//   %p               pointer, upper-case hexadecimal, full pointer width
//   %f               double, fixed point, rounded half away from zero
//   %I               const IpAddress *   ("%#I" puts IPv6 in brackets)
//   %G               const WqGuid *      (36-character lower-case form)
//
// Flags "-" (left-justify), "0" (pad with zeros), "#" (alternate), "+" and
// " " (accepted, no effect); a width and a precision as digits or "*" (a
// 32-bit int argument); and for the integers a size in bits "L8", "L16",
// "L32", "L64" (8 and 16 read a 32-bit slot and use its low bits; no size is
// 32 bits). The C library's "l", "ll", "h", "z" are not accepted: an invalid
// directive ends the formatting, and the result is what was written so far.
// Pointer-typed arguments must match the conversion exactly.
//
// Every function returns the count of bytes formatted (the engine's total),
// including what a bounded sink had to drop. All are re-entrant.

// Receives the formatted text in pieces. The engine ignores the result.
typedef bool (*WqPrintfSink)(void *user, const char *data, uint32_t length);

// Conversion kinds of WqPrintfSpec::kind.
enum WqPrintfKind : uint32_t {
    WQ_PRINTF_KIND_NONE = 0,
    WQ_PRINTF_KIND_PERCENT = 1,
    WQ_PRINTF_KIND_SIGNED = 2,      // d, i
    WQ_PRINTF_KIND_UNSIGNED = 3,    // u
    WQ_PRINTF_KIND_HEX_LOWER = 4,   // x
    WQ_PRINTF_KIND_HEX_UPPER = 5,   // X
    WQ_PRINTF_KIND_CHAR = 6,        // c
    WQ_PRINTF_KIND_STRING = 7,      // s
    WQ_PRINTF_KIND_POINTER = 8,     // p
    WQ_PRINTF_KIND_FLOAT = 9,       // f
    WQ_PRINTF_KIND_IP_ADDRESS = 10, // I
    WQ_PRINTF_KIND_GUID = 11,       // G
};

// One parsed "%" directive.
struct WqPrintfSpec {
    uint32_t kind;        // WqPrintfKind
    bool left_justify;    // "-"
    int32_t size_bits;    // from "L<digits>"; 0 when absent
    bool alternate;       // "#"
    bool has_width;
    uint32_t width;
    bool has_precision;
    uint32_t precision;
    char pad;             // ' ', or '0' with the "0" flag
};

// Parses one directive starting at the "%" at text[0], with length characters
// of format available. Takes "*" width and precision from args. Fills spec
// (which the caller has reset) and returns the number of characters used, or
// 0 when the text is not a valid directive.
uint32_t wq_printf_parse_spec(WqPrintfSpec *spec, const char *text, uint32_t length, va_list *args);

// Formats into the sink. A null format formats nothing.
uint32_t wq_printf_engine(WqPrintfSink sink, void *user, const char *format, va_list args);

// Standard output.
uint32_t wq_printf(const char *format, ...);
uint32_t wq_vprintf(const char *format, va_list args);

// A C stream.
uint32_t wq_fprintf(FILE *stream, const char *format, ...);
uint32_t wq_vfprintf(FILE *stream, const char *format, va_list args);

// A bounded buffer of size bytes. Whenever size is at least 1 the buffer holds
// a terminated text afterwards (possibly empty, possibly cut). The result is
// the full formatted length: a result of size or more means truncation.
uint32_t wq_snprintf(char *buffer, size_t size, const char *format, ...);
uint32_t wq_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
