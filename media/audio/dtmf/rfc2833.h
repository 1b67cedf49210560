#pragma once

// Telephone events (RFC 4733, formerly RFC 2833): the "rfc2833" decoder
// entry of the codec lists, which turns one event payload into the 12-byte
// event record the decoder node keeps.
//
// Payload (network byte order):
//   0       event
//   1       bit 7 E (end), bit 6 R (reserved), bits 5..0 volume (-dBm0)
//   2..3    duration in RTP timestamp units
//
// Record (12 bytes):
//   0       valid (1)
//   1       end (1 when E is set)
//   2       event
//   3       volume 0..63
//   4..5    duration (native byte order)
//   6..11   zero (the decoder node stores the packet's timestamp in 8..11)

#include <cstdint>

#include "media/audio/codec/audio_codec.h"

constexpr uint32_t RFC2833_EVENT_RECORD_BYTES = 12;
constexpr uint32_t RFC2833_PAYLOAD_BYTES = 4;

struct rfc2833_event_record {
    uint8_t valid;
    uint8_t end;
    uint8_t event;
    uint8_t volume;
    uint16_t duration;
    uint8_t zero[6];
};
static_assert(sizeof(rfc2833_event_record) == RFC2833_EVENT_RECORD_BYTES, "event record is 12 bytes");

// Parses one payload; payloads of fewer than 4 bytes give an all-zero
// (invalid) record. Extra bytes (redundant events) are not read.
rfc2833_event_record rfc2833_parse(const uint8_t *payload, uint32_t payload_bytes);

// Writes one payload of an event (4 bytes).
void rfc2833_write(uint8_t *payload, uint8_t event, bool end, uint8_t volume, uint16_t duration);

extern const audio_codec_entry rfc2833_decoder_entry;
