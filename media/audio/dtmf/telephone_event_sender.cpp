/*
 * Produces the telephone-event packets that go out alongside audio packets.
 * telephone_event_sender_start copies up to 64 characters and resets every counter.
 * telephone_event_sender_next is called once per audio packet; it advances count within the
 * current digit and index across digits. telephone_event_sender_active reports whether digits
 * remain.
 */
#include "media/audio/dtmf/telephone_event_sender.h"

#include <cstring>

#include "media/audio/dtmf/rfc2833.h"

// This numbering differs from dtmf_digit_index: '*' and '#' are 10 and 11 here, and A..D are
// 12..15.
int telephone_event_of(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    if (c >= 'A' && c <= 'D')
        return 12 + (c - 'A');
    if (c >= 'a' && c <= 'd')
        return 12 + (c - 'a');
    return -1;
}

void telephone_event_sender_start(telephone_event_sender *s, const char *digits, int length, int packets_per_digit)
{
    // Clearing the whole struct resets index, count and timestamp, so a restart always begins from
    // the first digit.
    std::memset(s, 0, sizeof *s);
    if (!digits || length <= 0)
        return;
    if (length > TELEPHONE_EVENT_MAX_DIGITS)
        length = TELEPHONE_EVENT_MAX_DIGITS;
    std::memcpy(s->digits, digits, size_t(length));
    s->length = length;
    s->packets_per_digit = packets_per_digit < 1 ? 1 : packets_per_digit;
}

bool telephone_event_sender_active(const telephone_event_sender *s)
{
    return s->index < s->length;
}

bool telephone_event_sender_next(telephone_event_sender *s, uint32_t rtp_timestamp, uint32_t packet_duration,
                                 telephone_event_packet *packet)
{
    if (s->index >= s->length)
        return false;
    const int event = telephone_event_of(s->digits[s->index]);
    const int updates = s->packets_per_digit;
    // A digit: updates - 1 plain packets, then the end packet three times.
    const int packets = updates - 1 + TELEPHONE_EVENT_END_PACKETS;
    // The first packet of each digit or pause fixes the timestamp that every later packet of it
    // carries.
    if (s->count == 0)
        s->event_timestamp = rtp_timestamp;
    bool sent = false;
    if (event >= 0) {
        // With packets_per_digit 3 and 160-unit packets, counts 0 and 1 send durations 160 and
        // 320, and counts 2..4 send end packets of 480, so a digit takes five packets.
        const bool end = s->count >= updates - 1;
        const int step = end ? updates : s->count + 1;
        uint64_t duration = uint64_t(step) * packet_duration;
        // 0xffff is the largest duration the 16-bit field holds.
        if (duration > 0xffff)
            duration = 0xffff; // a longer event would need segments
        rfc2833_write(packet->payload, uint8_t(event), end, TELEPHONE_EVENT_VOLUME, uint16_t(duration));
        packet->marker = s->count == 0;
        packet->timestamp = s->event_timestamp;
        sent = true;
    }
    // A pause lasts as long as a digit's updates.
    const int limit = event >= 0 ? packets : updates;
    if (++s->count >= limit) {
        s->count = 0;
        s->index++;
    }
    return sent;
}
