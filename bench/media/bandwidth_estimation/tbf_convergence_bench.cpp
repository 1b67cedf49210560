// Time to converge on a real 1 Mbit/s tbf link between two network
// namespaces, for a sender paced at up to 2 Mbit/s that follows
//   - the receive-side estimator (its REMB-like feedback), or
//   - the RTCP-driven send-rate adaptation alone (report blocks once a
//     second with the receiver's highest sequence number and loss).
// Each run starts unlimited for 2 s, then applies the limit. "converge_ms"
// is the time from the limit until the sender's rate first lies within 15 %
// of the link rate; "settled_bps" the median rate over the run's last 10 s.
// Needs root and iproute2; run by hand (not part of ctest).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "media/bandwidth_estimation/media_downspeeding.h"
#include "media/bandwidth_estimation/remote_bitrate_estimator_abs_send_time.h"
#include "tests/media/bandwidth_estimation/netns_link.h"

namespace {

// Link limit applied after the unlimited phase; the convergence band is 850000 to 1150000 bit/s.
constexpr uint32_t kLinkBps = 1000000;
// Upper bound for the sender's rate; it is also the rate passed to link.start.
constexpr uint32_t kMaxSendBps = 2000000;
// Length of the limited phase; report reads its last 10 s as the settled window.
constexpr int64_t kLimitedMs = 30000;

// webrtc::Clock built only on NetnsLink::monotonicMs, so its resolution is one millisecond: nowUs
// is ms*1000, NTP time carries whole seconds with a zero fraction, and nowNtpMs returns the
// monotonic milliseconds.
class MonotonicClock : public webrtc::Clock {
public:
    int64_t nowMs() override { return NetnsLink::monotonicMs(); }
    int64_t nowUs() override { return NetnsLink::monotonicMs() * 1000; }
    void nowNtp(uint32_t *s, uint32_t *f) override { *s = static_cast<uint32_t>(nowMs() / 1000), *f = 0; }
    int64_t nowNtpMs() override { return nowMs(); }
};

// Keeps the estimator's latest estimate in an atomic, because it is written from the estimator's
// callback and read in the link's tick callback.
class Feedback : public webrtc::RemoteBitrateObserver {
public:
    void estimateChanged(const std::vector<uint32_t> &, uint32_t bps) override { value.store(bps); }
    std::atomic<uint32_t> value{0};
};

// Sender rate samples taken on each tick; the mutex guards add against report.
struct Trace {
    std::mutex mutex;
    std::vector<std::pair<int64_t, uint32_t>> rates; // time, sender rate

    void add(int64_t ms, uint32_t bps)
    {
        std::lock_guard<std::mutex> lock(mutex);
        rates.emplace_back(ms, bps);
    }
    // converge_ms is the delay from limitMs to the first sample in the 85-115 % band, or -1 if no
    // sample ever enters it. settled_bps is the median of the samples from the last 10 s before
    // endMs. kLinkBps*115 fits in uint32 (115000000), so the band is exact.
    void report(benchmark::State &state, int64_t limitMs, int64_t endMs)
    {
        std::lock_guard<std::mutex> lock(mutex);
        int64_t converge = -1;
        std::vector<uint32_t> tail;
        for (const auto &r : rates) {
            if (r.first >= limitMs && converge < 0 && r.second >= kLinkBps * 85 / 100 &&
                r.second <= kLinkBps * 115 / 100)
                converge = r.first - limitMs;
            if (r.first >= endMs - 10000)
                tail.push_back(r.second);
        }
        // Taking element size/2 after sorting gives the upper of the two middle values when the
        // count is even.
        std::sort(tail.begin(), tail.end());
        state.counters["converge_ms"] = static_cast<double>(converge);
        state.counters["settled_bps"] = tail.empty() ? 0.0 : static_cast<double>(tail[tail.size() / 2]);
    }
};

void sleepMs(int64_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void BM_TbfConvergeReceiveSideEstimator(benchmark::State &state)
{
    // A non-empty reason (for example no root or no iproute2) skips the benchmark without running
    // it.
    const std::string reason = NetnsLink::unavailableReason();
    if (!reason.empty()) {
        state.SkipWithError(reason.c_str());
        return;
    }
    for (auto _ : state) {
        NetnsLink link;
        // A fresh link is set up for every iteration; if setup fails, the run is skipped.
        if (!link.setUp()) {
            state.SkipWithError(link.error().c_str());
            return;
        }
        MonotonicClock clock;
        Feedback feedback;
        webrtc::RemoteBitrateEstimatorAbsSendTime estimator(&feedback, &clock, 500000);
        Trace trace;
        // The first callback receives each arriving packet's absolute send time, arrival ms,
        // sequence number and length; the second runs on each tick.
        link.start(
            kMaxSendBps, 1200,
            [&](uint32_t ast, int64_t arrivalMs, uint16_t, uint32_t length) {
                webrtc::RtpPacketHeader header;
                header.ssrc = 1;
                header.extension.hasAbsoluteSendTime = true;
                header.extension.absoluteSendTime = ast;
                estimator.addPacket(arrivalMs, length, header, true);
            },
            [&](int64_t nowMs) {
                estimator.periodicUpdate();
                // Zero means the estimator has not produced an estimate yet, so the rate is left
                // alone. Otherwise the estimate is clamped to 100000..2000000; an estimate of 3
                // Mbit/s, for example, sends at 2 Mbit/s.
                if (feedback.value.load() != 0)
                    link.setSendRate(std::min(std::max(feedback.value.load(), 100000u), kMaxSendBps));
                trace.add(nowMs, link.sendRate());
            });
        // The link runs unlimited for 2 s, then setRate applies the limit, and the limit time is
        // taken right after.
        sleepMs(2000);
        link.setRate(kLinkBps);
        const int64_t limitMs = NetnsLink::monotonicMs();
        sleepMs(kLimitedMs);
        link.stop();
        trace.report(state, limitMs, NetnsLink::monotonicMs());
        // The reported time is the limited phase, about kLimitedMs.
        state.SetIterationTime(static_cast<double>(NetnsLink::monotonicMs() - limitMs) / 1000.0);
    }
}
BENCHMARK(BM_TbfConvergeReceiveSideEstimator)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The receiver's side of RTCP: the extended highest sequence number and the
// cumulative loss, read once a second into a report block.
struct ReceiverStatistics {
    std::mutex mutex;
    bool started = false;
    uint32_t baseSequence = 0;
    // Counts sequence wraps in steps of 0x10000, so cycles+maxSequence is the extended highest
    // sequence number.
    uint32_t cycles = 0;
    uint16_t maxSequence = 0;
    uint32_t received = 0;

    // The first packet sets both base and max. A later number less than 0x8000 ahead of max (mod
    // 2^16) advances max, and a numerically smaller one means a wrap. For example, max 65534
    // followed by 2: 2-65534 is 4 mod 65536, so cycles gains 65536 and the extended value is
    // 65538. Older packets leave max alone, but every packet counts as received.
    void onPacket(uint16_t sequence)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!started) {
            started = true;
            baseSequence = sequence;
            maxSequence = sequence;
        } else if (static_cast<uint16_t>(sequence - maxSequence) < 0x8000) {
            if (sequence < maxSequence)
                cycles += 0x10000;
            maxSequence = sequence;
        }
        ++received;
    }
    // Builds a report block. Expected is extended-base+1, and lost is expected-received. For
    // example, base 100, extended 199 and 95 received give 100 expected and 5 lost. The round-trip
    // time is fixed at 2 ms.
    Rtcp::ReportBlock block()
    {
        std::lock_guard<std::mutex> lock(mutex);
        Rtcp::ReportBlock b{};
        b.ssrc = 1;
        b.extendedHighestSequence = cycles + maxSequence;
        const int64_t expected = static_cast<int64_t>(b.extendedHighestSequence) - baseSequence + 1;
        b.cumulativeLost = static_cast<int32_t>(expected - received);
        b.roundTripTimeMs = 2;
        return b;
    }
};

void BM_TbfConvergeSendRateAdaptationAlone(benchmark::State &state)
{
    const std::string reason = NetnsLink::unavailableReason();
    if (!reason.empty()) {
        state.SkipWithError(reason.c_str());
        return;
    }
    for (auto _ : state) {
        NetnsLink link;
        if (!link.setUp()) {
            state.SkipWithError(link.error().c_str());
            return;
        }
        ReceiverStatistics statistics;
        MediaDownspeeding downspeeding;
        downspeeding.clear();
        downspeeding.initialize(kMaxSendBps, 1420);
        Trace trace;
        int64_t lastReportMs = -1;
        link.start(
            kMaxSendBps, 1200, [&](uint32_t, int64_t, uint16_t sequence, uint32_t) { statistics.onPacket(sequence); },
            [&](int64_t nowMs) {
                // The first tick reports at once with elapsed 0; after that a report runs once at
                // least 1000 ms have passed.
                if (lastReportMs < 0 || nowMs - lastReportMs >= 1000) {
                    MediaDownspeedingResult result;
                    const uint32_t elapsed = lastReportMs < 0 ? 0 : static_cast<uint32_t>(nowMs - lastReportMs);
                    const Rtcp::ReportBlock block = statistics.block();
                    downspeeding.update(&result, elapsed, block, link.sendRate(), 0, 0, block.roundTripTimeMs);
                    // The adapted rate is never set below 50000 bit/s.
                    link.setSendRate(std::max(result.bitrate, 50000u));
                    lastReportMs = nowMs;
                }
                trace.add(nowMs, link.sendRate());
            });
        sleepMs(2000);
        link.setRate(kLinkBps);
        const int64_t limitMs = NetnsLink::monotonicMs();
        sleepMs(kLimitedMs);
        link.stop();
        trace.report(state, limitMs, NetnsLink::monotonicMs());
        state.SetIterationTime(static_cast<double>(NetnsLink::monotonicMs() - limitMs) / 1000.0);
    }
}
BENCHMARK(BM_TbfConvergeSendRateAdaptationAlone)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
