#pragma once

// A loopback capture backend: the mixed output of the computer's default
// sound output, as packets of interleaved 32-bit float samples, polled by
// one reader thread. A stream is opened, polled and closed by that thread
// alone.

#include <cstdint>

// The packet holds silence (its samples are not to be read).
constexpr uint32_t LOOPBACK_PACKET_SILENT = 0x2;

struct loopback_capture_format {
    uint32_t sample_rate;   // the output's mix rate
    uint32_t channels;      // 1 or 2
    uint32_t buffer_frames; // the stream's buffer (what may queue between polls)
};

struct loopback_capture_ops {
    // Opens the default output's monitor and fills format; NULL on failure.
    void *(*open)(void *user, loopback_capture_format *format);
    // Frames of the next packet ready now (0: none yet); -1 when the stream
    // failed.
    int (*next_packet_size)(void *stream);
    // Takes the next packet: up to max_frames frames into data and its flags
    // (LOOPBACK_PACKET_*). Returns the packet's frames (a longer packet is
    // cut to max_frames) or -1 when the stream failed.
    int (*read_packet)(void *stream, float *data, int max_frames, uint32_t *flags);
    void (*close)(void *stream);
    void *user;
};
