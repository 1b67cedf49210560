// Time from a live XMPP stream to the chosen management server and its
// accepted hello, against prosody and one or three scripted management
// components on loopback (their pre-hello answers name coturn, or an
// unanswered port without it), next to a bare slixmpp sign-in plus a
// disco#items query of the same server as the floor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/memory_allocator/provider_basic.h"
#include "common/wq_timer/wq_timer.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/kit/management/management_kit.h"
#include "tests/kit/xmpp_session/xmpp_session_kit.h"
#include "tests/protocols/ice/coturn_peer.h"
#include "tools/xmpp_signin/management/connection_check.h"

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password-1";
// Component i of BM_LiveStreamToAcceptedHello uses kPrefixes[i], so its argument can be at most 3.
const char *const kPrefixes[] = {"management", "management2", "management3"};

ProsodyKit::ProsodyServer::Options serverOptions()
{
    ProsodyKit::ProsodyServer::Options options;
    options.accounts.push_back({kUser, kPassword});
    // All three components are configured on the server, whichever count a run starts.
    for (const char *prefix : kPrefixes)
        options.components.push_back(ManagementKit::componentFor("localhost", prefix));
    return options;
}

// Created on the first call and kept for the process, so every check in every iteration shares one
// timer system.
WqTimerSystem *timers()
{
    static MemoryAllocatorProviderBasic *allocator = MemoryAllocatorProviderBasic::create(16);
    static WqTimerSystem *system = WqTimerSystem::Create(allocator);
    return system;
}

uint16_t probePort()
{
    // coturn is started at most once. A failed start is reported and not retried, since the static
    // then holds null.
    static IceTestKit::CoturnPeer *coturn = [] {
        IceTestKit::CoturnPeer *peer = new IceTestKit::CoturnPeer();
        if (!peer->start()) {
            std::fprintf(stderr, "coturn did not start (%s): probes go unanswered\n", peer->error().c_str());
            delete peer;
            return static_cast<IceTestKit::CoturnPeer *>(nullptr);
        }
        return peer;
    }();
    // Without coturn, the probe port is a free loopback port on which nothing answers.
    return coturn != nullptr ? coturn->serverPort() : IceTestKit::freeLoopbackPort();
}

void answerEverything(ManagementKit::ManagementComponent &component, uint16_t port)
{
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    component.answerResult("clientPreHello", "<clientPreHelloResponse xmlns='" + ns +
                                                 "'><host address='127.0.0.1' port='" + std::to_string(port) +
                                                 "'/></clientPreHelloResponse>");
    component.answerResult("clientHello", "<clientHelloResponse xmlns='" + ns +
                                              "' protocol='2' minProtocol='1' guest='false' expectProfile='false'/>");
    component.answerResult("clientKeepalive", "");
    component.answerResult("turnServerRequest", "<turnServerResponse xmlns='" + ns + "'/>");
}

void BM_LiveStreamToAcceptedHello(benchmark::State &state)
{
    ProsodyKit::ProsodyServer *prosody = SessionKit::processServer(serverOptions());
    if (prosody == nullptr) {
        state.SkipWithError("prosody did not start");
        return;
    }
    // Taken once, before any component starts, so every component names the same port.
    const uint16_t port = probePort();
    std::vector<std::unique_ptr<ManagementKit::ManagementComponent>> components;
    // state.range(0) is 1 or 3, the Arg values given below.
    for (int i = 0; i < state.range(0); ++i) {
        components.emplace_back(new ManagementKit::ManagementComponent());
        // On a failed start the function returns, and the components already made are destroyed
        // with the vector.
        if (!components.back()->start(*prosody, "", kPrefixes[i])) {
            state.SkipWithError("a management component did not start");
            return;
        }
        answerEverything(*components.back(), port);
    }
    for (auto _ : state) {
        // Sign-in, the request timeout and the check's construction run with the clock paused;
        // only check.start until an accepted hello is timed.
        state.PauseTiming();
        auto session = std::make_unique<SessionKit::Session>(*prosody, kUser, kPassword);
        if (!session->goLive()) {
            state.SkipWithError("sign-in failed");
            break;
        }
        session->client->setRequestTimeout(3000);
        SigninManagement::ConnectionCheck check(session->client.get(), session->client->serviceDiscovery(), timers());
        state.ResumeTiming();
        check.start();
        const bool accepted =
            check.waitFor([](const SigninManagement::ConnectionCheck::State &s) { return s.helloAccepted; }, 20);
        state.PauseTiming();
        // Teardown runs paused and before the failure test, so the session is closed even when no
        // hello was accepted.
        session->disconnect();
        check.stop();
        session.reset();
        if (!accepted) {
            state.SkipWithError("no accepted hello");
            // Breaks with timing still paused, since ResumeTiming is not reached.
            break;
        }
        state.ResumeTiming();
    }
}
// Each of the 10 repetitions runs one iteration, that is one sign-in and one check, for 1 and for
// 3 components.
BENCHMARK(BM_LiveStreamToAcceptedHello)
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_SlixmppSigninAndDiscoFloor(benchmark::State &state)
{
    ProsodyKit::ProsodyServer *prosody = SessionKit::processServer(serverOptions());
    if (prosody == nullptr) {
        state.SkipWithError("prosody did not start");
        return;
    }
    // python3 runs the floor script with the bare JID user@localhost, the password and the
    // server's client port; stderr is discarded, so only the script's stdout is read.
    const std::string command = std::string("/usr/bin/python3 '") + HALYARD_SLIXMPP_FLOOR + "' '" + kUser +
                                "@localhost' '" + kPassword + "' " + std::to_string(prosody->clientPort()) +
                                " 2>/dev/null";
    for (auto _ : state) {
        FILE *pipe = ::popen(command.c_str(), "r");
        char line[64] = {0};
        // Only the first line of output is read, at most 63 characters.
        const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
        if (pipe != nullptr)
            ::pclose(pipe);
        char *end = nullptr;
        // The line must begin with milliseconds: "412.5" gives 412.5, and a line with no leading
        // number leaves end equal to line.
        const double ms = read ? std::strtod(line, &end) : 0.0;
        if (!read || end == line) {
            state.SkipWithError("slixmpp (python3-slixmpp) did not sign in");
            break;
        }
        // Seconds are expected: 412.5 ms is set as 0.4125 s, so starting python3 and the pipe does
        // not count.
        state.SetIterationTime(ms / 1000.0);
    }
}
// UseManualTime makes the value from SetIterationTime the only time reported.
BENCHMARK(BM_SlixmppSigninAndDiscoFloor)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
