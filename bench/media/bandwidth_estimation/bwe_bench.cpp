// Cost of the receive-side estimator per packet, and its memory per stream.
// Packets are 1200 bytes every 4.8 ms (2 Mbit/s) on a manual clock, with a
// periodic update every 100 ms as the receiver's report would run it.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>

#include "media/bandwidth_estimation/remote_bitrate_estimator_abs_send_time.h"
#include "media/bandwidth_estimation/wq_bandwidth_estimator.h"
#include "tests/media/bandwidth_estimation/manual_clock.h"

namespace {

class NullObserver : public webrtc::RemoteBitrateObserver {
public:
    void estimateChanged(const std::vector<uint32_t> &, uint32_t bps) override { last = bps; }
    uint32_t last = 0;
};

constexpr int64_t kPacketGapUs = 4800;
constexpr uint32_t kPacketBytes = 1200;

// Feeds count packets of one SSRC, advancing the clock; every packet sent
// kPacketGapUs after the previous, arriving with +-1 ms of jitter.
void feed(webrtc::RemoteBitrateEstimatorAbsSendTime &estimator, ManualClock &clock, int64_t *sendUs, int count,
          uint32_t ssrc = 1)
{
    for (int i = 0; i < count; ++i) {
        webrtc::RtpPacketHeader header;
        header.ssrc = ssrc;
        header.extension.hasAbsoluteSendTime = true;
        header.extension.absoluteSendTime = absSendTimeOfUs(*sendUs);
        estimator.addPacket(clock.nowMs() + ((*sendUs / kPacketGapUs) % 3 == 0 ? 1 : 0), kPacketBytes, header, true);
        *sendUs += kPacketGapUs;
        clock.advanceUs(kPacketGapUs);
        if ((*sendUs / kPacketGapUs) % 21 == 0)
            estimator.periodicUpdate();
    }
}

// Steady state: probing is over and the estimate is valid.
void BM_AddPacketSteady(benchmark::State &state)
{
    ManualClock clock(1000);
    NullObserver observer;
    webrtc::RemoteBitrateEstimatorAbsSendTime estimator(&observer, &clock, 500000);
    int64_t sendUs = 0;
    feed(estimator, clock, &sendUs, 1000); // 4.8 s
    for (auto _ : state)
        feed(estimator, clock, &sendUs, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddPacketSteady);

// The first packets of a stream, while every packet is a probe and the
// probe clusters are scanned per packet.
void BM_AddPacketWhileProbing(benchmark::State &state)
{
    const int packets = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ManualClock clock(1000);
        NullObserver observer;
        auto estimator = std::make_unique<webrtc::RemoteBitrateEstimatorAbsSendTime>(&observer, &clock, 500000);
        int64_t sendUs = 0;
        state.ResumeTiming();
        feed(*estimator, clock, &sendUs, packets);
        state.PauseTiming();
        estimator.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * packets);
}
BENCHMARK(BM_AddPacketWhileProbing)->Arg(100)->Arg(400);

// Through the holder, as the RTP receiver calls it.
void BM_HolderAddPacket(benchmark::State &state)
{
    ManualClock clock(1000);
    MediaClockOverride override(&clock);
    WqBandwidthEstimator *bwe = wq_bwe_create();
    int64_t sendUs = 0;
    uint32_t sequence = 0;
    for (auto _ : state) {
        wq_bwe_add_packet(bwe, 7, sequence++, static_cast<uint64_t>(clock.nowMs()), absSendTimeOfUs(sendUs),
                          kPacketBytes);
        sendUs += kPacketGapUs;
        clock.advanceUs(kPacketGapUs);
        if (sequence % 21 == 0)
            benchmark::DoNotOptimize(wq_bwe_estimate(bwe));
    }
    wq_bwe_destroy(bwe);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HolderAddPacket);

// Heap held by one estimator after 10 s of one stream, and what each
// further stream (SSRC) adds.
void BM_MemoryPerStream(benchmark::State &state)
{
    for (auto _ : state) {
        ManualClock clock(1000);
        NullObserver observer;
        const size_t before = mallinfo2().uordblks;
        auto estimator = std::make_unique<webrtc::RemoteBitrateEstimatorAbsSendTime>(&observer, &clock, 500000);
        int64_t sendUs = 0;
        feed(*estimator, clock, &sendUs, 2083); // 10 s
        const size_t oneStream = mallinfo2().uordblks - before;
        for (uint32_t ssrc = 2; ssrc <= 101; ++ssrc)
            feed(*estimator, clock, &sendUs, 1, ssrc);
        const size_t hundredMore = mallinfo2().uordblks - before - oneStream;
        state.counters["bytes_one_stream"] = static_cast<double>(oneStream);
        state.counters["bytes_per_extra_ssrc"] = static_cast<double>(hundredMore) / 100.0;
        state.counters["sizeof_estimator"] = static_cast<double>(sizeof(webrtc::RemoteBitrateEstimatorAbsSendTime));
    }
}
BENCHMARK(BM_MemoryPerStream)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
