// Sign-in time to a live stream (STARTTLS, PLAIN, bind) against a real
// prosody on loopback, one connection per iteration.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "tests/kit/xmpp_session/xmpp_session_kit.h"

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password-1";

ProsodyKit::ProsodyServer::Options serverOptions()
{
    ProsodyKit::ProsodyServer::Options options;
    options.accounts.push_back({kUser, kPassword});
    return options;
}

void BM_SignInToLiveStream(benchmark::State &state)
{
    ProsodyKit::ProsodyServer *prosody = SessionKit::processServer(serverOptions());
    if (prosody == nullptr) {
        state.SkipWithError("prosody did not start");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<SessionKit::Session>(*prosody, kUser, kPassword);
        state.ResumeTiming();
        // Accepts the kit's self-signed certificate as a user would.
        bool live = session->goLive();
        state.PauseTiming();
        session.reset();
        if (!live) {
            state.SkipWithError("sign-in failed");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SignInToLiveStream)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
