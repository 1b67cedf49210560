// RFC 5109 throughput: generating one plain FEC packet over 4 and over 16
// packets of 1200 bytes, and rebuilding one lost packet from the others.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/media_common/fec/rfc5109.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// Creates n packets with payload type 96, sequence numbers 0..n-1, timestamp 0, SSRC 7 and a
// 1188-byte payload. With the fixed 12-byte RTP header each packet is 1200 bytes. The caller
// releases them.
std::vector<rtp_packet *> media(int n)
{
    std::vector<uint8_t> payload(1188, 0x6B);
    std::vector<rtp_packet *> packets;
    for (int i = 0; i < n; i++)
        packets.push_back(rtp_packet_create(nullptr, 96, false, static_cast<uint16_t>(i), 0, 7, payload.data(),
                                            payload.size()));
    return packets;
}

void BM_FecGenerate(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<rtp_packet *> packets = media(n);
    for (auto _ : state) {
        // Each iteration builds one FEC packet over all n packets and releases it.
        rtp_packet *fec = rfc5109_generate(nullptr, packets.data(), n);
        benchmark::DoNotOptimize(fec);
        rtp_packet_release(fec);
    }
    // Counts the protected media, n*1200 bytes, per iteration.
    state.SetBytesProcessed(state.iterations() * n * 1200);
    for (rtp_packet *p : packets)
        rtp_packet_release(p);
}
BENCHMARK(BM_FecGenerate)->Arg(4)->Arg(16);

void BM_FecRebuild(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<rtp_packet *> packets = media(n);
    rtp_packet *fec = rfc5109_generate(nullptr, packets.data(), n);
    // Re-reads the FEC packet's bytes as a received datagram, the form a rebuild starts from.
    rtp_packet *wire = rtp_packet_create_from_data(nullptr, fec->data, static_cast<size_t>(fec->length), "fec", false);
    // Leaves out packet 0, so each iteration rebuilds that packet from the n-1 others and the FEC
    // packet.
    std::vector<rtp_packet *> others(packets.begin() + 1, packets.end());
    for (auto _ : state) {
        rtp_packet *rebuilt = rfc5109_rebuild(nullptr, wire, others.data(), n - 1, RFC5109_MODE_PLAIN);
        benchmark::DoNotOptimize(rebuilt);
        rtp_packet_release(rebuilt);
    }
    state.SetBytesProcessed(state.iterations() * n * 1200);
    rtp_packet_release(wire);
    rtp_packet_release(fec);
    for (rtp_packet *p : packets)
        rtp_packet_release(p);
}
BENCHMARK(BM_FecRebuild)->Arg(4)->Arg(16);

} // namespace

BENCHMARK_MAIN();
