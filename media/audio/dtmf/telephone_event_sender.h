#pragma once

// Telephone events as an encoder sends them (RFC 4733): for each digit of a
// string, one event packet per audio packet, all with the RTP timestamp of
// the digit's start. The first packet of a digit carries the marker bit; the
// duration grows by one audio packet per packet; the last update is sent as
// an end packet three times with the same duration, so a receiver that loses
// one still sees the end. A pause (',', or any character without an event)
// lasts as long as a digit and sends nothing.
//
// Events: '0'..'9' -> 0..9, '*' -> 10, '#' -> 11, 'A'..'D' (or lower case)
// -> 12..15. Volume 9 (-9 dBm0).
//
// Threads: one sender per encoder, used by its thread.

#include <cstdint>

constexpr int TELEPHONE_EVENT_MAX_DIGITS = 64;
constexpr int TELEPHONE_EVENT_END_PACKETS = 3;
constexpr uint8_t TELEPHONE_EVENT_VOLUME = 9;

struct telephone_event_sender {
    char digits[TELEPHONE_EVENT_MAX_DIGITS];
    int length;              // 0: idle
    int packets_per_digit;   // update packets, the last of them sent as the first end packet
    int index;               // current digit
    int count;               // packets sent for it
    uint32_t event_timestamp;
};

struct telephone_event_packet {
    uint8_t payload[4];
    bool marker;
    uint32_t timestamp;
};

// Event number of a character, or -1.
int telephone_event_of(char character);

// Loads a string (cut at 64 characters); packets_per_digit below 1 counts
// as 1. An empty string leaves the sender idle.
void telephone_event_sender_start(telephone_event_sender *sender, const char *digits, int length,
                                  int packets_per_digit);
bool telephone_event_sender_active(const telephone_event_sender *sender);

// Called once per audio packet with its RTP timestamp and its length in RTP
// units: true and *packet filled when an event packet goes out with this
// audio packet, false for a pause or when idle.
bool telephone_event_sender_next(telephone_event_sender *sender, uint32_t rtp_timestamp, uint32_t packet_duration,
                                 telephone_event_packet *packet);
