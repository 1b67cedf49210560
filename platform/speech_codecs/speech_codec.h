#pragma once

// Speech codecs by kit name ("IPP_G711A", "IPP_G722", "IPP_G729A_FP", ...):
// the narrow set of calls the speech-codec wrapper needs (open one codec for
// one direction, code one frame at a time, conceal a lost frame), backed per
// codec by a Linux library:
//
//   IPP_G711A, IPP_G711U   spandsp g711, 10 ms frames of 80 bytes
//   IPP_G722               spandsp g722 at 64 kbit/s, 10 ms = 80 bytes
//   IPP_G729A_FP           bcg729, 10 ms = 10 bytes, 2-byte SID frames
//   IPP_G723.1             libavcodec g723_1 at 6.3 kbit/s, 30 ms = 24 bytes
//   IPP_GSMAMR             opencore-amrnb, 20 ms; raw frames without the
//                          storage-format header byte (12.2 kbit/s = 31 bytes)
//   IPP_AMRWB              vo-amrwbenc / opencore-amrwb, likewise
//                          (18.25 kbit/s = 46 bytes)
//
// IPP_G722.1 (and Annex C) and IPP_G728 have no library on this platform:
// create gives NULL for them, as for any unknown name.
//
// Threads: a codec is used by one thread at a time; codecs are independent.

#include <cstdint>

struct speech_codec;

enum speech_codec_direction {
    SPEECH_CODEC_ENCODE = 0,
    SPEECH_CODEC_DECODE = 1,
};

// A codec for one direction, or NULL when the name has no backend, the rates
// are not ones it codes, or the library fails. sample_rate is the PCM rate,
// bit_rate the coded rate.
speech_codec *speech_codec_create(const char *kit_name, speech_codec_direction direction, uint32_t sample_rate,
                                  uint32_t bit_rate);
void speech_codec_destroy(speech_codec *codec);

// PCM samples of one frame.
int speech_codec_frame_samples(const speech_codec *codec);

// Encodes one frame of speech_codec_frame_samples samples. The coded bytes,
// or -1 when output_room is too small or the library fails.
int speech_codec_encode(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room);

// Decodes one coded frame of `length` bytes (a full frame, or a short frame
// such as a 2-byte G.729 SID); length 0 conceals one lost frame. frame_type
// is the caller's kind of the frame, informational for these backends.
// Returns the samples written (one frame), or -1 when the length is not one
// the codec decodes, output_room_samples is less than a frame, or the
// library fails.
int speech_codec_decode(speech_codec *codec, const uint8_t *input, int length, int frame_type, int16_t *output,
                        int output_room_samples);
