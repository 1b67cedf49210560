/*
 * Implements wq_resampler as a relay node. Its input end's callbacks, installed at creation,
 * receive frames and queries from the producer, and each one is passed on to whatever consumer the
 * output end is connected to. Frames are converted to the node's output rate by an owned
 * audioframe_resampler before they are handed on. Queries, notices and forwarded values go through
 * unchanged, except format notices, which stop here. The output end's lock guards the connection
 * and the rate fields, and add_frame takes it twice so that resampling runs unlocked in between.
 */
#include "media/audio/resampler/wq_resampler.h"

#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {
// Scope guard on the output end's lock; every callback that reads the connection or the rates
// holds one.
class Locked {
public:
    explicit Locked(wq_resampler *r) : m_lock(r->ao.lock) { platform_mutex_lock(m_lock, nullptr); }
    ~Locked() { platform_mutex_unlock(m_lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    PlatformMutex *m_lock;
};

// Recovers the node from a callback's owner pointer and checks the marker that creation sets and
// destroy clears.
wq_resampler *node_of(void *owner)
{
    auto *r = static_cast<wq_resampler *>(owner);
    wq_media_marker_check(&r->marker, "wq_resampler");
    return r;
}

// Reports the consumer's space scaled by input_rate / output_rate: 60 ms of consumer space with
// 16000 Hz in and 48000 Hz out gives 20.
float space_left_ms(void *owner)
{
    wq_resampler *r = node_of(owner);
    Locked held(r);
    if (r->ao.connected_to == nullptr)
        return 0.0f;
    wq_media_assert(r->ao.get_space_left_ms != nullptr, "r->ao.get_space_left_ms!=0");
    const float space = r->ao.get_space_left_ms(r->ao.consumer);
    if (r->passthrough)
        return space;
    // Falls back to 48000 so the division never sees zero.
    const uint32_t out = r->output_rate != 0 ? r->output_rate : 48000u;
    return space * static_cast<float>(r->input_rate) / static_cast<float>(out);
}

// Rates are read under the lock, the conversion runs without it, and the lock is taken again to
// hand the result on. The connection can vanish in between, so it is checked a second time.
bool add_frame(void *owner, audioframe *frame)
{
    wq_debugout("resampler add frame");
    wq_media_assert(frame != nullptr, "frame!=0");
    wq_resampler *r = node_of(owner);
    uint32_t out_rate;
    {
        Locked held(r);
        if (r->ao.connected_to == nullptr)
            return false;
        wq_media_assert(frame->metadata.sample_rate != 0, "frame->metadata.sample_rate!=0");
        r->input_rate = frame->metadata.sample_rate;
        // Passthrough matches the output rate to each frame, so the resampler takes its equal-rate
        // path and returns a reference.
        if (r->passthrough)
            r->output_rate = r->input_rate;
        out_rate = r->output_rate;
        wq_debugout("resample", r->input_rate, out_rate);
    }
    if (out_rate == 0)
        return false;
    // The resampler record belongs to the producer's thread: no lock needed.
    audioframe *converted = audioframe_resampler_resample(r->resampler, frame, out_rate);
    if (converted == nullptr) {
        // Counts the lost frame at the output rate: 441 samples at 44100 Hz bound for 48000 Hz
        // counts as 480.
        r->dropped_samples += static_cast<uint32_t>(static_cast<uint64_t>(frame->num_samples) * out_rate /
                                                    frame->metadata.sample_rate);
        return false;
    }
    bool accepted = false;
    {
        Locked held(r);
        if (r->ao.connected_to != nullptr && r->ao.add_frame != nullptr)
            accepted = r->ao.add_frame(r->ao.consumer, converted);
        // A refusal counts the converted sample count.
        if (!accepted)
            r->dropped_samples += static_cast<uint32_t>(converted->num_samples);
    }
    // Releases this node's frame whether or not the consumer accepted it.
    audioframe_destroy(converted);
    return accepted;
}

void notify(void *owner, uint32_t code, uint32_t zero, uint32_t v1, uint32_t v2, uint32_t w0, uint32_t w1,
            uint32_t w2, uint32_t w3)
{
    wq_resampler *r = node_of(owner);
    // The producer's format is ours to convert, not the consumer's concern.
    if (code == AUDIO_NOTIFY_FORMAT)
        return;
    Locked held(r);
    if (r->ao.connected_to != nullptr && r->ao.notify != nullptr)
        r->ao.notify(r->ao.consumer, code, zero, v1, v2, w0, w1, w2, w3);
}

void format_query(void *owner, audio_format_descriptor *descriptor)
{
    wq_resampler *r = node_of(owner);
    Locked held(r);
    // With no consumer, the descriptor is zeroed.
    if (r->ao.connected_to != nullptr && r->ao.format_query != nullptr)
        r->ao.format_query(r->ao.consumer, descriptor);
    else
        std::memset(descriptor, 0, sizeof *descriptor);
}

int32_t forward(void *owner, int32_t value)
{
    wq_resampler *r = node_of(owner);
    Locked held(r);
    if (r->ao.connected_to != nullptr && r->ao.forward != nullptr)
        return r->ao.forward(r->ao.consumer, value);
    return 0;
}

void further(void *) {}
} // namespace

wq_resampler *wq_resampler_create(media_environment *environment, uint32_t out_rate, const char *name)
{
    wq_debugout("resampler create", out_rate);
    auto *r = static_cast<wq_resampler *>(wq_calloc(sizeof(wq_resampler), "wq_resampler"));
    r->environment = environment;
    r->context = audioframe_context_default();
    wq_media_marker_set(&r->marker);
    r->name = name;
    audio_input_init(&r->ai);
    r->ai.owner = r;
    r->ai.get_space_left_ms = space_left_ms;
    r->ai.add_frame = add_frame;
    r->ai.forward = forward;
    r->ai.notify = notify;
    r->ai.format_query = format_query;
    r->ai.further = further;
    audio_output_init(&r->ao);
    r->ao.producer = r;
    // An output rate of 0 selects passthrough. input_rate starts at 8000, so space_left_ms scales
    // by a nonzero rate before the first frame arrives.
    r->passthrough = out_rate == 0 ? 1 : 0;
    r->input_rate = 8000;
    r->output_rate = out_rate;
    r->resampler = audioframe_resampler_create(environment);
    wq_debugout("resampler connected to", out_rate);
    return r;
}

// Teardown goes in order: both ends, then the resampler record, then the marker, then the memory.
void wq_resampler_destroy(wq_resampler *r)
{
    if (r == nullptr)
        return;
    wq_media_marker_check(&r->marker, "wq_resampler");
    audio_input_destroy(&r->ai);
    audio_output_destroy(&r->ao);
    audioframe_resampler_free(r->resampler);
    wq_media_marker_destroy(&r->marker, "wq_resampler");
    wq_free(r);
}

audio_input *wq_resampler_get_input(wq_resampler *r)
{
    wq_media_assert(r != nullptr, "r!=0");
    wq_debugout("resampler input");
    return &r->ai;
}

audio_output *wq_resampler_get_output(wq_resampler *r)
{
    wq_media_assert(r != nullptr, "r!=0");
    return &r->ao;
}

uint32_t wq_resampler_get_input_rate(wq_resampler *r)
{
    if (r == nullptr)
        return 0;
    Locked held(r);
    return r->input_rate;
}

// Rate and passthrough change together under the lock, so add_frame never sees one updated without
// the other.
void wq_resampler_set_output_rate(wq_resampler *r, uint32_t rate)
{
    Locked held(r);
    r->output_rate = rate;
    r->passthrough = rate == 0 ? 1 : 0;
}

uint32_t wq_resampler_get_dropped_samples(wq_resampler *r)
{
    Locked held(r);
    return r->dropped_samples;
}
