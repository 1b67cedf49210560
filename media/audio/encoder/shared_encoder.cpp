/*
 * Keeps a process-wide table of shared encoder entries, one per pair of codec description and
 * shared-encode key, each placed in the bucket picked by the low bits of a hash of both.
 * audio_shared_encoder_get finds or creates an entry under the table lock and counts references.
 * audio_shared_encoder_release drops a reference and, after the last one, tears down the codec and
 * the cached results. audio_shared_encoder_encode runs under the entry's own lock: it copies a
 * cached result made for the same frame, or else encodes the frame and puts the result at the
 * front. The enabled flag is only stored here; callers check it.
 */
#include "media/audio/encoder/shared_encoder.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "media/audio/codec_lists/audio_codec_lists.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"

namespace {

// Capacity of each result frame and the room the codec is given; the caller's output_size is
// checked only when copying out.
constexpr uint32_t kMaxPayloadBytes = 1500;
// Names are cut to 63 bytes in both the hash image and the stored copy.
constexpr size_t kMaxNameBytes = 64;

// Holds its own copy of the name, so the entry does not depend on the caller's string after get
// returns.
struct description_copy {
    char name[kMaxNameBytes];
    audio_codec_description d;
};

} // namespace

// One shared entry. key, hash and the description identify the pair, and bucket is the slot
// cleared on release. references and the slot are guarded by the table lock; instance and results
// are guarded by lock.
struct audio_shared_encoder {
    description_copy description;
    uint32_t key;
    uint32_t hash;
    uint32_t bucket;
    int32_t references;
    std::mutex lock;
    const audio_codec_entry *entry;
    void *instance;
    // Kept newest first by shifting; slots stay null until that many results exist.
    audioframe *results[AUDIO_SHARED_ENCODER_RESULTS]; // newest first
};

namespace {

// Only stored and read here; shared_payload in the encoder node decides whether to share.
std::atomic<bool> g_enabled{false};

struct table {
    std::mutex lock;
    audio_shared_encoder *buckets[AUDIO_SHARED_ENCODER_BUCKETS] = {};
    uint32_t count = 0;
};

// A function-local static is built on first use, and the language makes that thread-safe.
table &the_table()
{
    static table t;
    return t;
}

// The description as a defined byte image: the name and every number in
// little-endian order, so the hash does not depend on pointers or padding.
uint32_t hash_of(const audio_codec_description *d, uint32_t key)
{
    // 64 name bytes plus eight 32-bit words of 4 bytes each, 96 in all; zeroed, so bytes after a
    // short name are 0.
    uint8_t image[kMaxNameBytes + 32] = {};
    size_t n = 0;
    const char *name = d->name ? d->name : "";
    size_t length = std::strlen(name);
    if (length > kMaxNameBytes - 1)
        length = kMaxNameBytes - 1;
    std::memcpy(image, name, length);
    // The words always start at offset 64 whatever the name length: a 4-byte name fills bytes 0..3
    // and 4..63 stay zero.
    n = kMaxNameBytes;
    const uint32_t words[] = {d->sample_rate,  d->rtp_clock_rate, d->bit_rate,          d->frame_size_ms,
                              d->frames_per_rtp_packet, d->carried, d->stream_type_index, d->max_channels};
    for (uint32_t w : words) {
        // Low byte first: 16000 (0x3E80) is written as 80 3E 00 00.
        for (int b = 0; b < 4; b++)
            image[n++] = uint8_t(w >> (8 * b));
    }
    uint8_t key_bytes[4] = {uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), uint8_t(key >> 24)};
    return wq_data_hash(image, n) ^ wq_data_hash(key_bytes, 4);
}

// Full field comparison, needed because different pairs can share a hash or a bucket.
bool same_description(const description_copy &a, const audio_codec_description *b)
{
    const audio_codec_description &d = a.d;
    return std::strncmp(a.name, b->name ? b->name : "", kMaxNameBytes) == 0 && d.sample_rate == b->sample_rate &&
           d.rtp_clock_rate == b->rtp_clock_rate && d.bit_rate == b->bit_rate &&
           d.frame_size_ms == b->frame_size_ms && d.frames_per_rtp_packet == b->frames_per_rtp_packet &&
           d.carried == b->carried && d.stream_type_index == b->stream_type_index &&
           d.max_channels == b->max_channels;
}

} // namespace

void audio_shared_encoders_set_enabled(bool enabled) { g_enabled = enabled; }
bool audio_shared_encoders_enabled() { return g_enabled; }

audio_shared_encoder *audio_shared_encoder_get(const audio_codec_description *description, uint32_t key)
{
    const uint32_t hash = hash_of(description, key);
    // 4096 is a power of two, so this keeps the low 12 bits: hash 0x1234ABCD goes to bucket 0xBCD.
    const uint32_t bucket = hash & (AUDIO_SHARED_ENCODER_BUCKETS - 1);
    table &t = the_table();
    std::lock_guard<std::mutex> guard(t.lock);
    audio_shared_encoder *e = t.buckets[bucket];
    if (e) {
        // One entry per bucket with no chaining; a different pair landing on an occupied bucket
        // gets null and its caller encodes on its own.
        if (e->hash != hash || e->key != key || !same_description(e->description, description))
            return nullptr; // the bucket serves another pair
        e->references++;
        return e;
    }
    audio_codec_description own = *description;
    const char *name = description->name ? description->name : "";
    const audio_codec_entry *entry = nullptr;
    // The codec is created while the table lock is held, so two callers racing for the same pair
    // cannot both create an entry.
    void *instance = audio_codec_list_create(&audio_encoder_codec_list, &own, &entry);
    if (!instance)
        return nullptr;
    if (entry->control) {
        audio_codec_control control{};
        control.name_present = 1;
        control.name = "shared";
        control.context_present = 1;
        control.context = audioframe_context_default();
        entry->control(instance, &control);
    }
    e = new audio_shared_encoder();
    std::strncpy(e->description.name, name, kMaxNameBytes - 1);
    e->description.d = own;
    // Point the stored description at the entry's own name rather than the caller's.
    e->description.d.name = e->description.name;
    e->key = key;
    e->hash = hash;
    e->bucket = bucket;
    e->references = 1;
    e->entry = entry;
    e->instance = instance;
    t.buckets[bucket] = e;
    t.count++;
    return e;
}

// The reference drop and the clearing of the slot happen under the table lock, so get cannot hand
// out an entry that is being torn down; the teardown runs after unlocking because nothing can
// reach the entry by then.
void audio_shared_encoder_release(audio_shared_encoder *e)
{
    if (!e)
        return;
    table &t = the_table();
    {
        std::lock_guard<std::mutex> guard(t.lock);
        wq_media_assert(e->references > 0, "shared encoder references %d", e->references);
        if (--e->references > 0)
            return;
        t.buckets[e->bucket] = nullptr;
        t.count--;
    }
    for (audioframe *&result : e->results)
        audioframe_destroy_and_null(&result);
    e->entry->destroy(e->instance);
    delete e;
}

// A result is reused only when its parent is this very frame pointer, so one mix frame pushed to
// several nodes is encoded once.
int audio_shared_encoder_encode(audio_shared_encoder *e, audioframe *frame, uint8_t *output, uint32_t output_size,
                                uint32_t *output_bytes)
{
    *output_bytes = 0;
    std::lock_guard<std::mutex> guard(e->lock);
    for (audioframe *result : e->results) {
        if (result && result->parent == frame) {
            uint32_t bytes = uint32_t(result->num_samples);
            // When the caller's buffer is too small, this returns 0 with 0 bytes and nothing is
            // copied.
            if (bytes <= output_size) {
                std::memcpy(output, result->samples, bytes);
                *output_bytes = bytes;
            }
            return 0;
        }
    }
    audioframe *result = audioframe_create(frame->context, AS_BYTES, int32_t(kMaxPayloadBytes));
    if (!result)
        return -1;
    uint32_t bytes = 0;
    int r;
    if (e->entry->encode_frame) {
        r = e->entry->encode_frame(e->instance, frame, result->samples, kMaxPayloadBytes, &bytes);
    } else {
        uint32_t used = 0;
        // Streaming codecs are given num_samples × 2 bytes of input.
        r = e->entry->process(e->instance, frame->samples, uint32_t(frame->num_samples) * 2, &used, result->samples,
                              kMaxPayloadBytes, &bytes);
    }
    if (r != 0) {
        audioframe_destroy(result);
        return -1;
    }
    result->num_samples = int32_t(bytes);
    // The result keeps a reference to the encoded frame as its parent, and the lookup above
    // compares against that parent.
    result->parent = audioframe_reference(frame);
    // Drop the oldest result before shifting: [r3,r2,r1,r0] loses r0, becomes [_,r3,r2,r1], and
    // the new result fills slot 0.
    audioframe_destroy(e->results[AUDIO_SHARED_ENCODER_RESULTS - 1]);
    std::memmove(e->results + 1, e->results, sizeof(audioframe *) * (AUDIO_SHARED_ENCODER_RESULTS - 1));
    e->results[0] = result;
    if (bytes <= output_size) {
        std::memcpy(output, result->samples, bytes);
        *output_bytes = bytes;
    }
    return 0;
}

uint32_t audio_shared_encoder_count()
{
    table &t = the_table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.count;
}
