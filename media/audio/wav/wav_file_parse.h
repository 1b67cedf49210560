#pragma once

// RIFF/WAVE parsing of a file held in memory. The layout after the 12-byte
// RIFF header is a sequence of chunks in any order:
//
//   offset  size  content
//   0       4     chunk id ("fmt ", "LIST", "data", ...)
//   4       4     body length, little-endian
//   8       n     body, followed by one pad byte when n is odd
//
// "fmt " bodies of 16..30 bytes are read, "LIST" chunks are skipped, a
// "data" chunk is required; other ids are reported and skipped. Only 16-bit
// PCM with one or two channels is accepted; rates other than 8, 16, 32,
// 44.1 and 48 kHz within 2..96 kHz are accepted with a request to convert
// to 16 kHz. Chunk arithmetic runs in 64 bits, so a hostile length cannot
// wrap past the bounds checks.

#include <cstddef>
#include <cstdint>

// Error codes of wav_header::error.
enum wav_parse_error : uint32_t {
    WAV_OK = 0,
    WAV_ERROR_TOO_SHORT = 1,        // 43 bytes or fewer
    WAV_ERROR_NO_RIFF = 2,
    WAV_ERROR_NO_WAVE = 3,
    WAV_STOP_FMT_SIZE = 6,          // "fmt " body outside 16..30 bytes
    WAV_STOP_BITS = 8,              // bits per sample not 16
    WAV_STOP_EXTENSION = 9,         // extension size other than 0 or 22
    WAV_ERROR_COMPRESSION = 100,    // format tag not 1 (PCM)
    WAV_ERROR_SAMPLE_RATE = 101,
    WAV_ERROR_CHANNELS = 102,
    WAV_ERROR_BITS = 103,
    WAV_ERROR_NO_DATA = 104,
};

struct wav_header {
    uint16_t format_tag;
    uint16_t channels;
    uint16_t bits_per_sample;
    uint32_t sample_rate;
    uint32_t convert_rate;   // 16000 for unusual rates, else 0
    uint32_t data_length;    // bytes of the data chunk
    uint8_t valid;
    uint32_t error;          // wav_parse_error
    const uint8_t *data;     // into the parsed buffer
};

// Parses buffer into header (cleared first); header.valid says whether the
// file can be played, header.error why not. Never reads outside the buffer.
void wav_file_parse(const uint8_t *buffer, size_t length, wav_header &header);
// The chunk handler of the walk: 0 to go on, else a stop code.
uint32_t wav_reader(wav_header &header, const uint8_t *body, uint32_t id, uint32_t length);
