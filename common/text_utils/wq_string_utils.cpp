/*
 * Provides comparison, copying, searching, splitting and XML escaping over byte ranges. The
 * comparison and search entry points all funnel into compare or wq_memfind_index; where a text
 * comes without a length, lengthOf treats a null pointer as an empty text. When size is nonzero,
 * each copy function caps its output at size - 1, terminates it and returns the bytes stored.
 * wq_string_split hands fields to a caller's callback. wq_xml_escape fills a bounded buffer and
 * reports how far it read, so the caller can resume.
 */
#include "common/text_utils/wq_string_utils.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "common/wq_environment/wq_assert.h"

namespace {

// The comparison order is that of signed characters, so bytes from 128 up
// sort before ASCII, whatever the signedness of char on the platform.
inline int signedByte(char c)
{
    return static_cast<signed char>(c);
}

inline int upperSignedByte(char c)
{
    // toupper gets the byte as an unsigned char, because a negative argument other than EOF is
    // undefined. The result is then ordered as a signed byte.
    return static_cast<signed char>(std::toupper(static_cast<unsigned char>(c)));
}

inline uint32_t lengthOf(const char *text)
{
    return text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
}

int compare(const char *a, uint32_t length_a, const char *b, uint32_t length_b, bool ignore_case)
{
    // Compares up to the shorter length. A NUL met at the same place in both ends the comparison
    // as equal, so the bytes after it are ignored.
    uint32_t shorter = length_a < length_b ? length_a : length_b;
    for (uint32_t i = 0; i < shorter; ++i) {
        int ca = ignore_case ? upperSignedByte(a[i]) : signedByte(a[i]);
        int cb = ignore_case ? upperSignedByte(b[i]) : signedByte(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
    // When the common bytes are equal, the longer text sorts last. The result is the length
    // difference clamped to int: "ab" against "abcd" gives -2.
    int64_t difference = static_cast<int64_t>(length_a) - static_cast<int64_t>(length_b);
    if (difference > INT_MAX)
        return INT_MAX;
    if (difference < INT_MIN)
        return INT_MIN;
    return static_cast<int>(difference);
}

bool equalBytes(const char *a, const char *b, uint32_t length, bool ignore_case)
{
    // The case-sensitive test is a plain memcmp; otherwise each pair of bytes goes through
    // toupper.
    if (!ignore_case)
        return std::memcmp(a, b, length) == 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (upperSignedByte(a[i]) != upperSignedByte(b[i]))
            return false;
    }
    return true;
}

} // namespace

int wq_string_compare_n(const char *a, uint32_t length_a, const char *b, uint32_t length_b)
{
    return compare(a, length_a, b, length_b, false);
}

int wq_string_compare(const char *a, const char *b)
{
    return compare(a, lengthOf(a), b, lengthOf(b), false);
}

int wq_string_compare_counted(const char *a, uint32_t length_a, const char *b)
{
    return compare(a, length_a, b, lengthOf(b), false);
}

int wq_string_compare_nocase_n(const char *a, uint32_t length_a, const char *b, uint32_t length_b)
{
    return compare(a, length_a, b, length_b, true);
}

int wq_string_compare_nocase(const char *a, const char *b)
{
    return compare(a, lengthOf(a), b, lengthOf(b), true);
}

int wq_string_compare_nocase_counted(const char *a, uint32_t length_a, const char *b)
{
    return compare(a, length_a, b, lengthOf(b), true);
}

uint32_t wq_string_copy_n(char *destination, uint32_t size, const char *source, uint32_t length)
{
    if (size == 0 || destination == nullptr)
        return 0;
    // Keeps room for the terminator: size 4 with length 10 stores 3 bytes and returns 3.
    uint32_t stored = length < size - 1 ? length : size - 1;
    if (stored != 0)
        std::memmove(destination, source, stored);
    destination[stored] = 0;
    return stored;
}

uint32_t wq_string_copy(char *destination, uint32_t size, const char *source)
{
    if (size == 0 || destination == nullptr)
        return 0;
    // Reads no further than the destination can hold, so an unterminated
    // source longer than the destination is still safe.
    uint32_t stored = 0;
    if (source != nullptr) {
        while (stored < size - 1 && source[stored] != 0) {
            destination[stored] = source[stored];
            ++stored;
        }
    }
    destination[stored] = 0;
    return stored;
}

uint32_t wq_string_copy_trimmed(char *destination, uint32_t size, const char *source, uint32_t length)
{
    uint32_t begin = 0;
    // Only the space character is trimmed, not tabs or line breaks. An all-space source yields an
    // empty text.
    while (begin < length && source[begin] == ' ')
        ++begin;
    uint32_t end = length;
    while (end > begin && source[end - 1] == ' ')
        --end;
    return wq_string_copy_n(destination, size, source + begin, end - begin);
}

uint32_t wq_string_copy_trimmed_c(char *destination, uint32_t size, const char *source)
{
    return wq_string_copy_trimmed(destination, size, source, lengthOf(source));
}

uint32_t wq_string_copy_until(char *output_buffer, uint32_t size, const char *input_buffer, char delim)
{
    WQ_ASSERT_TEXT(output_buffer != nullptr, "output_buffer != NULL");
    WQ_ASSERT_TEXT(input_buffer != nullptr, "input_buffer != NULL");
    if (size == 0)
        return 0;
    uint32_t stored = 0;
    // Stops at the delimiter, the terminator or a full buffer. The delimiter itself is not copied.
    while (stored < size - 1 && input_buffer[stored] != 0 && input_buffer[stored] != delim) {
        output_buffer[stored] = input_buffer[stored];
        ++stored;
    }
    output_buffer[stored] = 0;
    return stored;
}

uint32_t wq_string_copy_replace(char *output_buffer, uint32_t size, const char *input_buffer, char delim,
                                char replacement)
{
    // A NUL delimiter could never be replaced, because NUL ends the copy first.
    WQ_ASSERT_TEXT(delim != '\0', "delim != '\\0'");
    WQ_ASSERT_TEXT(output_buffer != nullptr, "output_buffer != NULL");
    WQ_ASSERT_TEXT(input_buffer != nullptr, "input_buffer != NULL");
    if (size == 0)
        return 0;
    uint32_t stored = 0;
    while (stored < size - 1 && input_buffer[stored] != 0) {
        char c = input_buffer[stored];
        output_buffer[stored] = c == delim ? replacement : c;
        ++stored;
    }
    output_buffer[stored] = 0;
    return stored;
}

int32_t wq_memfind_index(const char *data, uint32_t length, const char *pattern, uint32_t pattern_length,
                         bool ignore_case)
{
    // The length is clamped so that any index found fits the int32_t result.
    if (length > static_cast<uint32_t>(INT32_MAX))
        length = static_cast<uint32_t>(INT32_MAX);
    if (pattern_length > length)
        return -1;
    // An empty pattern matches at 0, even in empty data.
    if (pattern_length == 0)
        return 0;
    // Tries every start from 0 to length - pattern_length, byte by byte: length 5 with a 2-byte
    // pattern tries starts 0 to 3.
    uint32_t last_start = length - pattern_length;
    for (uint32_t start = 0; start <= last_start; ++start) {
        if (equalBytes(data + start, pattern, pattern_length, ignore_case))
            return static_cast<int32_t>(start);
    }
    return -1;
}

const char *wq_memfind(const char *data, uint32_t length, const char *pattern, uint32_t pattern_length,
                       bool ignore_case)
{
    int32_t index = wq_memfind_index(data, length, pattern, pattern_length, ignore_case);
    return index < 0 ? nullptr : data + index;
}

const char *wq_string_find(const char *data, uint32_t length, const char *pattern)
{
    return wq_memfind(data, length, pattern, lengthOf(pattern), false);
}

const char *wq_memfind_string(const char *data, uint32_t length, const char *pattern)
{
    return wq_memfind(data, length, pattern, lengthOf(pattern), false);
}

const char *wq_string_find_nocase(const char *data, uint32_t length, const char *pattern)
{
    return wq_memfind(data, length, pattern, lengthOf(pattern), true);
}

const char *wq_strfind(const char *text, const char *pattern)
{
    return wq_memfind(text, lengthOf(text), pattern, lengthOf(pattern), false);
}

const char *wq_strfind_nocase(const char *text, const char *pattern)
{
    return wq_memfind(text, lengthOf(text), pattern, lengthOf(pattern), true);
}

uint32_t wq_string_length(const char *text)
{
    return lengthOf(text);
}

bool wq_char_is_space(char character)
{
    // isspace gets an unsigned char value, because negative arguments are undefined; the result
    // follows the current C locale.
    return std::isspace(static_cast<unsigned char>(character)) != 0;
}

bool wq_string_is_blank(const char *text, uint32_t length)
{
    // An empty range counts as blank.
    for (uint32_t i = 0; i < length; ++i) {
        if (!wq_char_is_space(text[i]))
            return false;
    }
    return true;
}

bool wq_string_list_contains_nocase(const char *list, const char *token, char delimiter)
{
    uint32_t token_length = lengthOf(token);
    // An empty or null token counts as contained, even in a null list.
    if (token_length == 0)
        return true;
    if (list == nullptr)
        return false;
    const char *entry = list;
    for (;;) {
        uint32_t entry_length = 0;
        // Entries are the pieces between delimiters; the last one ends at the terminator.
        while (entry[entry_length] != 0 && entry[entry_length] != delimiter)
            ++entry_length;
        if (entry_length >= token_length && equalBytes(entry, token, token_length, true))
            return true;
        if (entry[entry_length] == 0)
            return false;
        entry += entry_length + 1;
    }
}

const char *wq_string_after_last(const char *str, char delim)
{
    WQ_ASSERT_TEXT(str != nullptr, "str != NULL");
    WQ_ASSERT_TEXT(delim != '\0', "delim != '\\0'");
    const char *last = std::strrchr(str, delim);
    // With no delimiter the whole text is returned. "a/b/c" with '/' gives "c", and "abc" gives
    // "abc".
    return last != nullptr ? last + 1 : str;
}

void wq_string_split(const char *text, uint32_t length, WqStringSplitCallback callback, void *user,
                     char delimiter, bool report_empty)
{
    // Records whether the last field was quoted; this flag is passed along with empty fields.
    bool previous_quoted = false;
    uint32_t i = 0;
    while (i < length) {
        char c = text[i];
        // A quoted field runs to the next quote, delimiters included, and the quotes are not
        // passed on. An unclosed quote makes the rest of the text the final field.
        if (c == '"') {
            uint32_t start = i + 1;
            uint32_t end = start;
            while (end < length && text[end] != '"')
                ++end;
            if (end == length) {
                // The fifth argument is false here because the field reaches the end of the text.
                callback(user, text + start, end - start, true, false);
                return;
            }
            callback(user, text + start, end - start, true, true);
            previous_quoted = true;
            i = end + 1;
        } else if (c == delimiter) {
            // "a,,b" with ',' and report_empty gives "a", then an empty field for the second ',',
            // then "b" as the final field.
            if (report_empty)
                callback(user, text + i, 0, previous_quoted, true);
            ++i;
        } else {
            uint32_t end = i;
            while (end < length && text[end] != delimiter)
                ++end;
            if (end == length) {
                callback(user, text + i, end - i, false, false);
                return;
            }
            callback(user, text + i, end - i, false, true);
            previous_quoted = false;
            i = end + 1;
        }
    }
    // A trailing delimiter leaves one more empty field: "a," reports "a" and then an empty final
    // field.
    if (report_empty && length != 0 && text[length - 1] == delimiter)
        callback(user, text + length, 0, previous_quoted, false);
}

uint32_t wq_xml_escape(char *destination, uint32_t size, uint32_t *consumed, const char *source,
                       bool terminated, uint32_t source_length)
{
    uint32_t written = 0;
    uint32_t read = 0;
    // Characters are taken whole, so the output never holds half an entity. No terminator is
    // written.
    while (read < source_length) {
        char c = source[read];
        if (terminated && c == 0)
            break;
        const char *entity = nullptr;
        switch (c) {
        case '"': entity = "&quot;"; break;
        case '&': entity = "&amp;"; break;
        case '\'': entity = "&apos;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        default: break;
        }
        uint32_t room = size - written;
        if (entity != nullptr) {
            uint32_t entity_length = static_cast<uint32_t>(std::strlen(entity));
            // With size 5 and "a&b", 'a' is stored; "&amp;" then needs 5 bytes with only 4 left,
            // so the loop stops, consumed is 1 and 1 is returned.
            if (room <= entity_length)
                break;
            std::memcpy(destination + written, entity, entity_length);
            written += entity_length;
        } else {
            if (room == 0)
                break;
            destination[written++] = c;
        }
        ++read;
    }
    // consumed lets the caller resume at source + *consumed with a fresh buffer.
    if (consumed != nullptr)
        *consumed = read;
    return written;
}

uint32_t wq_xml_escape_default(char *destination, uint32_t size, uint32_t *consumed, const char *source)
{
    // A length of UINT32_MAX relies on the terminator to stop the loop. A null source gets length
    // 0 and writes nothing.
    return wq_xml_escape(destination, size, consumed, source, true, source != nullptr ? UINT32_MAX : 0);
}

uint32_t wq_xml_escape_n(char *destination, uint32_t size, uint32_t *consumed, const char *source,
                         uint32_t source_length)
{
    // Not terminated: NUL bytes inside the range are copied as they are.
    return wq_xml_escape(destination, size, consumed, source, false, source_length);
}
