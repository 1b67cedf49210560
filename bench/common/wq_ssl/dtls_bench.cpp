// DTLS-SRTP handshake time: two of our sessions over the in-memory pipe;
// our client against openssl s_server -dtls over loopback UDP (the server's
// start is not timed); and openssl s_server -dtls against s_client -dtls
// over loopback (each iteration starts both tools; a run of "openssl
// version" shows what one process start alone costs).

#include <cstdlib>
#include <memory>
#include <vector>
#include <string>

#include <benchmark/benchmark.h>

#include "common/wq_ssl/wq_ssl.h"
#include "tests/common/wq_ssl/dtls_pair.h"
#include "tests/common/wq_ssl/dtls_udp_bridge.h"
#include "tests/common/wq_ssl/test_support.h"

namespace {

// A function-local static gives every benchmark in the process the same scratch folder, created on
// the first call and kept until the process exits.
SslTest::ScratchFolder &folder()
{
    static SslTest::ScratchFolder instance;
    return instance;
}

bool setUp()
{
    // The lambda runs only once, so the library is initialised and the key and certificate are
    // generated once per process. Later calls return the cached result, and that includes a
    // failure, so every benchmark after a failed set-up is skipped. The && stops early: if
    // wq_ssl_initialise fails, openssl req is not run.
    static bool ready = [] {
        wq_ssl_set_identity_folder(folder().path().c_str());
        // The P-256 key and self-signed certificate written here are the peer.pem and peer.key
        // files that the s_server and s_client runs below load with -cert and -key.
        return wq_ssl_initialise(false) &&
               SslTest::run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                            folder().file("peer.key") + "' -out '" + folder().file("peer.pem") +
                            "' -subj /CN=peer -days 2");
    }();
    return ready;
}

void BM_DtlsSrtpHandshakeInMemory(benchmark::State &state)
{
    if (!setUp()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        // The pair is built inside the loop, so each iteration times its construction, the whole
        // handshake and its destruction at the end of the iteration.
        SslTest::DtlsPair pair;
        pair.server.session->startAsServer();
        pair.client.session->startAsClient();
        // A false result from run() stops the benchmark with an error instead of recording a time.
        if (!pair.run()) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}
// UseRealTime reports wall-clock time, which counts the work done outside the benchmark thread's
// CPU time.
BENCHMARK(BM_DtlsSrtpHandshakeInMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DtlsSrtpClientAgainstOpensslServer(benchmark::State &state)
{
    if (!setUp()) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // With -accept on port 0 the OS picks a free port, so the real port has to be read back
        // from the server's output. -naccept 1 makes s_server exit after one connection.
        auto server = std::make_unique<SslTest::ChildProcess>(std::vector<std::string>{
            "openssl", "s_server", "-dtls", "-accept", "127.0.0.1:0", "-naccept", "1", "-use_srtp",
            "SRTP_AES128_CM_SHA1_80", "-cert", folder().file("peer.pem"), "-key", folder().file("peer.key")});
        bool started = server->waitForOutput("ACCEPT");
        auto bridge = std::make_unique<SslTest::UdpBridge>();
        bridge->setPeer(SslTest::acceptedPort(server->output()));
        state.ResumeTiming();
        // This check runs after timing resumes. A server that never printed ACCEPT, or a bridge
        // without a session, ends the benchmark with an error.
        if (!started || !bridge->session) {
            state.SkipWithError("s_server did not start");
            return;
        }
        bridge->session->startAsClient();
        // runUntil drives the bridge until the predicate holds. The handler's complete flag is
        // atomic, so it is read with load().
        if (!bridge->runUntil([&] { return bridge->handler.complete.load(); })) {
            state.SkipWithError("handshake failed");
            return;
        }
        // Stopping the server is not timed either.
        state.PauseTiming();
        bridge.reset();
        server.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DtlsSrtpClientAgainstOpensslServer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpensslDtlsHandshakeLoopback(benchmark::State &state)
{
    if (!setUp()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::string cert = folder().file("peer.pem");
    const std::string key = folder().file("peer.key");
    for (auto _ : state) {
        // Both tool processes are started inside the timed region.
        SslTest::ChildProcess server({"openssl", "s_server", "-dtls", "-accept", "127.0.0.1:0", "-naccept", "1",
                                      "-use_srtp", "SRTP_AES128_CM_SHA1_80", "-cert", cert, "-key", key});
        if (!server.waitForOutput("ACCEPT")) {
            state.SkipWithError("s_server did not start");
            return;
        }
        int port = SslTest::acceptedPort(server.output());
        SslTest::ChildProcess client({"openssl", "s_client", "-dtls", "-connect",
                                      "127.0.0.1:" + std::to_string(port), "-use_srtp", "SRTP_AES128_CM_SHA1_80",
                                      "-cert", cert, "-key", key});
        // The iteration succeeds once s_client prints that SRTP was negotiated. Both ChildProcess
        // objects are destroyed at the end of the iteration, inside the timed region.
        if (!client.waitForOutput("SRTP Extension negotiated")) {
            state.SkipWithError("handshake failed");
            return;
        }
    }
}
BENCHMARK(BM_OpensslDtlsHandshakeLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// This benchmark does not call setUp() because "openssl version" needs no key or certificate.
void BM_OpensslProcessStart(benchmark::State &state)
{
    for (auto _ : state) {
        SslTest::ChildProcess tool({"openssl", "version"});
        tool.finish();
    }
}
BENCHMARK(BM_OpensslProcessStart)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
