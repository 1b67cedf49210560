// Protect and unprotect of 1200-byte RTP packets through wq_srtp (copy,
// lock, flags) against bare srtp_protect and srtp_unprotect in place, for
// AES_CM_128_HMAC_SHA1_80.
#include <benchmark/benchmark.h>

#include <cstring>
#include <srtp2/srtp.h>
#include <vector>

#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr uint32_t kSsrc = 0x01020304;
constexpr size_t kPayload = 1188; // 1200-byte packets

// 30 bytes running 1, 6, 11 up to 146 (i * 5 + 1), the 16-byte master key plus 14-byte salt that
// AES_CM_128 profiles take. Every bench calls it, so senders and receivers always hold the same
// key.
std::vector<uint8_t> key()
{
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); i++)
        k[i] = static_cast<uint8_t>(i * 5 + 1);
    return k;
}

// Opens a libsrtp session with one profile for both RTP and RTCP, matching any SSRC in the given
// direction. The policy is zeroed first, so fields not set here stay zero or null. The key pointer
// refers to the caller's vector, which is why k is taken by reference rather than as a temporary.
srtp_t bareSession(bool inbound, std::vector<uint8_t> &k)
{
    srtp_init();
    srtp_policy_t policy;
    memset(&policy, 0, sizeof policy);
    srtp_crypto_policy_set_from_profile_for_rtp(&policy.rtp, srtp_profile_aes128_cm_sha1_80);
    srtp_crypto_policy_set_from_profile_for_rtcp(&policy.rtcp, srtp_profile_aes128_cm_sha1_80);
    // Wildcard SSRC, so one session serves whatever SSRC the packets carry.
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    policy.key = k.data();
    // A 1024-packet replay window; allow_repeat_tx lets an outbound session protect the same index
    // more than once.
    policy.window_size = 1024;
    policy.allow_repeat_tx = 1;
    srtp_t session = nullptr;
    srtp_create(&session, &policy);
    return session;
}

// Each iteration creates a plain packet with the next 16-bit sequence number (wrapping after
// 65535). It runs the packet through the wrapper and releases both the input and the returned
// packet.
void BM_WqSrtpProtect(benchmark::State &state)
{
    wq_srtp *tx = wq_srtp_create(nullptr, WQ_SRTP_TRANSMIT, "bench");
    std::vector<uint8_t> k = key();
    // Keyed for kSsrc, the SSRC every packet below carries.
    wq_srtp_add_key(tx, kSsrc, false, srtp_profile_aes128_cm_sha1_80, k.data(), k.size());
    std::vector<uint8_t> payload(kPayload, 0x5A);
    uint16_t sequence = 0;
    for (auto _ : state) {
        // Packet creation sits inside the timed loop here as in the bare case, so both figures
        // include it.
        rtp_packet *p = rtp_packet_create(nullptr, 96, false, sequence++, 0, kSsrc, payload.data(), payload.size());
        rtp_packet *out = wq_srtp_process(tx, p);
        benchmark::DoNotOptimize(out);
        rtp_packet_release(out);
        rtp_packet_release(p);
    }
    state.SetItemsProcessed(state.iterations());
    wq_srtp_destroy(tx);
}
BENCHMARK(BM_WqSrtpProtect);

void BM_BareSrtpProtect(benchmark::State &state)
{
    std::vector<uint8_t> k = key();
    srtp_t session = bareSession(false, k);
    std::vector<uint8_t> payload(kPayload, 0x5A);
    uint16_t sequence = 0;
    // 1200 bytes plus the largest trailer libsrtp may append, since srtp_protect grows the packet
    // in place, here by the 10-byte tag of an 80-bit HMAC.
    std::vector<uint8_t> buffer(1200 + SRTP_MAX_TRAILER_LEN);
    for (auto _ : state) {
        // The same packet creation as above, so the difference is the wrapper.
        rtp_packet *p = rtp_packet_create(nullptr, 96, false, sequence++, 0, kSsrc, payload.data(), payload.size());
        // Protecting in place would change p's bytes, so they are copied into the reused buffer
        // first. length goes in as the plain size and comes back with the tag added.
        memcpy(buffer.data(), p->data, static_cast<size_t>(p->length));
        int length = p->length;
        srtp_protect(session, buffer.data(), &length);
        benchmark::DoNotOptimize(buffer.data());
        rtp_packet_release(p);
    }
    state.SetItemsProcessed(state.iterations());
    srtp_dealloc(session);
}
BENCHMARK(BM_BareSrtpProtect);

// A ring of protected packets, each unprotected once per pass (fresh
// receiver sessions per pass keep the replay window out of the way).
std::vector<std::vector<uint8_t>> protectedRing(size_t n)
{
    // One outbound session protects sequence numbers 0 to n-1 in order, matching the order the
    // unprotect benches read them.
    std::vector<uint8_t> k = key();
    srtp_t session = bareSession(false, k);
    std::vector<std::vector<uint8_t>> ring;
    std::vector<uint8_t> payload(kPayload, 0x33);
    for (size_t i = 0; i < n; i++) {
        rtp_packet *p = rtp_packet_create(nullptr, 96, false, static_cast<uint16_t>(i), 0, kSsrc, payload.data(),
                                          payload.size());
        std::vector<uint8_t> b(p->data, p->data + p->length);
        // Room for the tag before protecting in place.
        b.resize(b.size() + SRTP_MAX_TRAILER_LEN);
        int length = p->length;
        srtp_protect(session, b.data(), &length);
        // Trimmed to the protected size, e.g. 1200 plain bytes come back as 1210.
        b.resize(static_cast<size_t>(length));
        ring.push_back(b);
        rtp_packet_release(p);
    }
    srtp_dealloc(session);
    return ring;
}

void BM_WqSrtpUnprotect(benchmark::State &state)
{
    // The 1000-packet ring is built before the loop. i is 0 on the first iteration, so the first
    // receiver is also created there, with timing paused.
    const auto ring = protectedRing(1000);
    std::vector<uint8_t> k = key();
    size_t i = 0;
    wq_srtp *rx = nullptr;
    for (auto _ : state) {
        if (i % ring.size() == 0) {
            state.PauseTiming();
            wq_srtp_destroy(rx);
            rx = wq_srtp_create(nullptr, WQ_SRTP_RECEIVE, "bench");
            wq_srtp_add_key(rx, 0, true, srtp_profile_aes128_cm_sha1_80, k.data(), k.size());
            state.ResumeTiming();
        }
        const std::vector<uint8_t> &b = ring[i++ % ring.size()];
        // Each iteration parses the protected bytes into a new packet before unprotecting, so
        // parse cost is inside the figure as it is in the bare case.
        rtp_packet *p = rtp_packet_create_from_data(nullptr, b.data(), b.size(), "bench", true);
        rtp_packet *out = wq_srtp_process(rx, p);
        benchmark::DoNotOptimize(out);
        rtp_packet_release(out);
        rtp_packet_release(p);
    }
    state.SetItemsProcessed(state.iterations());
    wq_srtp_destroy(rx);
}
BENCHMARK(BM_WqSrtpUnprotect);

// Mirrors BM_WqSrtpUnprotect with a bare inbound session, so the difference between the two is
// what the wrapper adds.
void BM_BareSrtpUnprotect(benchmark::State &state)
{
    const auto ring = protectedRing(1000);
    std::vector<uint8_t> k = key();
    size_t i = 0;
    srtp_t session = nullptr;
    // 1300 bytes hold the 1210-byte protected packets; srtp_unprotect shortens length by the tag
    // in place.
    std::vector<uint8_t> buffer(1300);
    for (auto _ : state) {
        if (i % ring.size() == 0) {
            state.PauseTiming();
            // Null only on the first iteration, before any session exists.
            if (session != nullptr)
                srtp_dealloc(session);
            session = bareSession(true, k);
            state.ResumeTiming();
        }
        const std::vector<uint8_t> &b = ring[i++ % ring.size()];
        rtp_packet *p = rtp_packet_create_from_data(nullptr, b.data(), b.size(), "bench", true);
        // The copy keeps the ring's bytes intact for the next pass, since unprotect decrypts in
        // place.
        memcpy(buffer.data(), p->data, static_cast<size_t>(p->length));
        int length = p->length;
        srtp_unprotect(session, buffer.data(), &length);
        benchmark::DoNotOptimize(buffer.data());
        rtp_packet_release(p);
    }
    state.SetItemsProcessed(state.iterations());
    srtp_dealloc(session);
}
BENCHMARK(BM_BareSrtpUnprotect);

} // namespace

BENCHMARK_MAIN();
