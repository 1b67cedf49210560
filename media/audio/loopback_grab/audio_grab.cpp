/*
 * Runs a capture thread that opens a loopback backend through a copied ops table, checks its mix
 * format, then polls it and turns each packet into 16-bit mono, pushing 10 ms frames to the
 * record's audio_output. Create takes the record from a block allocator, builds it in place and
 * starts the thread last. Free sets stop, joins the thread, destroys the output and returns the
 * block. Only the thread touches pending, pending_count and poll_ms, while stop, finished,
 * sample_rate and the counters are atomics read from other threads.
 */
#include "media/audio/loopback_grab/audio_grab.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_sample_type.h"
#include "media/audio/kernels/audio_util.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "platform/loopback_capture/pulse/loopback_pulse.h"
#include "platform/threads/platform_thread.h"

namespace {

// The read buffer holds this many frames times the channel count; 96000 frames is half a second at
// 192 kHz.
constexpr int kMaxPacketFrames = 96000; // longer packets are cut

// Called only when pending holds exactly rate/100 samples, which is why the duration is fixed at
// 10 ms.
void DeliverFrame(audio_grab_windows *g, uint32_t rate)
{
    audioframe *frame = audioframe_create_from_s16(audioframe_context_default(), g->pending, g->pending_count, 1);
    // Reset before the null check, so a failed allocation drops this 10 ms instead of letting
    // later samples run past the end of pending.
    g->pending_count = 0;
    if (!frame)
        return;
    frame->metadata.sample_rate = rate;
    frame->metadata.duration_ms = 10.0f;
    frame->metadata.energy = audio_energy(frame->samples, AS_S16, frame->num_samples);
    frame->metadata.flags |= AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET;
    // frames_delivered counts only frames the output accepted.
    if (audio_output_push_frame(&g->output, frame))
        g->frames_delivered++;
    audioframe_destroy(frame);
}

// One packet as 16-bit mono, cut into 10 ms frames.
void TakePacket(audio_grab_windows *g, const float *data, int frames, uint32_t channels, uint32_t flags, uint32_t rate)
{
    // Run accepts only rates that are multiples of 100 and at most AUDIO_GRAB_MAX_RATE, so
    // per_frame is whole and fits pending: 48000 gives 480, 192000 gives 1920, the full array.
    const int per_frame = static_cast<int>(rate / 100);
    for (int i = 0; i < frames; ++i) {
        float value = 0.0f;
        // A packet flagged silent becomes zeros whatever its data holds.
        if (!(flags & LOOPBACK_PACKET_SILENT))
            value = channels == 2 ? (data[2 * i] + data[2 * i + 1]) * 0.5f : data[i];
        // Scales by 32768, so a value of 0.5 becomes 16384.
        audio_float_to_s16_gain(&value, &g->pending[g->pending_count], 1, 32768.0f);
        // A partial frame waits in pending for the next packet: 1000 frames at 48000 Hz deliver
        // two frames and leave 40 samples.
        if (++g->pending_count == per_frame)
            DeliverFrame(g, rate);
    }
    // Under the output's lock, only while a consumer is connected.
    audio_output_send_format(&g->output, rate, 1);
}

void Run(audio_grab_windows *g)
{
    // Zeroed so an open that fills nothing fails the format check below.
    loopback_capture_format format = {0, 0, 0};
    // A backend without open is treated like one that failed to open.
    void *stream = g->ops.open ? g->ops.open(g->ops.user, &format) : nullptr;
    if (!stream) {
        g->finished = true;
        return;
    }
    // Rates like 22050 fail the multiple-of-100 test because 10 ms would not be a whole number of
    // samples, and more than two channels fail because TakePacket only downmixes one or two.
    if (format.sample_rate == 0 || format.sample_rate > AUDIO_GRAB_MAX_RATE || format.sample_rate % 100 != 0 ||
        format.channels < 1 || format.channels > 2) {
        std::printf("audio_grab_windows: unusable mix format (rate %u, %u channels)\n", format.sample_rate,
                    format.channels);
        g->ops.close(stream);
        g->finished = true;
        return;
    }
    // Published only after the format passed the checks.
    g->sample_rate = format.sample_rate;
    // The bytes-per-second figure assumes 4-byte float samples, e.g. 48000 × 2 × 4 = 384000.
    std::printf("audio_grab_windows: FMT %x chan %d Is PCM %d sample_rate=%d bytes/s=%d bits/samp=%d\n", 3,
                static_cast<int>(format.channels), 0, static_cast<int>(format.sample_rate),
                static_cast<int>(format.sample_rate * format.channels * 4), 32);
    // Half the buffer, at most the longest poll interval.
    const uint64_t half_ms = static_cast<uint64_t>(format.buffer_frames) * 1000 / format.sample_rate / 2;
    // Worked values at 48000 Hz: a 4800-frame buffer gives 50 ms, capped to 10; a 480-frame buffer
    // gives 5; a 50-frame buffer gives 0, raised to 1 so the loop never spins without sleeping.
    g->poll_ms = half_ms == 0 ? 1 : half_ms > AUDIO_GRAB_MAX_POLL_MS ? AUDIO_GRAB_MAX_POLL_MS
                                                                     : static_cast<uint32_t>(half_ms);

    // Allocated once for the largest packet allowed, so reads never reallocate.
    std::vector<float> data(static_cast<size_t>(kMaxPacketFrames) * format.channels);
    while (!g->stop) {
        wq_debugout("grab poll", g->poll_ms);
        platform_thread_sleep_ms(g->poll_ms);
        int size = g->ops.next_packet_size(stream);
        // Drains every waiting packet before the next sleep; a positive size means a packet is
        // waiting, zero means none and a negative size means the backend failed.
        while (size > 0 && !g->stop) {
            uint32_t flags = 0;
            const int frames = g->ops.read_packet(stream, data.data(), kMaxPacketFrames, &flags);
            // A negative frame count is handled like a failed size query, ending the outer loop.
            if (frames < 0) {
                size = -1;
                break;
            }
            wq_debugout("grab packet", static_cast<uint32_t>(frames), flags);
            g->packets++;
            TakePacket(g, data.data(), frames, format.channels, flags, format.sample_rate);
            size = g->ops.next_packet_size(stream);
        }
        if (size < 0)
            break;
    }
    // Reached both on stop and on backend failure; finished is set only after the stream is
    // closed.
    g->ops.close(stream);
    g->finished = true;
}

} // namespace

audio_grab_windows *audio_grab_windows_create_with(media_block_allocator *allocator, const loopback_capture_ops *ops)
{
    if (!allocator || !ops)
        return nullptr;
    void *block = media_block_alloc(allocator, sizeof(audio_grab_windows));
    if (!block)
        return nullptr;
    std::memset(block, 0, sizeof(audio_grab_windows));
    // Built in place in allocator memory, so free must run the destructor by hand before returning
    // the block.
    audio_grab_windows *g = new (block) audio_grab_windows();
    g->allocator = allocator;
    audio_output_init(&g->output);
    g->output.producer = g;
    g->ops = *ops;
    // Started only after ops and the output are ready, because Run reads them straight away.
    g->thread = platform_thread_start_joinable([g] { Run(g); });
    // Without a thread the record is still returned, marked finished, and free skips the join
    // because thread is null.
    if (!g->thread)
        g->finished = true;
    return g;
}

audio_grab_windows *audio_grab_windows_create(media_block_allocator *allocator)
{
    return audio_grab_windows_create_with(allocator, loopback_capture_pulse_ops());
}

audio_output *audio_grab_windows_get_output(audio_grab_windows *g) { return g ? &g->output : nullptr; }

void audio_grab_windows_free(audio_grab_windows *g)
{
    if (!g)
        return;
    // The join comes before the output is destroyed because the thread pushes frames into it.
    g->stop = true;
    if (g->thread)
        platform_thread_join(g->thread);
    audio_output_destroy(&g->output);
    // Saved first because the record's fields are gone once the destructor has run.
    media_block_allocator *allocator = g->allocator;
    g->~audio_grab_windows();
    media_block_free(allocator, g);
}
