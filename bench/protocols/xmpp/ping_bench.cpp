// IQ ping round trips per second against prosody on loopback, one request
// in flight at a time, over STARTTLS.
#include <benchmark/benchmark.h>

#include <atomic>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/xmpp/timer.h"
#include "tests/kit/prosody/prosody_kit.h"
#include "tests/protocols/xmpp/peer_client.h"

namespace {

const char kPing[] = "<ping xmlns='urn:xmpp:ping'/>";

class Pong : public Xmpp::IqResponseHandler {
public:
    explicit Pong(XmppTest::WaitingEventHandler *events) : m_events(events) {}
    void responseComplete() override
    {
        done = true;
        m_events->notify();
    }
    std::atomic<bool> done{false};

private:
    XmppTest::WaitingEventHandler *m_events;
};

// Process-wide libraries are initialised and a prosody server is started with one account. A
// client then logs in over STARTTLS before timing begins. Each iteration sends one ping IQ with a
// fresh id and waits for its response before sending the next.
void BM_PingRoundTrip(benchmark::State &state)
{
    wq_environment_initialise_multithreading(nullptr);
    wq_environment_winsock_startup();
    wq_time_initialise();
    wq_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    wq_ssl_initialise(true);
    Xmpp::xmppTimerSetPaused(true);
    ProsodyKit::ProsodyServer server;
    ProsodyKit::ProsodyServer::Options options;
    options.accounts.push_back({"bench", "bench-password"});
    if (!server.start(options)) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    XmppTest::WaitingEventHandler events;
    XmppTest::PeerClient *client = new XmppTest::PeerClient(&events, "bench", server.domain(), "bench-password");
    client->setServerAddress("127.0.0.1", server.clientPort());
    client->start();
    // After the certificate failure is reported, the server's certificate is accepted, and the
    // session must then connect.
    events.waitFor([&] { return !events.certificateFailures.empty(); });
    client->certificateDecision(true);
    if (!events.waitFor([&] { return events.connectedCount > 0; })) {
        state.SkipWithError("no session");
        client->abortStream();
        client->destroy();
        return;
    }
    uint32_t n = 0;
    for (auto _ : state) {
        // Each iteration uses a new handler on the stack. responseComplete sets done and wakes
        // events, which ends the wait below.
        Pong pong(&events);
        char id[16];
        // Ids run b0, b1, b2 and so on, fitting the 16-byte buffer. The length passed is
        // snprintf's return value.
        int length = snprintf(id, sizeof(id), "b%u", n++);
        client->sendIqTo(server.domain().c_str(), static_cast<uint32_t>(server.domain().size()), id,
                         static_cast<uint32_t>(length), Xmpp::IQ_TYPE_GET, kPing, sizeof(kPing) - 1, &pong, 0);
        // Waits for this ping's response with a limit of 5 in waitFor's units.
        events.waitFor([&] { return pong.done.load(); }, 5);
    }
    state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
    // reasons is counted before closing, so the wait ends once one more reason arrives. The client
    // is destroyed only after that.
    size_t before = events.reasons.size();
    client->closeStream();
    events.waitFor([&] { return events.reasons.size() > before; }, 5);
    client->destroy();
}
// Runs exactly 2000 round trips and reports wall-clock time.
BENCHMARK(BM_PingRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

} // namespace
BENCHMARK_MAIN();
