/*
 * Walks a RIFF/WAVE image chunk by chunk, handing each chunk whose header and body lie inside the
 * buffer to wav_reader. That handler fills the header's format fields and data pointer, or returns
 * a stop code. After the walk, wav_file_parse checks the collected fields in a fixed order and
 * records the first failure in header.error, or else marks the header valid. The header is zeroed
 * first, so a file without a "fmt " chunk keeps format tag 0 and fails as a compression error.
 */
#include "media/audio/wav/wav_file_parse.h"

#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_media_log/wq_media_log.h"

namespace {
// Smallest canonical file: a 12-byte RIFF header, a 24-byte fmt chunk with a 16-byte body and an
// 8-byte data chunk header.
constexpr size_t kMinimumFileBytes = 44;
constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;

// Packs four characters little-endian, the same way le32 reads a chunk id from the file, so ids
// compare as integers.
constexpr uint32_t fourcc(const char (&id)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(id[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(id[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(id[3])) << 24;
}

constexpr uint32_t kFmt = fourcc("fmt ");
constexpr uint32_t kList = fourcc("LIST");
constexpr uint32_t kData = fourcc("data");

uint16_t le16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

bool usual_rate(uint32_t rate)
{
    return rate == 8000 || rate == 16000 || rate == 32000 || rate == 44100 || rate == 48000;
}

// Byte of a chunk id at the given bit shift, for the log line; non-printable bytes become '?'.
char printable(uint32_t id, int shift)
{
    const char c = static_cast<char>((id >> shift) & 0xff);
    return c >= 0x20 && c < 0x7f ? c : '?';
}
} // namespace

uint32_t wav_reader(wav_header &header, const uint8_t *body, uint32_t id, uint32_t length)
{
    if (id == kFmt) {
        // The 16-byte floor covers every fixed field read below; the extension size at offset 16
        // is read only when the body reaches 18 bytes.
        if (length < 16 || length > 30)
            return WAV_STOP_FMT_SIZE;
        header.format_tag = le16(body);
        header.channels = le16(body + 2);
        header.sample_rate = le32(body + 4);
        header.bits_per_sample = le16(body + 14);
        // Checked here to end the walk early; wav_file_parse checks bits again because a file with
        // no "fmt " chunk never reaches this line.
        if (header.bits_per_sample != 16)
            return WAV_STOP_BITS;
        if (length >= 18) {
            const uint16_t extension = le16(body + 16);
            // 22 is the extension size of the extensible format; any other non-zero size stops the
            // walk.
            if (extension != 0 && extension != 22)
                return WAV_STOP_EXTENSION;
        }
        return 0;
    }
    if (id == kList)
        return 0;
    if (id == kData) {
        // A later data chunk replaces an earlier one. The pointer aims into the caller's buffer,
        // which must outlive the header.
        header.data = body;
        header.data_length = length;
        return 0;
    }
    const char name[5] = {printable(id, 0), printable(id, 8), printable(id, 16), printable(id, 24), 0};
    // Unknown chunks are logged and skipped, not refused.
    std::printf("wav_reader: unsupported WAV chunk %s [0x%x] length %d\n", name, id, static_cast<int>(length));
    return 0;
}

void wav_file_parse(const uint8_t *buffer, size_t length, wav_header &header)
{
    std::memset(&header, 0, sizeof header);
    wq_debugout("wav header", static_cast<uint32_t>(length));
    if (length < kMinimumFileBytes) {
        header.error = WAV_ERROR_TOO_SHORT;
        return;
    }
    if (std::memcmp(buffer, "RIFF", 4) != 0) {
        header.error = WAV_ERROR_NO_RIFF;
        return;
    }
    if (std::memcmp(buffer + 8, "WAVE", 4) != 0) {
        header.error = WAV_ERROR_NO_WAVE;
        return;
    }

    uint32_t stop = 0;
    uint64_t offset = kRiffHeaderBytes;
    // Fewer trailing bytes than a chunk header ends the walk quietly.
    while (offset + kChunkHeaderBytes <= length) {
        const uint32_t id = le32(buffer + offset);
        const uint32_t chunk_length = le32(buffer + offset + 4);
        // E.g. a chunk at offset 12 with length 5 has its body end at 25, and its pad byte puts
        // the next header at 26.
        const uint64_t body_end = offset + kChunkHeaderBytes + chunk_length;
        if (body_end > length) {
            std::printf("wav_file_parse: Bad WAV chunk length %d (%d)\n", static_cast<int>(chunk_length),
                        static_cast<int>(length));
            // A truncated chunk ends the walk without a stop code, and what was read before it is
            // still judged below. A data chunk that runs past the end is refused as no data, while
            // a short chunk after a whole data chunk leaves the file accepted.
            break;
        }
        stop = wav_reader(header, buffer + offset + kChunkHeaderBytes, id, chunk_length);
        if (stop != 0)
            break;
        // Odd-sized bodies are followed by a pad byte that belongs to no chunk.
        offset = body_end + (chunk_length & 1u);
    }

    if (header.format_tag != 1) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "wav_file_parse: Bad WAV file compression type %d\n",
                     header.format_tag);
        header.error = WAV_ERROR_COMPRESSION;
    } else if (!usual_rate(header.sample_rate) && (header.sample_rate < 2000 || header.sample_rate > 96000)) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "wav_file_parse: unsupported sample_rate %d\n",
                     static_cast<int>(header.sample_rate));
        header.error = WAV_ERROR_SAMPLE_RATE;
    } else if (header.channels != 1 && header.channels != 2) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING,
                     "wav_file_parse: unsupported number of channels %d\n", header.channels);
        header.error = WAV_ERROR_CHANNELS;
    } else if (header.bits_per_sample != 16) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "wav_file_parse: unsupported bits per sample %d\n",
                     header.bits_per_sample);
        header.error = WAV_ERROR_BITS;
    } else if (header.data == nullptr) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "wav_file_parse: Bad WAV did not find DATA chunk\n");
        header.error = WAV_ERROR_NO_DATA;
    } else if (stop != 0) {
        // A malformed chunk after everything needed was read still refuses the file.
        header.error = stop;
    } else {
        // Usual rates keep the 0 left by the memset, meaning no conversion.
        if (!usual_rate(header.sample_rate))
            header.convert_rate = 16000;
        header.valid = 1;
        header.error = WAV_OK;
    }
}
