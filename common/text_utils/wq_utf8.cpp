/*
 * Classifies, checks, counts and copies UTF-8 in counted text, using the lead-byte classes of
 * utf8_sequence_length. completeCharacterAt adds the check that the continuation bytes are present
 * and within the text; utf8_validate and utf8_copy_upper rely on it, while utf8_count_characters
 * and utf8_copy_char look only at the lead. Status goes out by or-ing flags through setFlag, which
 * ignores a null flags pointer. Most functions stop at the first bad character; the two decoders
 * to code points skip bad bytes and carry on.
 */
#include "common/text_utils/wq_utf8.h"

namespace {

// utf8_validate rejects any byte below this, NUL included, even though utf8_sequence_length treats
// them as one-byte characters.
constexpr uint8_t FIRST_CONTROL_FREE = 32; // bytes below are control characters
constexpr uint8_t LAST_SINGLE = 126;       // 127 (DEL) is not a character here
// A text cut from the middle of a stream can begin with at most the three continuation bytes of a
// 4-byte character; more make utf8_find_incomplete fail.
constexpr uint32_t MAX_HEAD_CONTINUATIONS = 3;
constexpr uint32_t MAX_SEQUENCE = 4;

inline bool isContinuation(uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

inline uint8_t byteAt(const char *text, uint32_t i)
{
    return static_cast<uint8_t>(text[i]);
}

// Length of the well-formed character at i (lead and continuation bytes all
// within the text), or 0.
uint32_t completeCharacterAt(const char *text, uint32_t length, uint32_t i)
{
    // Callers keep i < length, so length - i is at least 1 and cannot wrap.
    int sequence = utf8_sequence_length(byteAt(text, i));
    if (sequence < 0 || static_cast<uint32_t>(sequence) > length - i)
        return 0;
    for (int k = 1; k < sequence; ++k) {
        if (!isContinuation(byteAt(text, i + static_cast<uint32_t>(k))))
            return 0;
    }
    return static_cast<uint32_t>(sequence);
}

inline void setFlag(uint32_t *flags, uint32_t flag)
{
    if (flags != nullptr)
        *flags |= flag;
}

} // namespace

int utf8_sequence_length(uint8_t lead)
{
    // 127 (DEL) and 0x80-0xBF (continuation bytes) fall through to -1, as do 0xF8-0xFF.
    if (lead <= LAST_SINGLE)
        return 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    return -1;
}

bool utf8_validate(const char *text, uint32_t length, uint32_t *valid_length)
{
    uint32_t i = 0;
    bool ok = true;
    while (i < length) {
        // Checked before the character, so a control byte fails although it is a complete one-byte
        // character; i stays at that byte, so *valid_length counts only the bytes accepted before
        // it.
        if (byteAt(text, i) < FIRST_CONTROL_FREE) {
            ok = false;
            break;
        }
        uint32_t character = completeCharacterAt(text, length, i);
        if (character == 0) {
            ok = false;
            break;
        }
        i += character;
    }
    if (valid_length != nullptr)
        *valid_length = i;
    return ok;
}

uint32_t utf8_count_characters(const char *text, uint32_t length, uint32_t *flags)
{
    uint32_t characters = 0;
    uint32_t i = 0;
    while (i < length) {
        int sequence = utf8_sequence_length(byteAt(text, i));
        if (sequence < 0) {
            setFlag(flags, WQ_UTF8_BAD_INPUT);
            break;
        }
        // Counted before the bounds check, so a last character that runs past the end still adds
        // 1: "a" followed by a lone 0xE2 gives 2.
        ++characters;
        if (static_cast<uint32_t>(sequence) > length - i) {
            setFlag(flags, WQ_UTF8_BAD_INPUT);
            break;
        }
        i += static_cast<uint32_t>(sequence);
    }
    return characters;
}

bool utf8_find_incomplete(uint32_t *head, uint32_t *tail, const char *text, uint32_t length)
{
    uint32_t leading = 0;
    while (leading < length && isContinuation(byteAt(text, leading))) {
        if (++leading > MAX_HEAD_CONTINUATIONS)
            return false;
    }
    // A non-empty text made only of continuation bytes has no character start at all; an empty
    // text passes with head and tail 0.
    if (length != 0 && leading == length)
        return false;
    uint32_t unfinished = 0;
    // Looks back at most four bytes and never into the leading continuations. For a text ending in
    // E2 82: back 1 is a continuation, back 2 leads a 3-byte sequence longer than 2, so tail is 2.
    // A complete F0 9F 98 80 reaches its lead at back 4, not longer than 4, so tail stays 0.
    for (uint32_t back = 1; back <= MAX_SEQUENCE && back <= length - leading; ++back) {
        uint8_t byte = byteAt(text, length - back);
        if (isContinuation(byte))
            continue;
        int sequence = utf8_sequence_length(byte);
        if (sequence > 0 && static_cast<uint32_t>(sequence) > back)
            unfinished = back;
        break;
    }
    *head = leading;
    *tail = unfinished;
    return true;
}

uint32_t utf8_copy_char(char *out, uint32_t capacity, const char *text, uint32_t length, uint32_t position,
                        uint32_t *flags)
{
    if (position >= length) {
        setFlag(flags, WQ_UTF8_BAD_INPUT);
        return 0;
    }
    int sequence = utf8_sequence_length(byteAt(text, position));
    // Only the lead byte and the bounds are checked; continuation bytes are copied as found.
    if (sequence < 0 || static_cast<uint32_t>(sequence) > length - position) {
        setFlag(flags, WQ_UTF8_BAD_INPUT);
        return 0;
    }
    uint32_t bytes = static_cast<uint32_t>(sequence);
    if (bytes > capacity) {
        setFlag(flags, WQ_UTF8_OUTPUT_FULL);
        return 0;
    }
    for (uint32_t k = 0; k < bytes; ++k)
        out[k] = text[position + k];
    return bytes;
}

uint32_t utf8_copy_upper(char *out, uint32_t capacity, const char *text, uint32_t length, uint32_t *flags)
{
    uint32_t written = 0;
    uint32_t i = 0;
    while (i < length) {
        uint32_t character = completeCharacterAt(text, length, i);
        if (character == 0) {
            setFlag(flags, WQ_UTF8_BAD_INPUT);
            break;
        }
        // written never exceeds capacity, so this cannot wrap; a character that would fit only
        // partly is not started.
        if (character > capacity - written) {
            setFlag(flags, WQ_UTF8_OUTPUT_FULL);
            break;
        }
        if (character == 1) {
            char c = text[i];
            out[written++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        } else {
            for (uint32_t k = 0; k < character; ++k)
                out[written++] = text[i + k];
        }
        i += character;
    }
    return written;
}

uint32_t utf8_copy_ascii_to_ucs4(uint32_t *out, uint32_t count, const char *text, uint32_t length,
                                 uint32_t *flags)
{
    uint32_t written = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t byte = byteAt(text, i);
        // A skipped byte takes no slot in out, so the count returned can be smaller than the bytes
        // read.
        if (byte >= 0x80) {
            setFlag(flags, WQ_UTF8_BAD_INPUT);
            continue;
        }
        if (written == count) {
            setFlag(flags, WQ_UTF8_OUTPUT_FULL);
            break;
        }
        out[written++] = byte;
        if (byte == 0)
            break;
    }
    return written;
}

uint32_t utf8_to_code_points(uint32_t *out, uint32_t count, const char *text, uint32_t length,
                             uint32_t *flags)
{
    uint32_t written = 0;
    uint32_t pending = 0; // continuation bytes still expected
    uint32_t code_point = 0;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t byte = byteAt(text, i);
        if (pending != 0) {
            if (!isContinuation(byte)) {
                setFlag(flags, WQ_UTF8_BAD_INPUT);
                pending = 0;
                continue;
            }
            // Each continuation adds six bits: for C3 A9 the lead leaves 0xC3 & 0x1F = 0x03, then
            // 0x03 << 6 | 0x29 = 0xE9.
            code_point = code_point << 6 | (byte & 0x3F);
            if (--pending != 0)
                continue;
        } else {
            int sequence = utf8_sequence_length(byte);
            if (sequence < 0) {
                setFlag(flags, WQ_UTF8_BAD_INPUT);
                continue;
            }
            if (sequence > 1) {
                pending = static_cast<uint32_t>(sequence) - 1;
                // Payload bits of the lead: 5, 4 or 3 for sequences of 2, 3, 4.
                code_point = byte & (0x7Fu >> sequence);
                continue;
            }
            code_point = byte;
        }
        // Checked only once a character is complete, so decoding stops with that character
        // unstored and the bytes after it unread.
        if (written == count) {
            setFlag(flags, WQ_UTF8_OUTPUT_FULL);
            return written;
        }
        out[written++] = code_point;
        if (byte == 0)
            return written; // only an ASCII NUL gets here: it ends the text
    }
    // A sequence still open at the end of the text is dropped with a flag; the early returns above
    // never get here.
    if (pending != 0)
        setFlag(flags, WQ_UTF8_BAD_INPUT);
    return written;
}
