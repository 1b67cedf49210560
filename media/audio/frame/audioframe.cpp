/*
 * Builds, shares and combines reference-counted audio frames, each cut from one block of its
 * context's block allocator: the header comes first, the samples start at the next 16-byte
 * boundary, and a 16-bit trailer word follows them. Every creator goes through new_frame_block,
 * which sets the live marker, a count of one and the trailer, and adds to the context's live-frame
 * counter; audioframe_destroy undoes this when the last reference is dropped. A subframe shows its
 * parent's samples and holds a reference on the parent, so the parent outlives it. Add, subtract,
 * join and convert return either a new frame or an extra reference to an input, or NULL when
 * memory runs out; only accumulate writes into an existing frame. audioframe_validate checks the
 * marker, count and trailer at most entry points, to catch a frame that was overwritten or already
 * destroyed.
 */
#include "media/audio/frame/audioframe.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/frame/audioframe_internal.h"
#include "media/audio/kernels/audio_util.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {
// Samples start on a 16-byte boundary after the header.
constexpr size_t kHeaderBytes = (sizeof(audioframe) + 15u) & ~static_cast<size_t>(15u);
// The trailer word sits straight after the sample bytes, so its address depends on the sample size
// and may be odd.
constexpr size_t kTrailerBytes = sizeof(uint16_t);

// Process-wide and shared by all contexts; fetch_add hands out 0 first and wraps as an unsigned
// value.
std::atomic<uint32_t> g_audio_source_id{0};

// A value other than AUDIOFRAME_TRAILER_VALUE means bytes were written past the end of the sample
// area.
uint16_t read_trailer(const audioframe *frame)
{
    uint16_t value;
    std::memcpy(&value, frame->trailer, sizeof value); // may sit at an odd address (AS_BYTES)
    return value;
}

// Written once at creation; destruction leaves it as is and relies on the marker instead.
void write_trailer(audioframe *frame)
{
    const uint16_t value = AUDIOFRAME_TRAILER_VALUE;
    std::memcpy(frame->trailer, &value, sizeof value);
}

// num_samples counts samples per channel, and the per-sample size covers all channels. The count
// is cast to size_t, so callers must pass a non-negative value (audioframe_create asserts this).
size_t frame_bytes(uint32_t type, int32_t num_samples)
{
    return static_cast<size_t>(num_samples) * audio_sample_bytes_per_sample(type);
}

void count_live(audioframe_context *context)
{
    // fetch_add returns the earlier value, so the +1 includes this frame: with 3 live, live
    // becomes 4, and the maximum rises to 4 if it was lower.
    const int32_t live = context->live_frames.fetch_add(1) + 1;
    // A plain compare and store: the maximum is a statistic, not an invariant.
    if (live > context->max_live_frames.load(std::memory_order_relaxed))
        context->max_live_frames.store(live, std::memory_order_relaxed);
}

// A zeroed header in a block of its own, trailer written; samples not set.
audioframe *new_frame_block(audioframe_context *context, uint32_t type, int32_t capacity, size_t sample_bytes)
{
    // The block holds the rounded header, the samples and the trailer. For example, a 100-byte
    // header rounds to (100 + 15) & ~15 = 112, which keeps the samples 16-byte aligned.
    void *block = media_block_alloc(context->blocks, kHeaderBytes + sample_bytes + kTrailerBytes);
    if (block == nullptr)
        return nullptr;
    // Only the header is zeroed, so metadata starts with flags 0 (energy and duration not set);
    // the sample bytes are left for each creator to fill.
    std::memset(block, 0, kHeaderBytes);
    // Placement new builds the header, including the atomic count, inside the block;
    // audioframe_destroy runs the matching destructor before freeing it.
    audioframe *frame = new (block) audioframe();
    frame->context = context;
    frame->sample_type = type;
    frame->samples = static_cast<uint8_t *>(block) + kHeaderBytes;
    // A subframe passes sample_bytes 0, so its trailer sits right at the end of its header, and
    // its samples pointer is repointed into the parent afterwards.
    frame->trailer = static_cast<uint8_t *>(block) + kHeaderBytes + sample_bytes;
    frame->num_samples = capacity;
    // Capacity and in-use count both start at the requested size; subframes then lower num_samples
    // while max_samples stays 0.
    frame->max_samples = capacity;
    frame->marker = AUDIOFRAME_MARKER_ALIVE;
    // The single starting reference belongs to the caller, who must release it with
    // audioframe_destroy.
    frame->ref_cnt.store(1);
    write_trailer(frame);
    count_live(context);
    return frame;
}

audioframe_context *context_or_default(audioframe_context *context)
{
    // Every creator resolves a NULL context here, so frames always record a real context for later
    // frees and counting.
    return context != nullptr ? context : audioframe_context_default();
}

void energy_and_duration(audioframe *frame)
{
    audioframe_update_metadata(frame, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
}
} // namespace

// --- contexts -------------------------------------------------------------------

audioframe_context *audioframe_context_create(MemoryAllocatorProvider *provider, const char *name)
{
    // The context memory comes zeroed; an allocation failure is a fatal assertion rather than a
    // NULL return. The counters start at zero once placement new builds the atomics.
    void *memory = wq_calloc(sizeof(audioframe_context), name);
    wq_media_assert(memory != nullptr, "afc!=0");
    auto *context = new (memory) audioframe_context();
    // The provider is chosen before the block allocator is created, because that allocator is
    // built on it.
    context->provider = provider != nullptr ? provider : media_environment_get_allocator_provider();
    context->blocks = media_block_allocator_create(context->provider, "audio frames", 32);
    media_environment_register_block_allocator(nullptr, context->blocks);
    return context;
}

audioframe_context *audioframe_context_default()
{
    // Made once; concurrent first callers wait for the one that builds it.
    static audioframe_context *const context = audioframe_context_create(nullptr, "default audioframe context");
    wq_media_assert(context != nullptr, "default_audioframe_context!=0");
    return context;
}

void audioframe_context_periodic(audioframe_context *context)
{
    // Delegates to the block allocator; frames themselves need no periodic work.
    media_block_allocator_periodic(context->blocks);
}

int32_t audioframe_context_live_frames(const audioframe_context *context)
{
    return context->live_frames.load();
}

int32_t audioframe_context_max_live_frames(const audioframe_context *context)
{
    return context->max_live_frames.load();
}

uint32_t audio_source_id_next()
{
    // Returns the value before the increment, so the first caller gets 0.
    return g_audio_source_id.fetch_add(1);
}

// --- creation and lifetime -------------------------------------------------------------

audioframe *audioframe_create(audioframe_context *context, uint32_t sample_type, int32_t num_samples)
{
    wq_media_assert(audio_sample_type_valid(sample_type), "true==audio_sample_type_valid(type)");
    // A negative count would turn into a huge byte size in frame_bytes, so it is rejected here
    // first.
    wq_media_assert(num_samples >= 0, "audioframe create with %d samples", num_samples);
    return new_frame_block(context_or_default(context), sample_type, num_samples,
                           frame_bytes(sample_type, num_samples));
}

audioframe *audioframe_create_silence(audioframe_context *context, uint32_t sample_type, int32_t num_samples,
                                      uint32_t sample_rate)
{
    audioframe *frame = audioframe_create(context, sample_type, num_samples);
    if (frame == nullptr)
        return nullptr;
    // Clears exactly num_samples worth of bytes. Setting sample_rate lets a later duration update
    // succeed; all other metadata stays zero.
    std::memset(frame->samples, 0, frame_bytes(sample_type, num_samples));
    frame->metadata.sample_rate = sample_rate;
    return frame;
}

audioframe *audioframe_create_from_s16(audioframe_context *context, const int16_t *samples, int32_t num_samples,
                                       uint32_t channels)
{
    // The caller's buffer must hold num_samples samples of this type, that is, num_samples times
    // the channel count of 16-bit values.
    const uint32_t type = audio_sample_s16_type_for_channels(channels);
    audioframe *frame = audioframe_create(context, type, num_samples);
    if (frame != nullptr)
        std::memcpy(frame->samples, samples, frame_bytes(type, num_samples));
    return frame;
}

audioframe *audioframe_create_from_float(audioframe_context *context, const float *samples, int32_t num_samples,
                                         uint32_t channels)
{
    const uint32_t type = audio_sample_float_type_for_channels(channels);
    audioframe *frame = audioframe_create(context, type, num_samples);
    if (frame != nullptr)
        std::memcpy(frame->samples, samples, frame_bytes(type, num_samples));
    return frame;
}

audioframe *audioframe_create_from_centre_diff(audioframe_context *context, const int16_t *centre,
                                               const int16_t *diff, int32_t num_samples)
{
    audioframe *frame = audioframe_create(context, AS_S16_STEREO, num_samples);
    if (frame == nullptr)
        return nullptr;
    int16_t *out = static_cast<int16_t *>(frame->samples);
    // Each sum and difference is formed in 32 bits and then halved, so the result always fits in
    // 16 bits. For example, c = 1000 and d = 200 give left 600 and right 400, and c = 32767, d =
    // 32767 give left 32767.
    for (int32_t i = 0; i < num_samples; ++i) {
        const int32_t c = centre[i];
        const int32_t d = diff[i];
        out[2 * i] = static_cast<int16_t>((c + d) >> 1);
        out[2 * i + 1] = static_cast<int16_t>((c - d) >> 1);
    }
    return frame;
}

audioframe *audioframe_reference(audioframe *frame)
{
    if (frame == nullptr)
        return nullptr;
    audioframe_validate(frame, "audioframe reference");
    // A relaxed increment is enough because the caller already holds a reference that keeps the
    // frame alive.
    const int32_t before = frame->ref_cnt.fetch_add(1, std::memory_order_relaxed);
    wq_media_assert(before >= 0, "bad audioframe reference count %d", before);
    return frame;
}

void audioframe_destroy(audioframe *frame)
{
    if (frame == nullptr)
        return;
    audioframe_validate(frame, "audioframe destroy");
    // acq_rel makes the writes of every other holder visible to the thread that drops the last
    // reference and frees the block.
    const int32_t before = frame->ref_cnt.fetch_sub(1, std::memory_order_acq_rel);
    wq_media_assert(before > 0, "bad audioframe packet reference count %d", before);
    if (before != 1)
        return;
    // A subframe owns one reference on its parent; releasing it may free the parent as well.
    if (frame->parent != nullptr) {
        wq_debugout("audioframe destroy parent", frame->parent->num_samples);
        audioframe_destroy(frame->parent);
    }
    audioframe_context *context = frame->context;
    context->live_frames.fetch_sub(1);
    // These values are overwritten so that audioframe_validate on a stale pointer fails the marker
    // check, as long as the block has not been handed out again.
    frame->num_samples = 0xDEAD;
    frame->marker = AUDIOFRAME_MARKER_DEAD;
    frame->~audioframe();
    // The header starts the block, so the frame address is the block address to free.
    media_block_free(context->blocks, frame);
}

// frame itself must not be NULL. The caller's pointer is cleared so that a second call does
// nothing.
void audioframe_destroy_and_null(audioframe **frame)
{
    if (*frame != nullptr) {
        audioframe_destroy(*frame);
        *frame = nullptr;
    }
}

audioframe *audioframe_duplicate(audioframe *frame)
{
    if (frame == nullptr)
        return nullptr;
    audioframe_validate(frame, "audioframe copy");
    // Only num_samples are copied, so a copy of a subframe is a full frame with its own samples
    // and no parent.
    audioframe *copy = audioframe_create(frame->context, frame->sample_type, frame->num_samples);
    if (copy == nullptr)
        return nullptr;
    // Unlike audioframe_copy_metadata, this plain assignment keeps the SHARED_ENCODE flag and key.
    copy->metadata = frame->metadata;
    std::memcpy(copy->samples, frame->samples, frame_bytes(frame->sample_type, frame->num_samples));
    return copy;
}

void audioframe_copy_metadata(const audioframe *from, audioframe *to)
{
    to->metadata = from->metadata;
    // The shared encode key stays in the copied metadata, but with its flag cleared it no longer
    // counts as valid.
    to->metadata.flags &= ~AUDIOFRAME_METADATA_SHARED_ENCODE;
}

audioframe *audioframe_subframe(audioframe *frame, int32_t first, int32_t count)
{
    audioframe_validate(frame, "audioframe subframe start");
    wq_media_assert(first >= 0 && count >= 0 && first + count <= frame->num_samples,
                      "audioframe subframe %d+%d of %d", first, count, frame->num_samples);
    // The subframe is header-only: zero capacity and no sample bytes of its own.
    audioframe *sub = new_frame_block(frame->context, frame->sample_type, 0, 0);
    if (sub == nullptr)
        return nullptr;
    sub->metadata = frame->metadata;
    // This reference keeps the parent's samples alive until the subframe is destroyed.
    sub->parent = audioframe_reference(frame);
    sub->samples = audioframe_sample_pointer(frame, first);
    sub->num_samples = count;
    // The duration is scaled by the fraction of samples shown. For example, 240 of 960 samples
    // from a 20 ms parent give 5 ms; a zero-length parent gives 0.
    sub->metadata.duration_ms = frame->num_samples > 0
                                    ? static_cast<float>(count) * frame->metadata.duration_ms /
                                          static_cast<float>(frame->num_samples)
                                    : 0.0f;
    // Checks the new header; its trailer lives in the subframe's own block.
    audioframe_validate(sub, "audioframe subframe end");
    return sub;
}

void *audioframe_sample_pointer(const audioframe *frame, int32_t index)
{
    // The index counts whole multi-channel samples, so the offset is the index times the
    // all-channel sample size.
    return static_cast<uint8_t *>(frame->samples) +
           static_cast<size_t>(index) * audio_sample_bytes_per_sample(frame->sample_type);
}

// --- arithmetic -------------------------------------------------------------------------

audioframe *audioframe_add(audioframe *a, audioframe *b)
{
    // Validation runs before the NULL checks because it lets NULL through. With both inputs NULL,
    // reference(NULL) yields NULL.
    audioframe_validate(a, "add1");
    audioframe_validate(b, "add2");
    if (a == nullptr)
        return audioframe_reference(b);
    if (b == nullptr)
        return audioframe_reference(a);
    wq_media_assert(a->num_samples == b->num_samples, "frame->num_samples==frame1->num_samples");
    wq_media_assert(a->metadata.sample_rate == b->metadata.sample_rate,
                      "frame->metadata.sample_rate==frame1->metadata.sample_rate");
    wq_media_assert(a->sample_type == b->sample_type, "frame->sample_type==frame1->sample_type");
    // The sum starts as a copy of a (its metadata included), and b's samples are added into it.
    audioframe *sum = audioframe_duplicate(a);
    if (sum == nullptr)
        return nullptr;
    audio_add_samples(sum->samples, b->samples, sum->sample_type, sum->num_samples);
    // The stored energy no longer matches the samples. Clearing the flag makes
    // audioframe_update_metadata recompute it, while duration stays valid.
    sum->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
    return sum;
}

audioframe *audioframe_subtract(audioframe *a, audioframe *b)
{
    audioframe_validate(a, "subtract1");
    audioframe_validate(b, "subtract2");
    if (b == nullptr)
        return audioframe_reference(a);
    // Builds silence shaped like b and recurses to get 0 - b. The silence frame is released
    // afterwards; the result holds its own reference.
    if (a == nullptr) {
        audioframe *silence =
            audioframe_create_silence(b->context, b->sample_type, b->num_samples, b->metadata.sample_rate);
        if (silence == nullptr)
            return nullptr;
        audioframe *negated = audioframe_subtract(silence, b);
        audioframe_destroy(silence);
        return negated;
    }
    // A length mismatch is not fatal here: a is returned unchanged.
    if (a->num_samples != b->num_samples)
        return audioframe_reference(a);
    // Gives either a new reference (same type) or a new frame; both are released once the
    // difference is built.
    audioframe *converted = audioframe_convert(b, a->sample_type);
    if (converted == nullptr)
        return nullptr;
    wq_media_assert(a->metadata.sample_rate == converted->metadata.sample_rate,
                      "frame->metadata.sample_rate==frame1->metadata.sample_rate");
    wq_media_assert(a->sample_type == converted->sample_type, "frame->sample_type==frame1->sample_type");
    audioframe *difference = audioframe_create(a->context, a->sample_type, a->num_samples);
    if (difference != nullptr) {
        audioframe_copy_metadata(a, difference);
        audio_subtract_samples(difference->samples, a->samples, converted->samples, a->sample_type,
                               a->num_samples);
        difference->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
    }
    audioframe_destroy(converted);
    return difference;
}

void audioframe_accumulate(audioframe *frame, audioframe *mix_frame)
{
    if (frame == nullptr || mix_frame == nullptr)
        return;
    wq_debugout("audioframe accum", static_cast<uint32_t>(frame->num_samples),
                static_cast<uint32_t>(mix_frame->num_samples));
    // mix_frame is read through a converted view, and only frame's samples change.
    audioframe *converted = audioframe_convert(mix_frame, frame->sample_type);
    if (converted == nullptr)
        return;
    wq_media_assert(frame->num_samples == converted->num_samples, "frame->num_samples==mix_frame->num_samples");
    wq_media_assert(frame->metadata.sample_rate == converted->metadata.sample_rate,
                      "frame->metadata.sample_rate==mix_frame->metadata.sample_rate");
    wq_media_assert(frame->sample_type == converted->sample_type, "frame->sample_type==mix_frame->sample_type");
    audio_add_samples(frame->samples, converted->samples, frame->sample_type, frame->num_samples);
    // The stored energy is invalid after mixing, so the flag is cleared.
    frame->metadata.flags &= ~AUDIOFRAME_METADATA_ENERGY_SET;
    audioframe_destroy(converted);
}

audioframe *audioframe_join(audioframe *a, audioframe *b)
{
    if (a == nullptr)
        return audioframe_reference(b);
    if (b == nullptr)
        return audioframe_reference(a);
    audioframe_validate(a, "join1");
    audioframe_validate(b, "join2");
    // Mismatched inputs cannot be concatenated, so the later frame, b, is passed on alone.
    if (a->metadata.sample_rate != b->metadata.sample_rate || a->sample_type != b->sample_type) {
        wq_debugout("join error", a->metadata.sample_rate, b->metadata.sample_rate, a->sample_type, b->sample_type);
        return audioframe_reference(b);
    }
    // Energy and duration are needed for the weighting below. These calls write into a's and b's
    // metadata, and a zero sample rate is fatal.
    energy_and_duration(a);
    energy_and_duration(b);
    audioframe *joined = audioframe_create(a->context, a->sample_type, a->num_samples + b->num_samples);
    if (joined == nullptr)
        return nullptr;
    const size_t a_bytes = frame_bytes(a->sample_type, a->num_samples);
    std::memcpy(joined->samples, a->samples, a_bytes);
    std::memcpy(static_cast<uint8_t *>(joined->samples) + a_bytes, b->samples,
                frame_bytes(b->sample_type, b->num_samples));

    audioframe_copy_metadata(a, joined);
    audioframe_metadata &m = joined->metadata;
    const audioframe_metadata &mb = b->metadata;
    // Timing fields come from b, the later part, while the rest of the metadata comes from a.
    m.rtp_timestamp = mb.rtp_timestamp;
    m.rtp_clock_rate = mb.rtp_clock_rate;
    m.ntp_time = mb.ntp_time;
    m.lipsync_rtp = mb.lipsync_rtp;
    // The joined frame gets the smaller of the two frame_type values.
    m.frame_type = a->metadata.frame_type < mb.frame_type ? a->metadata.frame_type : mb.frame_type;
    constexpr uint32_t kFromSecond = AUDIOFRAME_METADATA_DECODED | AUDIOFRAME_METADATA_FROM_NETWORK |
                                     AUDIOFRAME_METADATA_NTP_TIME_SET | AUDIOFRAME_METADATA_EXTRA;
    // These flag bits are taken from b; all other bits come from a.
    m.flags = (m.flags & ~kFromSecond) | (mb.flags & kFromSecond);
    // LEVEL_FROM_SENDER survives only when both frames had it.
    if ((mb.flags & AUDIOFRAME_METADATA_LEVEL_FROM_SENDER) == 0)
        m.flags &= ~AUDIOFRAME_METADATA_LEVEL_FROM_SENDER;
    const float da = a->metadata.duration_ms;
    const float db = mb.duration_ms;
    m.duration_ms = da + db;
    // Energy is a duration-weighted mean. For example, a at -30 for 20 ms and b at -42 for 10 ms
    // give (-600 - 420) / 30 = -34. A zero total duration keeps a's energy.
    m.energy = da + db > 0.0f ? (a->metadata.energy * da + mb.energy * db) / (da + db) : a->metadata.energy;
    return joined;
}

audioframe *audioframe_convert(audioframe *frame, uint32_t sample_type)
{
    if (frame == nullptr)
        return nullptr;
    audioframe_validate(frame, "convert");
    // The same type needs no copy, so the caller gets a shared reference that must still be
    // released.
    if (frame->sample_type == sample_type)
        return audioframe_reference(frame);
    wq_media_assert(frame->sample_type != AS_BYTES && sample_type != AS_BYTES,
                      "byte frames are never converted (%u->%u)", frame->sample_type, sample_type);
    audioframe *converted = audioframe_create(frame->context, sample_type, frame->num_samples);
    if (converted == nullptr)
        return nullptr;
    audioframe_copy_metadata(frame, converted);
    audio_convert_samples(frame->samples, frame->sample_type, converted->samples, sample_type, frame->num_samples);
    return converted;
}

// --- metadata -----------------------------------------------------------------------------

void audioframe_update_metadata(audioframe *frame, uint32_t mask)
{
    audioframe_metadata &m = frame->metadata;
    // Values are computed only when their flag is clear, so a stale energy survives unless the
    // operation that changed the samples clears ENERGY_SET.
    if ((mask & AUDIOFRAME_UPDATE_ENERGY) != 0 && (m.flags & AUDIOFRAME_METADATA_ENERGY_SET) == 0) {
        m.energy = audio_energy(frame->samples, frame->sample_type, frame->num_samples);
        m.flags |= AUDIOFRAME_METADATA_ENERGY_SET;
    }
    if ((mask & AUDIOFRAME_UPDATE_DURATION) != 0 && (m.flags & AUDIOFRAME_METADATA_DURATION_SET) == 0) {
        wq_media_assert(m.sample_rate != 0, "frame->metadata.sample_rate!=0");
        // The sum is done in double. For example, 480 samples at 48000 Hz give 10 ms.
        m.duration_ms = static_cast<float>(static_cast<double>(frame->num_samples) * 1000.0 / m.sample_rate);
        m.flags |= AUDIOFRAME_METADATA_DURATION_SET;
    }
}

bool audioframe_verify_energy(audioframe *frame, const char *text)
{
    if ((frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) == 0)
        return true;
    const float computed = audio_energy(frame->samples, frame->sample_type, frame->num_samples);
    // A difference of up to 1.0 in energy counts as agreement.
    if (std::fabs(computed - frame->metadata.energy) > 1.0f) {
        std::printf("audioframe_verify_energy FAIL %s %f %f\n", text, computed, frame->metadata.energy);
        return false;
    }
    return true;
}

// --- checks ---------------------------------------------------------------------------------

void audioframe_validate(const audioframe *frame, const char *text)
{
    if (frame == nullptr)
        return;
    // A relaxed load is enough for this diagnostic read.
    const int32_t ref_cnt = frame->ref_cnt.load(std::memory_order_relaxed);
    const uint16_t trailer = read_trailer(frame);
    if (frame->marker == AUDIOFRAME_MARKER_ALIVE && frame->num_samples >= 0 && ref_cnt != 0 &&
        trailer == AUDIOFRAME_TRAILER_VALUE)
        return;
    // Half the byte distance from the samples to the trailer, printed only as a diagnostic value.
    const auto distance = static_cast<int32_t>((static_cast<const uint8_t *>(frame->trailer) -
                                                static_cast<const uint8_t *>(frame->samples)) /
                                               2);
    std::printf("audioframe validate failed %s; %d %d %d %d %d %d t=%x ref=%d diff=%d\n", text,
                frame->num_samples, frame->max_samples, frame->sample_type, frame->metadata.sample_rate,
                frame->metadata.rtp_clock_rate, frame->metadata.frame_type, trailer, ref_cnt, distance);
    audioframe_print(frame);
    wq_debugout("audioframe validate failed");
    wq_debugout(text);
    wq_debugout("vals0", frame->marker, static_cast<uint32_t>(frame->num_samples), static_cast<uint32_t>(ref_cnt),
                static_cast<uint32_t>(frame->max_samples));
    wq_debugout("vals1", frame->sample_type, trailer, static_cast<uint32_t>(distance));
    wq_debugout("meta", frame->metadata.sample_rate, frame->metadata.rtp_clock_rate,
                static_cast<uint32_t>(frame->metadata.frame_type));
    std::fflush(stdout);
    // The frame is dumped and stdout flushed before the assertion, so the details are not lost.
    wq_media_assert_fail("audioframe validate failed %s", text);
}

void audioframe_print(const audioframe *frame)
{
    // Prints header fields only, without any samples; frame must not be NULL.
    std::printf("frame    0x%p\n", static_cast<const void *>(frame));
    std::printf("         num_samples %d\n", frame->num_samples);
    std::printf("         max_samples %d\n", frame->max_samples);
    std::printf("         sample_type %d\n", frame->sample_type);
    std::printf("         sample_rate %d\n", frame->metadata.sample_rate);
    std::printf("          frame_type %d\n", frame->metadata.frame_type);
    std::printf("             ref_cnt %d\n", frame->ref_cnt.load(std::memory_order_relaxed));
    std::printf("             trailer %x\n", read_trailer(frame));
    std::printf("              parent %p\n", static_cast<const void *>(frame->parent));
}
