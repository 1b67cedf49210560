#pragma once

// In-band DTMF: the tones of a digit string mixed into outgoing audio. The
// string is laid out as tone_ms of each digit's tone pair followed by gap_ms
// of silence; a ',' is a pause of one tone length. The caller keeps the
// position (sample index within the whole string) from frame to frame.
//
// Tone table index: '0'..'9' -> 0..9, 'A'..'D' (or lower case) -> 10..13,
// '*' -> 14, '#' -> 15.

#include <cstddef>
#include <cstdint>

struct audioframe;

// Index of a digit character in the tone table, or -1 for any other
// character (',' included).
int dtmf_digit_index(char character);

// Copies the characters a digit string may hold (0-9, *, #, A-D, a-d and
// ',') from digits into out, dropping every other one; at most out_size
// characters. Returns the count kept. Digit strings come from users and
// links, so they are filtered here rather than trusted.
size_t dtmf_filter_digits(const char *digits, size_t length, char *out, size_t out_size);

// count samples of the character's tone pair starting offset samples into
// the tone, at sample_rate:
//   peak_low * sin(2 pi low (modifier_low / 1000) t)
//     + peak_high * cos(2 pi high (modifier_high / 1000) t), truncated.
// Modifiers are in thousandths (1000 = nominal frequency). A ',' or any
// character outside the table gives zeros.
void dtmf_tone(char character, int offset, int16_t *out, int count, uint32_t sample_rate, int peak_low,
               int peak_high, int modifier_low, int modifier_high);

// A new frame: frame with the tones for its span of the string added
// (frame's samples begin at sample `position` of the string). *done tells
// whether the string ends within or before this frame. NULL frame (or no
// memory): NULL and *done false.
audioframe *dtmf_generate(audioframe *frame, const char *digits, int length, int tone_ms, int gap_ms,
                          int64_t position, int peak_low, int peak_high, int modifier_low, int modifier_high,
                          bool *done);
