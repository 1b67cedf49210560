/*
 * Builds little-endian RIFF/WAVE byte images in memory and moves them to and from disk. put is the
 * one encoder. chunk uses it to prefix a four-character id and a 32-bit body length. fmt and
 * pcm_data build their bodies with put and wrap them with chunk. riff joins finished chunks behind
 * a WAVE tag under a RIFF header. le32 and le16 read back fields written by put.
 */
#pragma once

// Builders of small RIFF/WAVE images for the WAV tests.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wav_test {

inline void put(std::vector<uint8_t> &out, uint32_t v, int bytes)
{
    // Appends the low `bytes` bytes of v, least significant first; e.g. v=0x1234 with bytes=2
    // appends 0x34 then 0x12.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> chunk(const char *id, const std::vector<uint8_t> &body, bool pad = true)
{
    // Copies exactly four characters from id, so the id must hold at least four; the stated size
    // is the unpadded body length.
    std::vector<uint8_t> out(id, id + 4);
    put(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    // An odd-length body gets one zero pad byte that the size field does not count; pad=false
    // leaves it odd.
    if (pad && body.size() % 2 != 0)
        out.push_back(0);
    return out;
}

inline std::vector<uint8_t> fmt(uint32_t rate, uint16_t channels = 1, uint16_t bits = 16, uint16_t tag = 1,
                                int extension = -1)
{
    std::vector<uint8_t> b;
    put(b, tag, 2);
    put(b, channels, 2);
    put(b, rate, 4);
    // Byte rate and block align follow from the other fields: 48000 Hz, 2 channels, 16 bits gives
    // 192000 and 4.
    put(b, rate * channels * bits / 8, 4);
    put(b, channels * bits / 8, 2);
    put(b, bits, 2);
    // A non-negative extension adds a 16-bit field, so the body is 18 bytes instead of 16; the
    // default -1 omits it.
    if (extension >= 0)
        put(b, static_cast<uint32_t>(extension), 2);
    return chunk("fmt ", b);
}

inline std::vector<uint8_t> pcm_data(size_t samples, int16_t value = 1000)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i < samples; ++i)
        put(b, static_cast<uint16_t>(value), 2);
    return chunk("data", b);
}

inline std::vector<uint8_t> riff(std::initializer_list<std::vector<uint8_t>> chunks)
{
    std::vector<uint8_t> body = {'W', 'A', 'V', 'E'};
    for (const auto &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size covers the WAVE tag and every chunk, which is the image length minus 8.
    put(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    // A short write is remembered but fclose still runs, and either failure makes the result
    // false.
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    int c;
    // A file that cannot be opened and an empty file both give an empty vector.
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    // The top byte is cast before the 24-bit shift so the result is built unsigned; at+3 must be
    // in range.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

inline uint16_t le16(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

} // namespace wav_test
