// Packets per second through the send path (builder -> rtp_tx with a null
// output) and the receive path (datagram parse -> rtp_rx with 5 % of the
// packets reordered by two -> pull), plain and with SRTP
// (AES_CM_128_HMAC_SHA1_80), for 1200-byte packets; BM_CopyOnly is the
// baseline of one packet copy per packet. Compare with media_srtp_bench for
// the bare libsrtp figures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/media_common/rtp_transmitter/rtp_tx.h"

namespace {

constexpr int kProfile = 1; // srtp_profile_aes128_cm_sha1_80
// Bytes of payload that send_one copies into every packet; BM_CopyOnly builds its packet from the
// same count.
constexpr int kPayload = 1176;
// Packets per frame: send_one gives packets 0 to 3 timestamp 0, packets 4 to 7 timestamp 3000, and
// so on, and sets the completion flag only on the last packet of each group of four.
constexpr int kFramePackets = 4;

const uint8_t kKey[30] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3, 2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7};

// Builds a transmitter with a fixed SSRC, payload type 96 and a 1300-byte packet limit, keyed for
// SRTP when asked. When keep is non-null the send callback copies each outgoing packet into it,
// from the start of its prefix bytes to the end of its data, so BM_Receive replays the bytes as
// they leave. With null the callback drops everything, which is the null output BM_Send measures.
rtp_tx *make_tx(bool srtp, int fec_interval, std::vector<std::vector<uint8_t>> *keep)
{
    // Runs on every make_tx call, so every benchmark run initialises the environment before its
    // transmitter exists.
    media_environment_initialise(0);
    rtp_tx *tx = rtp_tx_create(nullptr, "bench");
    rtp_tx_set_ssrc(tx, 0x0B0B0B0B);
    rtp_packet_builder *pb = rtp_tx_get_packet_builder(tx);
    rtp_packet_builder_set_payload_type(pb, 96);
    rtp_packet_builder_set_max_packet_size(pb, 1300);
    if (srtp)
        rtp_tx_srtp_add_key(tx, 0, true, kProfile, kKey, sizeof kKey);
    // Zero for most cases; only BM_Send's {1, 4} argument set turns FEC on.
    rtp_tx_set_fec_interval(tx, fec_interval);
    rtp_tx_set_send_callback(tx, keep, [](void *owner, rtp_packet *p) {
        auto *k = static_cast<std::vector<std::vector<uint8_t>> *>(owner);
        // A null owner ends the send path here without any copy.
        if (k != nullptr)
            k->emplace_back(p->data - p->used_prefix_bytes, p->data + p->length);
    });
    return tx;
}

// Timestamp is the frame index times 3000, e.g. i = 9 is frame 2 and gets 6000. The payload goes
// straight into the space rtp_packet_data reserves in the builder, and rtp_packet_bytes_written
// commits it before the packet is completed.
void send_one(rtp_tx *tx, int i, const uint8_t *payload)
{
    rtp_packet_builder *pb = rtp_tx_get_packet_builder(tx);
    rtp_packet_builder_set_timestamp(pb, static_cast<uint32_t>(i / kFramePackets) * 3000u, 1);
    memcpy(rtp_packet_data(pb, kPayload), payload, kPayload);
    rtp_packet_bytes_written(pb, kPayload);
    rtp_packet_complete(pb, (i + 1) % kFramePackets == 0, true, nullptr, 0);
}

// Range 0 turns SRTP on, range 1 sets the FEC interval. Each iteration sends one packet, so items
// per second reads as packets per second.
void BM_Send(benchmark::State &state)
{
    rtp_tx *tx = make_tx(state.range(0) != 0, static_cast<int>(state.range(1)), nullptr);
    std::vector<uint8_t> payload(kPayload, 0x5A);
    int i = 0;
    for (auto _ : state)
        send_one(tx, i++, payload.data());
    state.SetItemsProcessed(state.iterations());
    rtp_tx_destroy(tx);
}
BENCHMARK(BM_Send)->ArgNames({"srtp", "fec"})->Args({0, 0})->Args({1, 0})->Args({1, 4});

// Captures 4096 packets from a real transmitter once, untimed, then feeds one datagram per
// iteration through parse, receive and pull.
void BM_Receive(benchmark::State &state)
{
    const bool srtp = state.range(0) != 0;
    std::vector<std::vector<uint8_t>> wire;
    rtp_tx *tx = make_tx(srtp, 0, &wire);
    std::vector<uint8_t> payload(kPayload, 0x5A);
    // Capture runs before the timed loop, so building and sending these packets never counts.
    constexpr int kPackets = 4096;
    for (int i = 0; i < kPackets; i++)
        send_one(tx, i, payload.data());
    rtp_tx_destroy(tx);
    // The swaps start at i = 20, so the first packets arrive in order, and stop at 4080, the last
    // i with i + 2 inside 4096: 204 swaps in all.
    for (size_t i = 20; i + 2 < wire.size(); i += 20)
        std::swap(wire[i], wire[i + 2]); // 5 % reordered by two
    rtp_rx *rx = nullptr;
    size_t at = 0;
    char report[2048];
    rtp_packet *out[16];
    for (auto _ : state) {
        // True on the first iteration and each time the replay wraps. The receiver is rebuilt with
        // timing paused, so replayed sequence numbers and SRTP indices never meet the state of the
        // previous pass.
        if (at % wire.size() == 0) {
            state.PauseTiming();
            rtp_rx_destroy(rx);
            rx = rtp_rx_create(nullptr, "bench");
            // Payload type 96 is the one make_tx gives its packets. The SRTP key, profile and
            // arguments match the sender's exactly.
            rtp_rx_add_payload_type(rx, 96, 0xFF, 90000, true, 0);
            if (srtp)
                rtp_rx_srtp_add_key(rx, 0, true, kProfile, kKey, sizeof kKey);
            state.ResumeTiming();
        }
        const std::vector<uint8_t> &d = wire[at % wire.size()];
        // Each datagram is parsed into a fresh packet, as one from the network would be. The local
        // reference is released as soon as rtp_rx_receive returns.
        rtp_packet *p = rtp_packet_create_from_data(nullptr, d.data(), d.size(), "bench", false);
        rtp_rx_receive(rx, p);
        rtp_packet_release(p);
        // Takes whatever the receiver has ready, at most 16, and releases each packet at once, so
        // nothing builds up across iterations.
        const int n = rtp_rx_get_packets(rx, out, 16);
        for (int k = 0; k < n; k++)
            rtp_packet_release(out[k]);
        // Every 512 datagrams a report is written into the 2048-byte buffer inside the timed
        // region, which spreads its cost over the measured packets.
        if (++at % 512 == 0)
            rtp_rx_get_report(rx, report, sizeof report, true);
    }
    state.SetItemsProcessed(state.iterations());
    rtp_rx_destroy(rx);
}
BENCHMARK(BM_Receive)->ArgNames({"srtp"})->Arg(0)->Arg(1);

// Builds one packet once; each iteration only copies and releases it.
void BM_CopyOnly(benchmark::State &state)
{
    media_environment_initialise(0);
    std::vector<uint8_t> payload(kPayload, 0x5A);
    rtp_packet *p = rtp_packet_create(nullptr, 96, false, 1, 2, 3, payload.data(), payload.size());
    for (auto _ : state) {
        rtp_packet *c = rtp_packet_copy(nullptr, p, "bench");
        // Touching the copy's data keeps the compiler from dropping the copy.
        benchmark::DoNotOptimize(c->data);
        rtp_packet_release(c);
    }
    state.SetItemsProcessed(state.iterations());
    rtp_packet_release(p);
}
BENCHMARK(BM_CopyOnly);

} // namespace

BENCHMARK_MAIN();
