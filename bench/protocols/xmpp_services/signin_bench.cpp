// Sign-in time to a live stream (STARTTLS, PLAIN, bind) against a real
// prosody on loopback, one connection per iteration.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "common/logging_hub/logging_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "tests/kit/prosody/prosody_kit.h"

namespace {

constexpr char kUser[] = "bench";
constexpr char kPassword[] = "bench-password-1";
constexpr int kWaitSeconds = 20;

class Events : public Xmpp::CommonEventHandler {
public:
    void connected() override { set(m_live); }
    void disconnected(uint32_t) override { set(m_ended); }
    void certificateFailure(int32_t, int32_t) override { set(m_certificate); }
    bool wait(bool &flag)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(kWaitSeconds), [&] { return flag || m_ended; }) && flag;
    }
    bool m_live = false, m_ended = false, m_certificate = false;

private:
    void set(bool &flag)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

ProsodyKit::ProsodyServer *server()
{
    static ProsodyKit::ProsodyServer *instance = [] {
        wq_environment_initialise_multithreading(nullptr);
        wq_environment_winsock_startup();
        wq_time_initialise();
        wq_random_initialise();
        network_socket_initialise(nullptr, nullptr);
        char dir[] = "/tmp/halyard-bench-identity-XXXXXX";
        if (mkdtemp(dir) != nullptr)
            wq_ssl_set_identity_folder(dir);
        wq_ssl_initialise(true);
        auto *s = new ProsodyKit::ProsodyServer;
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kUser, kPassword});
        if (!s->start(options)) {
            std::fprintf(stderr, "prosody: %s\n", s->error().c_str());
            delete s;
            return static_cast<ProsodyKit::ProsodyServer *>(nullptr);
        }
        return s;
    }();
    return instance;
}

class QuietLogger : public LoggingInterface {
public:
    void log(int32_t, int32_t, const char *, va_list) override {}
};

void BM_SignInToLiveStream(benchmark::State &state)
{
    ProsodyKit::ProsodyServer *prosody = server();
    if (prosody == nullptr) {
        state.SkipWithError("prosody did not start");
        return;
    }
    std::string jid = std::string(kUser) + "@" + prosody->domain();
    QuietLogger logger;
    for (auto _ : state) {
        state.PauseTiming();
        Events events;
        Xmpp::Client *client = new Xmpp::Client(&events, nullptr, 64);
        client->setLogger(&logger);
        client->setJid(jid.c_str());
        client->setPassword(kPassword);
        client->setServerAddress("127.0.0.1", prosody->clientPort());
        state.ResumeTiming();
        client->connect(true, true);
        // The kit's certificate is self-signed: accept it as a user would.
        if (events.wait(events.m_certificate) && !client->certificateDecision(true))
            std::fprintf(stderr, "certificate decision not awaited\n");
        bool live = events.wait(events.m_live);
        state.PauseTiming();
        client->disconnect();
        events.wait(events.m_ended);
        client->destroy();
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
