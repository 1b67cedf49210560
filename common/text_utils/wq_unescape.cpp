/*
 * Undoes URL and XML escaping of counted text. urlUnescape decodes straight into a caller buffer
 * and reports why it stopped, and urlUnescapeTruncating reduces that to pass or fail, with
 * truncation counted as a pass. xmlUnescape scans for entities and hands plain runs and replaced
 * characters to a callback. xmlUnescapeToBuffer supplies appendPiece as that callback, with a
 * BufferState tracking where the next piece goes, and terminates the buffer once the scan ends.
 */
#include "common/text_utils/wq_unescape.h"

#include <cstring>

#include "common/text_utils/wq_hex.h"
#include "common/text_utils/wq_string_utils.h"

namespace {

struct XmlEntity {
    const char *text;
    uint32_t length;
    char character;
};

// Tried in this order by xmlUnescape; each length is the byte count of its text, so a match
// consumes exactly that many source bytes.
const XmlEntity XML_ENTITIES[] = {
    {"&amp;", 5, '&'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}, {"&gt;", 4, '>'}, {"&lt;", 4, '<'},
};

struct BufferState {
    char *out;
    uint32_t size;
    uint32_t position;
    // Set by the first piece that does not fit and never cleared, so every later piece is dropped.
    bool full;
};

// Once one piece does not fit, later pieces are dropped too: appending them
// would leave text with a hole in the middle.
void appendPiece(void *user, const char *data, uint32_t length)
{
    auto *state = static_cast<BufferState *>(user);
    if (state->full)
        return;
    // position never exceeds size - 1, so the subtraction cannot wrap; e.g. size 8 and position 5
    // leave room for 2 bytes, so a 3-byte piece sets full.
    if (state->size == 0 || length > state->size - 1 - state->position) {
        state->full = true;
        return;
    }
    std::memcpy(state->out + state->position, data, length);
    state->position += length;
}

} // namespace

int urlUnescape(char *out, uint32_t size, const char *text, uint32_t length)
{
    uint32_t position = 0;
    int result = WQ_URL_UNESCAPE_DONE;
    for (uint32_t i = 0; i < length; ++i) {
        char byte = text[i];
        if (byte == '+') {
            byte = ' ';
        } else if (byte == '%') {
            // Fewer than three bytes left means the two digits are cut off, e.g. "%4" at the very
            // end.
            if (length - i < 3) {
                result = WQ_URL_UNESCAPE_BAD_ESCAPE;
                break;
            }
            int high = hexDigitValue(text[i + 1]);
            int low = hexDigitValue(text[i + 2]);
            if (high < 0 || low < 0) {
                result = WQ_URL_UNESCAPE_BAD_ESCAPE;
                break;
            }
            i += 2;
            byte = static_cast<char>(high << 4 | low);
            // "%00" is consumed but stores nothing, so the output holds no NUL before its
            // terminator.
            if (byte == 0)
                continue;
        }
        // The room check comes after decoding, so a whole escape costs one output byte; one byte
        // is always held back for the terminator.
        if (size == 0 || position >= size - 1) {
            result = WQ_URL_UNESCAPE_TRUNCATED;
            break;
        }
        out[position++] = byte;
    }
    if (size != 0)
        out[position] = 0;
    return result;
}

bool urlUnescapeTruncating(char *out, uint32_t size, const char *text, uint32_t length)
{
    int result = urlUnescape(out, size, text, length);
    return result == WQ_URL_UNESCAPE_DONE || result == WQ_URL_UNESCAPE_TRUNCATED;
}

bool xmlUnescape(const char *text, uint32_t length, XmlUnescapeCallback callback, void *user)
{
    uint32_t run_start = 0;
    uint32_t i = 0;
    while (i < length) {
        char c = text[i];
        if (c != '&' && c != '<') {
            ++i;
            continue;
        }
        if (i > run_start)
            callback(user, text + run_start, i - run_start);
        if (c == '<')
            return false;
        const XmlEntity *found = nullptr;
        for (const XmlEntity &entity : XML_ENTITIES) {
            // The length check keeps the comparison inside the text, so "&am" at the end matches
            // nothing and fails.
            if (length - i >= entity.length &&
                wq_string_compare_nocase_n(text + i, entity.length, entity.text, entity.length) == 0) {
                found = &entity;
                break;
            }
        }
        if (found == nullptr)
            return false;
        callback(user, &found->character, 1);
        i += found->length;
        run_start = i;
    }
    if (i > run_start)
        callback(user, text + run_start, i - run_start);
    return true;
}

bool xmlUnescapeToBuffer(char *out, uint32_t size, const char *text, uint32_t length)
{
    BufferState state = {out, size, 0, false};
    bool ok = xmlUnescape(text, length, &appendPiece, &state);
    if (size != 0)
        out[state.position] = 0;
    return ok;
}
