#pragma once

// WAV writer: appends audio frames to a RIFF/WAVE file and rewrites the two
// size fields after every frame, so the file is valid even if the process
// ends without closing it. The first frame fixes the rate, channel count
// and sample type (float types are written as IEEE float, format 3, 32 bits;
// 16-bit types as PCM, format 1); later frames of another type are
// converted. Written header (little-endian):
//
//   offset  size  content
//   0       4     "RIFF"
//   4       4     36 + data bytes
//   8       4     "WAVE"
//   12      4     "fmt "
//   16      4     16
//   20      2     format: 3 float, 1 PCM
//   22      2     channels
//   24      4     sample rate
//   28      4     bytes per second = rate * channels * (4 or 2)
//   32      2     block align = channels * (4 or 2)
//   34      2     bits per sample: 32 or 16
//   36      4     "data"
//   40      4     data bytes
//   44      ...   interleaved samples
//
// A writer is used by one thread at a time. A failed write (a full disk)
// closes the file and the writer refuses frames from then on.

#include <cstdint>
#include <cstdio>

#include "media/audio/connection/audio_connection.h"

struct audioframe;

struct wq_wav_file_writer {
    FILE *f;                 // NULL: accepts nothing
    audio_input ai;
    uint8_t header_written;
    uint8_t format_changed;  // a format notice differed from the stored format
    uint32_t sample_rate;
    uint32_t channels;
    uint32_t sample_type;
    uint32_t data_bytes;
};

constexpr uint32_t WAV_HEADER_BYTES = 44;

// Opens path for writing ("wb", created with mode 0600). A NULL path or a
// failed open gives a writer without a file.
wq_wav_file_writer *wq_wav_file_writer_create(const char *path);
// Flushes and closes the file and frees the writer; NULL is ignored. The
// input end must be disconnected.
void wq_wav_file_writer_destroy(wq_wav_file_writer *writer);
// Appends the frame; false without a file, for byte frames, when the file
// would pass 4 GB, or when writing fails.
bool wq_wav_file_writer_write(wq_wav_file_writer *writer, audioframe *frame);
audio_input *wq_wav_file_writer_get_input(wq_wav_file_writer *writer);

// Process-wide registry of writers keyed by (key, name, sample type, rate)
// for debug taps and recordings. name must be a plain file name (no path
// separators, no "..", not starting with '.'); the file is created in the
// media data folder, as name itself (name_is_path) or as
// "<name>_<type>_<rate>_<n>_<key>.wav". Other names are refused with a
// warning. A NULL frame or name does nothing. Any thread; the list has one
// lock and the frame is written outside it. False when nothing was written.
bool wq_wav_file_write(const void *key, const char *name, audioframe *frame, bool name_is_path);
// Closes every registry writer (their files stay valid) and empties the
// registry; it also runs at process exit. Call only when no other thread is
// inside wq_wav_file_write.
void wq_wav_file_close_all();
// True for a plain file name that may be created in the media data folder.
bool wav_file_name_is_plain(const char *name);
