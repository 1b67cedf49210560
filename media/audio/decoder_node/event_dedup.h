#pragma once

// Telephone-event de-duplication: senders repeat every event packet (updates
// and three end packets), and they stamp them in one of two ways: all with
// the event's start timestamp (RFC 4733), or with a timestamp that advances
// with the audio clock. The de-duplicator learns which from the stream and
// says which events are new.

#include <cstdint>

enum event_dedup_mode : int {
    EVENT_DEDUP_UNDECIDED = 0,
    EVENT_DEDUP_CONSTANT_TIMESTAMP = 1,
    EVENT_DEDUP_ADVANCING_TIMESTAMP = 2,
};

struct event_dedup {
    bool has_last;
    uint8_t event;
    uint16_t duration;
    uint32_t timestamp;
    int mode;
};

void event_dedup_init(event_dedup *d);
// True when the event (code, duration, packet timestamp) is new. An invalid
// event clears the state and is not new. Clocks: the audio stream's and the
// event stream's RTP clock (0: unknown).
bool event_dedup_is_new(event_dedup *d, bool valid, uint8_t event, uint16_t duration, uint32_t timestamp,
                        uint32_t audio_clock, uint32_t event_clock);
