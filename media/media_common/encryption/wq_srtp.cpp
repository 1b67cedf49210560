/*
 * Wraps a libsrtp session for one direction: up to WQ_SRTP_MAX_POLICIES key policies, either
 * specific SSRCs only or specific SSRCs followed by one wildcard, with copies of their keys kept
 * in the context. A per-context mutex guards every entry point. add_key either adds one stream to
 * the running session or rebuilds the whole session, carrying over the rollover counters of up to
 * 16 SSRCs that have carried traffic. process protects or unprotects a copy of each packet, leaves
 * a clear trailer readable on the wire, and marks the result SRTP_DONE so that later calls pass it
 * through with only a new reference.
 */
#include "media/media_common/encryption/wq_srtp.h"

#include <atomic>
#include <cstring>
#include <new>
#include <srtp2/srtp.h>

#include "common/wq_debugout/wq_debugout.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr unsigned long kReplayWindow = 1024; // RTX and early decryption reorder far
constexpr int kTrackedSsrcs = 16;              // streams whose rollover counter survives a re-key
// The decryption failure message is printed on the 1st, 65th, 129th and later matching successive
// failures.
constexpr uint16_t kFailurePrintEvery = 64;
// The recovery message is printed only when more than 10 failures in a row preceded the success.
constexpr uint16_t kRecoveredAfter = 10;
// Transmit refuses to encrypt unless at least this many bytes are free beyond the packet length.
constexpr size_t kMinimumRoom = 12;

enum { kNotInitialised = 0, kInitialising = 1, kInitialised = 2 };
std::atomic<int> g_library{kNotInitialised};

// The library is initialised once per process: one thread runs srtp_init, and a failure there is
// fatal; other callers sleep 1 ms at a time until it is done.
void initialise_library()
{
    int expected = kNotInitialised;
    if (g_library.compare_exchange_strong(expected, kInitialising)) {
        wq_media_assert(srtp_init() == srtp_err_status_ok, "srtp_init");
        g_library.store(kInitialised, std::memory_order_release);
        return;
    }
    while (g_library.load(std::memory_order_acquire) != kInitialised)
        wq_sleep(1);
}

// Volatile stores, so clearing key material is not removed as a dead store before the memory is
// freed or reused.
void wipe(void *p, size_t n)
{
    volatile uint8_t *bytes = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < n; i++)
        bytes[i] = 0;
}

} // namespace

// marker and marker2 sit before and after the policy and key arrays and are verified by check on
// every entry. policies[i].key points into keys[i]. wildcard means the last policy covers any
// SSRC. tracked lists SSRCs whose rollover counters are carried over when the session is rebuilt.
struct wq_srtp {
    uint32_t marker;
    WqNativeMutex lock;
    srtp_t session;
    srtp_policy_t policies[WQ_SRTP_MAX_POLICIES];
    uint8_t keys[WQ_SRTP_MAX_POLICIES][WQ_SRTP_MAX_KEYLEN];
    uint32_t marker2;
    int num_policies;
    wq_srtp_direction direction;
    bool wildcard;
    bool required;
    uint64_t packets_protected;
    uint64_t failures;
    uint64_t plaintext_dropped;
    uint16_t last_sequence;
    uint16_t successive_failures;
    uint32_t tracked[kTrackedSsrcs];
    int num_tracked;
    rtp_context *rtp;
    char name[64];
};

static void check(const wq_srtp *s)
{
    wq_media_marker_check(&s->marker, "wq_srtp");
    wq_media_marker_check(&s->marker2, "wq_srtp 2");
}

// Zeroed allocation plus placement new value-initialises every field; the context has no session
// until the first key is added.
wq_srtp *wq_srtp_create(rtp_context *rtp, wq_srtp_direction direction, const char *name)
{
    initialise_library();
    wq_srtp *s = static_cast<wq_srtp *>(wq_calloc(sizeof(wq_srtp), "wq_srtp"));
    new (s) wq_srtp();
    wq_media_marker_set(&s->marker);
    wq_media_marker_set(&s->marker2);
    s->lock = wq_native_mutex_create();
    wq_media_assert(s->lock != nullptr, "wq_srtp: no lock");
    s->direction = direction;
    s->rtp = rtp;
    wq_string_copy(s->name, sizeof s->name, name != nullptr ? name : "");
    return s;
}

// Null is ignored; otherwise the session is freed, and keys and policies are overwritten before
// the memory is released.
void wq_srtp_destroy(wq_srtp *s)
{
    if (s == nullptr)
        return;
    wq_debugout("srtp context destroy");
    check(s);
    wq_media_marker_destroy(&s->marker, "wq_srtp");
    wq_media_marker_destroy(&s->marker2, "wq_srtp 2");
    if (s->session != nullptr)
        wq_media_assert(srtp_dealloc(s->session) == srtp_err_status_ok, "err_status_ok==srtp_dealloc(srtp->session)");
    wipe(s->keys, sizeof s->keys);
    wipe(s->policies, sizeof s->policies);
    wq_native_mutex_destroy(s->lock);
    wq_debugout("srtp context destroy ok");
    s->~wq_srtp();
    wq_free(s);
}

// Under the lock: remembers the SSRCs whose streams carry state.
static void track(wq_srtp *s, uint32_t ssrc)
{
    for (int i = 0; i < s->num_tracked; i++) {
        if (s->tracked[i] == ssrc)
            return;
    }
    if (s->num_tracked < kTrackedSsrcs)
        s->tracked[s->num_tracked++] = ssrc;
    else
        s->tracked[ssrc % kTrackedSsrcs] = ssrc;
}

// Returns false for a profile outside the four listed, a null key, or a key whose length is not
// master key plus salt for the profile, for example 16+14 = 30 bytes for AES-128 counter mode with
// SHA-1.
static bool fill_policy(wq_srtp *s, int index, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                        size_t key_length)
{
    srtp_policy_t *p = &s->policies[index];
    memset(p, 0, sizeof *p);
    // Only the profiles negotiated for media (a value outside the enumeration
    // must not be cast to it).
    static const srtp_profile_t kKnown[] = {srtp_profile_aes128_cm_sha1_80, srtp_profile_aes128_cm_sha1_32,
                                            srtp_profile_aead_aes_128_gcm, srtp_profile_aead_aes_256_gcm};
    // The reserved profile serves as the "not found" mark.
    srtp_profile_t prof = srtp_profile_reserved;
    for (srtp_profile_t known : kKnown) {
        if (static_cast<int>(known) == profile)
            prof = known;
    }
    if (prof == srtp_profile_reserved)
        return false;
    if (srtp_crypto_policy_set_from_profile_for_rtp(&p->rtp, prof) != srtp_err_status_ok ||
        srtp_crypto_policy_set_from_profile_for_rtcp(&p->rtcp, prof) != srtp_err_status_ok)
        return false;
    const size_t wanted = srtp_profile_get_master_key_length(prof) + srtp_profile_get_master_salt_length(prof);
    if (key == nullptr || key_length != wanted || key_length >= WQ_SRTP_MAX_KEYLEN)
        return false;
    if (wildcard) {
        // A wildcard matches any inbound SSRC on a receiving context and any outbound one on a
        // transmitting context.
        p->ssrc.type = s->direction == WQ_SRTP_RECEIVE ? ssrc_any_inbound : ssrc_any_outbound;
    } else {
        p->ssrc.type = ssrc_specific;
        p->ssrc.value = ssrc;
    }
    // The key is copied, so the caller's buffer need not outlive the call, and the policy points
    // at the copy.
    memcpy(s->keys[index], key, key_length);
    p->key = s->keys[index];
    p->window_size = kReplayWindow;
    p->allow_repeat_tx = 1; // retransmissions and the clear-trailer second pass reuse an index
    p->next = nullptr;
    return true;
}

// Under the lock: a new session from every policy; the rollover counters of
// the streams seen so far are carried over by giving each its own stream.
static void recreate_session(wq_srtp *s)
{
    // Rollover counters are read before the old session is freed, since they live only inside it.
    uint32_t rocs[kTrackedSsrcs];
    bool known[kTrackedSsrcs] = {};
    if (s->session != nullptr) {
        for (int i = 0; i < s->num_tracked; i++)
            known[i] = srtp_get_stream_roc(s->session, s->tracked[i], &rocs[i]) == srtp_err_status_ok;
        wq_media_assert(srtp_dealloc(s->session) == srtp_err_status_ok, "err_status_ok==srtp_dealloc(srtp->session)");
        s->session = nullptr;
    }
    // With no policies no session is made; process then sees zero policies and passes packets
    // through, unless plaintext is required.
    if (s->num_policies == 0)
        return;
    for (int i = 0; i + 1 < s->num_policies; i++)
        s->policies[i].next = &s->policies[i + 1];
    s->policies[s->num_policies - 1].next = nullptr;
    // On failure the session stays null and process drops every packet until a later key rebuilds
    // it.
    const srtp_err_status_t err = srtp_create(&s->session, &s->policies[0]);
    if (err != srtp_err_status_ok) {
        wq_printf("srtp create failed err=%d session=%p\n", static_cast<int>(err), static_cast<void *>(s->session));
        s->session = nullptr;
        return;
    }
    for (int i = 0; i < s->num_tracked; i++) {
        if (!known[i] || rocs[i] == 0)
            continue;
        // With a wildcard key a stream may not exist yet, so setting the counter can fail; the
        // SSRC then gets its own stream from the wildcard policy so that the counter can be
        // restored.
        if (srtp_set_stream_roc(s->session, s->tracked[i], rocs[i]) != srtp_err_status_ok && s->wildcard) {
            srtp_policy_t own = s->policies[s->num_policies - 1];
            own.ssrc.type = ssrc_specific;
            own.ssrc.value = s->tracked[i];
            own.next = nullptr;
            if (srtp_add_stream(s->session, &own) == srtp_err_status_ok)
                srtp_set_stream_roc(s->session, s->tracked[i], rocs[i]);
        }
    }
}

bool wq_srtp_add_key(wq_srtp *s, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key, size_t key_length)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    // Example: policies [A, B, W] with W a wildcard; a new wildcard overwrites W's entry, while a
    // specific key C drops all of them and leaves [C]. Specific after specific simply appends.
    if (wildcard && s->wildcard && s->num_policies > 0) {
        s->num_policies--;
        s->wildcard = false;
    } else if (!wildcard && s->wildcard) {
        wq_media_log(WQ_MEDIA_LOG_GENERAL, WQ_MEDIA_LOG_LEVEL_ERROR, "srtp: fixed SSRC after wildcard SSRC, resetting\n");
        s->num_policies = 0;
        s->wildcard = false;
    }
    if (s->num_policies >= WQ_SRTP_MAX_POLICIES) {
        wq_native_mutex_unlock(s->lock);
        return false;
    }
    const int index = s->num_policies;
    if (!fill_policy(s, index, ssrc, wildcard, profile, key, key_length)) {
        // Clears any partial copy of the rejected key.
        wipe(s->keys[index], sizeof s->keys[index]);
        wq_native_mutex_unlock(s->lock);
        return false;
    }
    s->num_policies++;
    s->wildcard = wildcard;
    bool added = false;
    // Only a specific key can be added in place; a wildcard, or a context without a session,
    // rebuilds the session instead.
    if (!wildcard && s->session != nullptr) {
        // A specific SSRC joins the running session, so every other stream
        // keeps its rollover counter and replay window; a re-keyed SSRC keeps
        // its rollover counter.
        uint32_t roc = 0;
        const bool had = srtp_get_stream_roc(s->session, ssrc, &roc) == srtp_err_status_ok;
        if (had)
            srtp_remove_stream(s->session, ssrc);
        // next is cleared so only this one policy is added, not the rest of the chain.
        srtp_policy_t one = s->policies[index];
        one.next = nullptr;
        added = srtp_add_stream(s->session, &one) == srtp_err_status_ok;
        if (added && had)
            srtp_set_stream_roc(s->session, ssrc, roc);
    }
    // Also reached when adding the stream failed, so the new key always reaches a session.
    if (!added)
        recreate_session(s);
    wq_native_mutex_unlock(s->lock);
    return true;
}

// Under the lock: the tag length of the policy that covers ssrc.
static size_t tag_length_for(const wq_srtp *s, uint32_t ssrc)
{
    for (int i = 0; i < s->num_policies; i++) {
        const srtp_policy_t &p = s->policies[i];
        if (p.ssrc.type != ssrc_specific || p.ssrc.value == ssrc)
            return static_cast<size_t>(p.rtp.auth_tag_len);
    }
    return 0;
}

static void fail_count(wq_srtp *s, int err, uint16_t sequence)
{
    s->failures++;
    s->successive_failures++;
    if (s->successive_failures % kFailurePrintEvery == 1)
        wq_printf("srtp %s decryption failed err %d successive=%d (SEQ %x last %x total %d)\n", s->name, err,
                  static_cast<int>(s->successive_failures), static_cast<unsigned>(sequence),
                  static_cast<unsigned>(s->last_sequence), static_cast<int>(s->packets_protected));
}

rtp_packet *wq_srtp_process(wq_srtp *s, rtp_packet *packet)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    // Packets already processed, or any packet while there are no keys, pass through with a new
    // reference; with plaintext required, an unprocessed packet without keys is dropped and
    // counted instead.
    if (s->num_policies == 0 || (packet->flags & RTP_PACKET_SRTP_DONE)) {
        if (s->required && !(packet->flags & RTP_PACKET_SRTP_DONE)) {
            s->plaintext_dropped++;
            wq_native_mutex_unlock(s->lock);
            return nullptr;
        }
        wq_native_mutex_unlock(s->lock);
        packet->flags |= RTP_PACKET_SRTP_DONE;
        return rtp_packet_add_ref(packet);
    }
    // Keys exist but the session could not be built, so the packet is dropped.
    if (s->session == nullptr) {
        wq_native_mutex_unlock(s->lock);
        return nullptr;
    }
    // Working on a copy leaves the caller's packet unchanged, which the transmit trailer pass
    // relies on to restore the plaintext.
    rtp_packet *copy = rtp_packet_copy(s->rtp, packet, "srtp");
    bool ok = false;
    const uint16_t sequence = copy->sequence_number;
    const size_t clear = copy->clear_trailer_bytes;
    if (s->direction == WQ_SRTP_TRANSMIT) {
        const int room = copy->capacity - copy->length;
        if (copy->length < 0 || room < static_cast<int>(kMinimumRoom)) {
            wq_debugout("srtp process length err");
            wq_printf("srtp %s encrypt fail bad length %d/%d\n", s->name, copy->length, room);
        } else if (copy->data == nullptr) {
            wq_debugout("srtp data null");
            wq_printf("srtp %s encrypt null data\n", s->name);
        } else {
            const int plain_length = copy->length;
            const size_t payload = plain_length > copy->header_length ? plain_length - copy->header_length : 0;
            // A trailer longer than the payload is ignored, and one over 256 bytes skips the
            // trailer handling, so the whole payload is encrypted.
            const size_t tail = clear <= payload ? clear : 0;
            uint8_t plain_tail[256];
            const bool with_tail = tail > 0 && tail <= sizeof plain_tail;
            if (with_tail) {
                // First pass: the keystream over the tail is ciphertext XOR plaintext.
                memcpy(plain_tail, copy->data + plain_length - tail, tail);
                // Example: a trailer byte 0x41 encrypted as 0x6B gives keystream 0x2A; the byte is
                // set to 0x41^0x2A, and the second protect with the same index turns it back into
                // 0x41 on the wire.
                int length = plain_length;
                if (srtp_protect(s->session, copy->data, &length) == srtp_err_status_ok) {
                    uint8_t keystream[256];
                    for (size_t i = 0; i < tail; i++)
                        keystream[i] = copy->data[plain_length - tail + i] ^ plain_tail[i];
                    // The plaintext comes back from the caller's untouched packet, replacing the
                    // first pass's ciphertext and tag.
                    memcpy(copy->data, packet->data, static_cast<size_t>(plain_length));
                    for (size_t i = 0; i < tail; i++)
                        copy->data[plain_length - tail + i] = plain_tail[i] ^ keystream[i];
                }
            }
            int length = plain_length;
            const srtp_err_status_t err = srtp_protect(s->session, copy->data, &length);
            if (err != srtp_err_status_ok) {
                s->failures++;
                wq_printf("srtp %s encryption failed err %d\n", s->name, static_cast<int>(err));
            } else if (length > copy->capacity) {
                wq_printf("srtp_encrypt %s: length error %d %d\n", s->name, length, copy->capacity);
            } else {
                copy->length = length;
                s->packets_protected++;
                track(s, copy->ssrc);
                ok = true;
            }
        }
    } else {
        int length = copy->length;
        uint8_t received_tail[256];
        size_t tail = 0;
        // The trailer lies just before the authentication tag, so its position depends on the tag
        // length for this SSRC.
        const size_t tag = tag_length_for(s, copy->ssrc);
        if (clear > 0 && clear <= sizeof received_tail && length > 0 &&
            static_cast<size_t>(length) >= copy->header_length + tag + clear) {
            tail = clear;
            // The sender left these bytes readable; unprotect would XOR them with keystream, so
            // they are saved and put back afterwards.
            memcpy(received_tail, copy->data + length - tag - tail, tail);
        }
        const srtp_err_status_t err = srtp_unprotect(s->session, copy->data, &length);
        if (err != srtp_err_status_ok) {
            fail_count(s, static_cast<int>(err), sequence);
        } else {
            // Unprotect strips the tag, so the trailer now ends at the new length.
            if (tail > 0 && static_cast<size_t>(length) >= tail)
                memcpy(copy->data + length - tail, received_tail, tail);
            copy->length = length;
            if (s->successive_failures > kRecoveredAfter)
                wq_printf("srtp %s decryption now ok (seq=%x, were %d failures)\n", s->name,
                          static_cast<unsigned>(sequence), static_cast<int>(s->successive_failures));
            s->successive_failures = 0;
            s->packets_protected++;
            track(s, copy->ssrc);
            ok = true;
        }
    }
    // Updated on failure too, so the next failure message shows the sequence of the packet before
    // it.
    s->last_sequence = sequence;
    wq_native_mutex_unlock(s->lock);
    // The copy is released and null returned; the caller keeps its own packet.
    if (!ok) {
        rtp_packet_release(copy);
        return nullptr;
    }
    copy->flags |= RTP_PACKET_SRTP_DONE;
    return copy;
}

// False without a session or when the session has no stream for ssrc.
bool wq_srtp_get_roc(wq_srtp *s, uint32_t ssrc, uint32_t *roc)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    const bool ok = s->session != nullptr && srtp_get_stream_roc(s->session, ssrc, roc) == srtp_err_status_ok;
    wq_native_mutex_unlock(s->lock);
    return ok;
}

bool wq_srtp_set_roc(wq_srtp *s, uint32_t ssrc, uint32_t roc)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    bool ok = s->session != nullptr && srtp_set_stream_roc(s->session, ssrc, roc) == srtp_err_status_ok;
    // With a wildcard key the SSRC may have no stream yet; one is added from the wildcard policy,
    // then its counter is set.
    if (!ok && s->session != nullptr && s->wildcard && s->num_policies > 0) {
        // No stream yet for that SSRC: give it its own from the wildcard key.
        srtp_policy_t own = s->policies[s->num_policies - 1];
        own.ssrc.type = ssrc_specific;
        own.ssrc.value = ssrc;
        own.next = nullptr;
        ok = srtp_add_stream(s->session, &own) == srtp_err_status_ok &&
             srtp_set_stream_roc(s->session, ssrc, roc) == srtp_err_status_ok;
    }
    // Tracked so that this counter survives the next session rebuild.
    if (ok)
        track(s, ssrc);
    wq_native_mutex_unlock(s->lock);
    return ok;
}

// Keys and policies are cleared but the session is kept, so a later rebuild can still read the
// tracked rollover counters; until then process passes packets through.
void wq_srtp_reset(wq_srtp *s)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    s->num_policies = 0;
    s->wildcard = false;
    wipe(s->keys, sizeof s->keys);
    wq_native_mutex_unlock(s->lock);
}

void wq_srtp_set_required(wq_srtp *s, bool required)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    s->required = required;
    wq_native_mutex_unlock(s->lock);
}

// The largest authentication tag of any policy, for example 10 bytes for an 80-bit SHA-1 tag; 0
// without keys.
size_t wq_srtp_get_trailer_size(wq_srtp *s)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    size_t size = 0;
    for (int i = 0; i < s->num_policies; i++) {
        const size_t tag = static_cast<size_t>(s->policies[i].rtp.auth_tag_len);
        size = tag > size ? tag : size;
    }
    wq_native_mutex_unlock(s->lock);
    return size;
}

// One snapshot under the lock, so the counters agree with each other.
void wq_srtp_get_stats(wq_srtp *s, wq_srtp_stats *stats)
{
    check(s);
    wq_native_mutex_lock(s->lock);
    stats->policies = static_cast<uint32_t>(s->num_policies);
    stats->packets_protected = s->packets_protected;
    stats->failures = s->failures;
    stats->plaintext_dropped = s->plaintext_dropped;
    stats->successive_failures = s->successive_failures;
    wq_native_mutex_unlock(s->lock);
}
