#pragma once

#include <cstddef>
#include <cstdint>

// Rebuilds NAL units that a sender split into FU-A fragmentation units
// (RFC 6184 section 5.8). The owner hands every RTP payload, FU-A or not,
// in arrival order; a payload that is not an FU-A closes an open unit.
// Every inconsistency drops the whole unit: nothing partial is returned.

#define H264_FU_INITIAL_CAPACITY 65536u
#define H264_FU_MAX_UNIT 1048576u  // largest reassembled NAL unit, header byte included

struct h264_fu_state {
    uint32_t capacity;  // bytes of buffer
    uint32_t length;    // bytes assembled; 0 = no unit open
    uint16_t last_sequence;
    uint8_t *buffer;    // allocated on the first FU-A, kept until free
    const uint8_t *completed;
    uint32_t completed_length;  // 0 when this step finished nothing
    uint8_t started_as_reference;
    uint32_t fu_error_nonref;  // first error of non-reference units
    uint32_t fu_error_ref;     // first error of reference units
};

void h264_fu_state_init(h264_fu_state *state);
// One step. is_fu_a: the payload's nal_unit_type is 28. Afterwards
// completed/completed_length name a finished unit (valid until the next
// step) or nothing. False only when memory for the buffer ran out (the
// unit is dropped).
bool h264_decode_fu_a(h264_fu_state *state, bool is_fu_a, const uint8_t *payload, size_t size, uint16_t sequence,
                      bool is_reference);
void h264_fu_state_free(h264_fu_state *state);
