// Time from exchanging candidates to a nominated pair on loopback: our
// agent (controlling) against libnice, and libnice against libnice.

#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/protocols/ice/nice/peer.h"

using namespace IceNiceKit;

namespace {

// Limit in milliseconds for each wait. Reaching it skips the benchmark with "no nominated pair".
constexpr uint32_t kTimeoutMs = 10000;
// Repetition count; each repetition is one timed exchange of a single iteration.
constexpr int kRuns = 20;

// Our agent is built as controlling and the libnice peer as controlled. Gathering and reading both
// sides' credentials and candidates happen before the clock starts. The timed span runs from
// handing each side the other's data until our agent completes and libnice reports ready.
void BM_OursAgainstLibnice(benchmark::State &state)
{
    for (auto _ : state) {
        OurPeer ours(true);
        NicePeer theirs(false);
        if (!theirs.gather()) {
            state.SkipWithError("libnice gathering");
            return;
        }
        std::string ufrag, pwd, niceUfrag, nicePwd;
        ours.credentials(&ufrag, &pwd);
        theirs.credentials(&niceUfrag, &nicePwd);
        const std::vector<IceCandidate> niceCandidates = theirs.localCandidates();
        const std::vector<IceCandidate> ourCandidates = ours.localCandidates();
        const auto start = std::chrono::steady_clock::now();
        theirs.setRemote(ufrag, pwd, ourCandidates);
        ours.setRemote(niceUfrag, nicePwd, niceCandidates);
        Ice::SignalledCandidates record;
        // Our agent is waited on first, then libnice with its own full timeout. A failure in
        // either ends the benchmark.
        if (!ours.waitComplete(kTimeoutMs, &record) || !theirs.waitReady(kTimeoutMs)) {
            state.SkipWithError("no nominated pair");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        // Only this interval is reported, because UseManualTime is set at registration.
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// Same flow with two libnice peers, a controlling and b controlled, to give a baseline.
void BM_LibniceAgainstLibnice(benchmark::State &state)
{
    for (auto _ : state) {
        NicePeer a(true);
        NicePeer b(false);
        if (!a.gather() || !b.gather()) {
            state.SkipWithError("libnice gathering");
            return;
        }
        std::string au, ap, bu, bp;
        a.credentials(&au, &ap);
        b.credentials(&bu, &bp);
        const std::vector<IceCandidate> ac = a.localCandidates();
        const std::vector<IceCandidate> bc = b.localCandidates();
        const auto start = std::chrono::steady_clock::now();
        b.setRemote(au, ap, ac);
        a.setRemote(bu, bp, bc);
        if (!a.waitReady(kTimeoutMs) || !b.waitReady(kTimeoutMs)) {
            state.SkipWithError("no nominated pair");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

}  // namespace

// One iteration per repetition, repeated kRuns (20) times. Only the aggregate rows across those 20
// are reported.
BENCHMARK(BM_OursAgainstLibnice)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
BENCHMARK(BM_LibniceAgainstLibnice)->Iterations(1)->Repetitions(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
