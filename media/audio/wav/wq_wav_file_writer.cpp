/*
 * Writes audio frames as a canonical WAV file whose header sizes are correct after every write.
 * The header is emitted on the first frame, with that frame's rate, channel count and sample type.
 * After each sample write, both RIFF sizes are rewritten in place and the file is flushed. Later
 * frames are converted to the first frame's sample type. The writer also serves as an audio input
 * end whose add_frame hook feeds wq_wav_file_writer_write. An I/O failure closes the file, after
 * which every write returns false.
 */
#include "media/audio/wav/wq_wav_file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint32_t kSizeOffset = 4;
constexpr uint32_t kDataSizeOffset = 40;
// Largest data size whose RIFF size (data + 36) still fits in 32 bits.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Leaves f NULL, which every later write checks first, so a broken file is never appended to.
void fail(wq_wav_file_writer *w, const char *what)
{
    wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "wav writer: %s failed, file closed\n", what);
    std::fclose(w->f);
    w->f = nullptr;
}

bool write_header(wq_wav_file_writer *w)
{
    const bool is_float = audio_sample_is_float_type(w->sample_type);
    const uint16_t bytes = is_float ? 4 : 2;
    uint8_t h[WAV_HEADER_BYTES];
    std::memcpy(h, "RIFF", 4);
    // RIFF size 36 and data size 0 describe an empty file; both are patched after each write.
    put32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, is_float ? kFormatFloat : kFormatPcm);
    put16(h + 22, static_cast<uint16_t>(w->channels));
    put32(h + 24, w->sample_rate);
    // Byte rate and block align; e.g. 48000 Hz stereo 16-bit gives 192000 bytes per second and 4
    // bytes per sample frame.
    put32(h + 28, w->sample_rate * w->channels * bytes);
    put16(h + 32, static_cast<uint16_t>(w->channels * bytes));
    put16(h + 34, static_cast<uint16_t>(bytes * 8));
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 0);
    return std::fwrite(h, 1, WAV_HEADER_BYTES, w->f) == WAV_HEADER_BYTES;
}

bool write_size_at(FILE *f, long offset, uint32_t value)
{
    uint8_t b[4];
    put32(b, value);
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(b, 1, 4, f) == 4;
}

// Always reports 20 ms of room, whatever the file's state.
float space_left(void *) { return 20.0f; }

bool add_frame(void *owner, audioframe *frame)
{
    return wq_wav_file_writer_write(static_cast<wq_wav_file_writer *>(owner), frame);
}

void notify(void *owner, uint32_t code, uint32_t, uint32_t rate, uint32_t channels, uint32_t, uint32_t, uint32_t,
            uint32_t)
{
    auto *w = static_cast<wq_wav_file_writer *>(owner);
    if (code != AUDIO_NOTIFY_FORMAT)
        return;
    // Only records the change; a header already written is not rewritten.
    if (rate != w->sample_rate || channels != w->channels)
        w->format_changed = 1;
    w->sample_rate = rate;
    w->channels = channels;
}
} // namespace

wq_wav_file_writer *wq_wav_file_writer_create(const char *path)
{
    auto *w = static_cast<wq_wav_file_writer *>(wq_calloc(sizeof(wq_wav_file_writer), "wq wav file writer"));
    wq_media_assert(w != nullptr, "ww!=0");
    audio_input_init(&w->ai);
    w->ai.owner = w;
    w->ai.get_space_left_ms = space_left;
    w->ai.add_frame = add_frame;
    w->ai.notify = notify;
    if (path != nullptr) {
        // Recordings may hold call audio: readable by the user only.
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            w->f = ::fdopen(fd, "wb");
            // If fdopen fails the descriptor is still owned here and is closed. Either way f stays
            // NULL and the writer is returned unable to write.
            if (w->f == nullptr)
                ::close(fd);
        }
    }
    return w;
}

void wq_wav_file_writer_destroy(wq_wav_file_writer *w)
{
    if (w == nullptr)
        return;
    if (w->f != nullptr) {
        std::fflush(w->f);
        std::fclose(w->f);
    }
    audio_input_destroy(&w->ai);
    wq_free(w);
}

audio_input *wq_wav_file_writer_get_input(wq_wav_file_writer *w)
{
    return &w->ai;
}

bool wq_wav_file_writer_write(wq_wav_file_writer *w, audioframe *frame)
{
    // AS_BYTES frames hold no samples to convert and are refused.
    if (w->f == nullptr || frame == nullptr || frame->sample_type == AS_BYTES)
        return false;
    audioframe_validate(frame, "wav write");
    if (!w->header_written) {
        // The first accepted frame fixes the format for the whole file.
        w->sample_rate = frame->metadata.sample_rate;
        w->channels = audio_sample_num_channels(frame->sample_type);
        w->sample_type = frame->sample_type;
        if (!write_header(w)) {
            fail(w, "header write");
            return false;
        }
        w->header_written = 1;
    }
    audioframe *converted = audioframe_convert(frame, w->sample_type);
    if (converted == nullptr)
        return false;
    const uint64_t num_bytes = static_cast<uint64_t>(converted->num_samples) *
                               audio_sample_bytes_per_sample(converted->sample_type);
    bool ok = false;
    // A frame that would pass the 32-bit limit is dropped with a log line, but the file stays open
    // and its header stays correct.
    if (w->data_bytes + num_bytes > kMaxDataBytes) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "wav writer: file full at %u bytes\n",
                     w->data_bytes);
    } else if (std::fwrite(converted->samples, 1, num_bytes, w->f) != num_bytes) {
        fail(w, "sample write");
    } else {
        w->data_bytes += static_cast<uint32_t>(num_bytes);
        // RIFF size (data + 36) goes at offset 4 and the data size at offset 40. The position then
        // returns to the end of the data for the next append, and the flush puts the updated
        // header on disk.
        if (!write_size_at(w->f, kSizeOffset, w->data_bytes + 36) ||
            !write_size_at(w->f, kDataSizeOffset, w->data_bytes) ||
            std::fseek(w->f, static_cast<long>(WAV_HEADER_BYTES + w->data_bytes), SEEK_SET) != 0 ||
            std::fflush(w->f) != 0)
            fail(w, "size update");
        else
            ok = true;
    }
    audioframe_destroy(converted);
    return ok;
}
