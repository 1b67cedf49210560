#pragma once

#include <cstdint>

// The program's byte-string functions. Texts are byte strings, either
// NUL-terminated ("terminated") or given as pointer and length ("counted");
// nothing here allocates. Every copy takes the size of the destination in
// bytes and, when that size is at least 1, always leaves it terminated.
// All functions are re-entrant and may be called from any thread.
//
// The text codecs (numbers, base64, hex, unescaping, UTF-8) are declared in
// the headers included at the end, so this one header gives callers all of
// them.

// ---- Comparison --------------------------------------------------------
// Results are negative, 0 or positive. Bytes compare as signed characters
// (bytes from 128 up sort before ASCII) up to the shorter length; the first
// difference decides (-1 or 1); a NUL reached in both at the same place makes
// the texts equal at once; otherwise the result is length_a - length_b.
// The _nocase forms compare the toupper() forms of both bytes.

int wq_string_compare_n(const char *a, uint32_t length_a, const char *b, uint32_t length_b);
int wq_string_compare(const char *a, const char *b);
// Counted a against terminated b.
int wq_string_compare_counted(const char *a, uint32_t length_a, const char *b);

int wq_string_compare_nocase_n(const char *a, uint32_t length_a, const char *b, uint32_t length_b);
int wq_string_compare_nocase(const char *a, const char *b);
int wq_string_compare_nocase_counted(const char *a, uint32_t length_a, const char *b);

// ---- Copy ---------------------------------------------------------------
// Each returns the number of bytes stored, not counting the terminator. A
// destination size of 0 stores nothing and returns 0.

// Copies at most size - 1 bytes of the terminated source and terminates.
uint32_t wq_string_copy(char *destination, uint32_t size, const char *source);

// Copies min(length, size - 1) bytes (NUL bytes included) and terminates.
// The bounded sinks of the printf engine are built on it.
uint32_t wq_string_copy_n(char *destination, uint32_t size, const char *source, uint32_t length);

// As wq_string_copy_n after dropping leading and trailing blanks (only the
// character 32).
uint32_t wq_string_copy_trimmed(char *destination, uint32_t size, const char *source, uint32_t length);
uint32_t wq_string_copy_trimmed_c(char *destination, uint32_t size, const char *source);

// Copies up to (not including) the first delimiter or NUL. Both pointers
// must not be null (asserted).
uint32_t wq_string_copy_until(char *output_buffer, uint32_t size, const char *input_buffer, char delim);

// Copies the terminated source, writing replacement in place of every
// delimiter. delim must not be NUL; both pointers must not be null
// (asserted).
uint32_t wq_string_copy_replace(char *output_buffer, uint32_t size, const char *input_buffer, char delim,
                                char replacement);

// ---- Search -------------------------------------------------------------
// Every start position from 0 to length - pattern length is tried. A pattern
// longer than the data is never found; an empty pattern is found at the
// start. Pointer results point into data, or are null when not found.

// Index of the first match of the counted pattern, or -1. Data longer than
// INT32_MAX bytes is searched only in its first INT32_MAX bytes.
int32_t wq_memfind_index(const char *data, uint32_t length, const char *pattern, uint32_t pattern_length,
                         bool ignore_case);
const char *wq_memfind(const char *data, uint32_t length, const char *pattern, uint32_t pattern_length,
                       bool ignore_case);

// Terminated pattern in counted data, exact (two names, one function).
const char *wq_string_find(const char *data, uint32_t length, const char *pattern);
const char *wq_memfind_string(const char *data, uint32_t length, const char *pattern);
// Terminated pattern in counted data, ignoring case.
const char *wq_string_find_nocase(const char *data, uint32_t length, const char *pattern);

// Terminated pattern in terminated text: exact / ignoring case.
const char *wq_strfind(const char *text, const char *pattern);
const char *wq_strfind_nocase(const char *text, const char *pattern);

// ---- Other --------------------------------------------------------------

// Length of a terminated text.
uint32_t wq_string_length(const char *text);

// The C library's white-space test (blank, \t \n \v \f \r).
bool wq_char_is_space(char character);

// True when every byte of the counted text is white space; an empty text is
// blank.
bool wq_string_is_blank(const char *text, uint32_t length);

// True when some entry of the delimiter-separated terminated list begins
// with the terminated token, ignoring case. An empty token is always found.
bool wq_string_list_contains_nocase(const char *list, const char *token, char delimiter);

// Pointer just after the last delimiter in the terminated text, or the text
// itself when there is none. str must not be null and delim not NUL
// (asserted).
const char *wq_string_after_last(const char *str, char delim);

// Receives one field of wq_string_split: its bytes (pointing into the text,
// not terminated), their count, whether the field was in double quotes
// (quotes not included) and whether more fields follow.
typedef void (*WqStringSplitCallback)(void *user, const char *field, uint32_t length, bool quoted,
                                      bool more_follows);

// Splits the counted text at delimiter, calling callback for each field in
// order. A field that begins with a double quote runs to the next double
// quote (delimiters inside it belong to the field; there is no escape for a
// quote). With report_empty, the empty field between two delimiters, and the
// one after a delimiter that ends the text, are reported too (length 0). An
// empty text yields no field.
void wq_string_split(const char *text, uint32_t length, WqStringSplitCallback callback, void *user,
                     char delimiter, bool report_empty);

// XML escaping into a buffer, without terminator. The source is read until
// its NUL (terminated set; source_length is then an upper bound) or for
// source_length bytes. The double quote, "&", "'", "<" and ">" become
// "&quot;", "&amp;", "&apos;", "&lt;" and "&gt;"; other bytes (control bytes
// included) are copied. An entity is written only when it fits with at least
// one byte of the size to spare, a plain byte when any room is left;
// escaping stops at the first byte that does not fit. Returns the bytes
// written; *consumed (may be null) gets the number of source bytes escaped.
uint32_t wq_xml_escape(char *destination, uint32_t size, uint32_t *consumed, const char *source,
                       bool terminated, uint32_t source_length);
// The same over a terminated source / a counted source.
uint32_t wq_xml_escape_default(char *destination, uint32_t size, uint32_t *consumed, const char *source);
uint32_t wq_xml_escape_n(char *destination, uint32_t size, uint32_t *consumed, const char *source,
                         uint32_t source_length);

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_base64.h"
#include "common/text_utils/wq_hex.h"
#include "common/text_utils/wq_unescape.h"
#include "common/text_utils/wq_utf8.h"
