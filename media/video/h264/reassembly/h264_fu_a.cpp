/*
 * Rebuilds one NAL unit from the FU-A fragments of consecutive RTP payloads in a single growable
 * buffer that lives across calls. h264_decode_fu_a is called for every payload in arrival order: a
 * start fragment opens the unit, middle fragments are appended while sequence numbers run on by
 * one, and an end fragment publishes the unit through completed. Any broken order, gap or oversize
 * unit drops the open unit and records an error in the reference or non-reference error word.
 */
#include "media/video/h264/reassembly/h264_fu_a.h"

#include <cstdlib>
#include <cstring>

#include "media/video/h264/decoder_status/h264_error_codes.h"

namespace {

// Marks no unit open; the buffer and its capacity stay for the next unit.
void close_unit(h264_fu_state *s)
{
    s->length = 0;
    s->started_as_reference = 0;
}

// A unit counts as reference when it started as one or when the current fragment is one.
uint32_t *error_word(h264_fu_state *s, bool is_reference)
{
    return (s->started_as_reference || is_reference) ? &s->fu_error_ref : &s->fu_error_nonref;
}

} // namespace

void h264_fu_state_init(h264_fu_state *state)
{
    memset(state, 0, sizeof(*state));
}

void h264_fu_state_free(h264_fu_state *state)
{
    free(state->buffer);
    state->buffer = nullptr;
    state->capacity = 0;
    close_unit(state);
}

bool h264_decode_fu_a(h264_fu_state *s, bool is_fu_a, const uint8_t *payload, size_t size, uint16_t sequence,
                      bool is_reference)
{
    s->completed = nullptr;
    s->completed_length = 0;
    // A non-FU-A payload ends any open unit; only an unterminated reference unit is recorded as an
    // error.
    if (!is_fu_a) {
        if (s->length && s->started_as_reference)
            h264_error_record(&s->fu_error_ref, H264_ERR_UNTERMINATED_FU_A);
        close_unit(s);
        return true;
    }
    if (!s->buffer) {
        s->buffer = (uint8_t *)malloc(H264_FU_INITIAL_CAPACITY);
        if (!s->buffer) {
            close_unit(s);
            return false;
        }
        s->capacity = H264_FU_INITIAL_CAPACITY;
    }
    // Fewer than two bytes leaves no FU header to read.
    if (size <= 1) {
        if (s->length && s->started_as_reference)
            h264_error_record(&s->fu_error_ref, H264_ERR_FU_A);
        close_unit(s);
        return true;
    }
    uint8_t indicator = payload[0], header = payload[1];
    bool start = header & 0x80, end = header & 0x40;
    // The start bit must be set exactly when no unit is open: a second start, or a middle or end
    // fragment without a start, both drop the unit.
    if (start == (s->length != 0)) {
        h264_error_record(error_word(s, is_reference), H264_ERR_BAD_FU_A_START);
        close_unit(s);
        return true;
    }
    // The sequence check wraps at 16 bits, so after 65535 the next expected sequence is 0.
    if (s->length && sequence != (uint16_t)(s->last_sequence + 1)) {
        h264_error_record(error_word(s, is_reference), H264_ERR_FU_A_DROPPED_PACKET);
        close_unit(s);
        return true;
    }
    s->last_sequence = sequence;
    if (start) {
        // The rebuilt NAL header takes its F and NRI bits from the indicator and its type from the
        // FU header.
        s->buffer[0] = (uint8_t)((indicator & 0xE0) | (header & 0x1F));
        s->length = 1;
        s->started_as_reference = is_reference ? 1 : 0;
    }
    // The two FU bytes are not copied. For example, length 1 plus a 1400-byte payload needs 1399
    // bytes.
    uint64_t need = (uint64_t)s->length + size - 2;
    uint32_t capacity = s->capacity;
    // Doubling stops at H264_FU_MAX_UNIT. For example, capacity 65536 with need 70000 grows to
    // 131072.
    while (capacity < need && (uint64_t)capacity * 2 <= H264_FU_MAX_UNIT)
        capacity *= 2;
    if (capacity != s->capacity) {
        uint8_t *grown = (uint8_t *)realloc(s->buffer, capacity);
        if (!grown) {
            close_unit(s);
            return false;
        }
        s->buffer = grown;
        s->capacity = capacity;
    }
    if (s->capacity < need) {
        h264_error_record(s->started_as_reference ? &s->fu_error_ref : &s->fu_error_nonref, H264_ERR_FU_A_OVERFLOW);
        close_unit(s);
        return true;
    }
    memcpy(s->buffer + s->length, payload + 2, size - 2);
    s->length = (uint32_t)need;
    if (end) {
        // completed points into the buffer, so it stays valid only until the next step writes over
        // it.
        s->completed = s->buffer;
        s->completed_length = s->length;
        close_unit(s);
    }
    return true;
}
