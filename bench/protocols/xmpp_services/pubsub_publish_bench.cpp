// Publishing rate to a node of prosody's publish-subscribe component on
// loopback: 1000 items per iteration through one live client, timed until
// the server has handled every publish, which the client sees as the
// node's 1000 events reaching its own subscribed registration. The rate
// is over wall-clock time (the client mostly waits for the server).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "common/logging_hub/logging_interface.h"
#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "protocols/xmpp/services/xmpp_pubsub.h"
#include "tests/kit/prosody/prosody_kit.h"

namespace {

constexpr char kUser[] = "publisher";
constexpr char kPassword[] = "bench-password-2";
constexpr char kNode[] = "bench-items";
constexpr int kItems = 1000;
constexpr int kWaitSeconds = 60;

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

// Counts the node's items as they arrive.
class Counter : public Xmpp::PubSubReceiverHandler {
public:
    void itemStart(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t, const char *, uint32_t) override {}
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override {}
    void payloadComplete() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_items;
        m_changed.notify_all();
    }
    void payloadAborted() override {}
    void itemsComplete() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_fetches;
        m_changed.notify_all();
    }
    // Waits until at least count items (or fetches) arrived in all.
    bool waitItems(long count) { return waitFor(m_items, count); }
    bool waitFetches(long count) { return waitFor(m_fetches, count); }
    long items()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items;
    }

private:
    bool waitFor(long &value, long count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(kWaitSeconds), [&] { return value >= count; });
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long m_items = 0;
    long m_fetches = 0;
};

class QuietLogger : public LoggingInterface {
public:
    void log(int32_t, int32_t, const char *, va_list) override {}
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
        // Creating nodes on the component takes an administrator.
        options.admins.push_back(std::string(kUser) + "@" + options.domain);
        if (!s->start(options)) {
            std::fprintf(stderr, "prosody: %s\n", s->error().c_str());
            delete s;
            return static_cast<ProsodyKit::ProsodyServer *>(nullptr);
        }
        return s;
    }();
    return instance;
}

void BM_PublishThousandItems(benchmark::State &state)
{
    ProsodyKit::ProsodyServer *prosody = server();
    if (prosody == nullptr) {
        state.SkipWithError("prosody did not start");
        return;
    }
    const std::string jid = std::string(kUser) + "@" + prosody->domain();
    const std::string service = prosody->pubsubService();
    QuietLogger logger;
    Events events;
    Xmpp::Client *client = new Xmpp::Client(&events, nullptr, 64);
    client->setLogger(&logger);
    client->setJid(jid.c_str());
    client->setPassword(kPassword);
    client->setServerAddress("127.0.0.1", prosody->clientPort());
    client->connect(true, true);
    if (events.wait(events.m_certificate))
        client->certificateDecision(true);
    if (!events.wait(events.m_live)) {
        state.SkipWithError("sign-in failed");
        client->destroy();
        return;
    }

    Xmpp::PubSubNodeConfig config;
    config.maxItems = 1;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    Xmpp::PubSubSender *sender = client->createPubSubSenderForService(service.c_str(), kNode, &config, true, false);
    Counter counter;
    // Subscribes; the answer to its first fetch says the node is ready.
    Xmpp::PubSubReceiverRegistration *registration =
        client->createPubSubReceiverRegistration(&counter, kNode, service.c_str(), 1, __FILE__, __LINE__);
    if (sender == nullptr || registration == nullptr || !counter.waitFetches(1)) {
        state.SkipWithError("node set-up failed");
    } else {
        std::string item = "<sample xmlns='urn:halyard:bench'>" + std::string(160, 's') + "</sample>";
        for (auto _ : state) {
            long target = counter.items() + kItems;
            bool sent = true;
            for (int i = 0; i < kItems && sent; ++i)
                sent = sender->publish(item.data(), static_cast<uint32_t>(item.size()), nullptr);
            if (!sent || !counter.waitItems(target)) {
                state.SkipWithError(sent ? "not every publish was handled" : "publish failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * kItems);
    }
    if (registration != nullptr)
        client->releasePubSubReceiverRegistration(registration, true);
    if (sender != nullptr)
        sender->closeAndDelete();
    client->disconnect();
    events.wait(events.m_ended);
    client->destroy();
}
BENCHMARK(BM_PublishThousandItems)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
