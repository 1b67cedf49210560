// Publishing rate to a node of prosody's publish-subscribe component on
// loopback: 1000 items per iteration through one live client, timed until
// the server has handled every publish, which the client sees as the
// node's 1000 events reaching its own subscribed registration. The rate
// is over wall-clock time (the client mostly waits for the server).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "protocols/xmpp/pubsub.h"
#include "tests/kit/xmpp_session/xmpp_session_kit.h"

namespace {

constexpr char kUser[] = "publisher";
constexpr char kPassword[] = "bench-password-2";
constexpr char kNode[] = "bench-items";
constexpr int kItems = 1000;
constexpr int kWaitSeconds = 60;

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

ProsodyKit::ProsodyServer::Options serverOptions()
{
    ProsodyKit::ProsodyServer::Options options;
    options.accounts.push_back({kUser, kPassword});
    // Creating nodes on the component takes an administrator.
    options.admins.push_back(std::string(kUser) + "@" + options.domain);
    return options;
}

void BM_PublishThousandItems(benchmark::State &state)
{
    ProsodyKit::ProsodyServer *prosody = SessionKit::processServer(serverOptions());
    if (prosody == nullptr) {
        state.SkipWithError("prosody did not start");
        return;
    }
    const std::string service = prosody->pubsubService();
    SessionKit::Session session(*prosody, kUser, kPassword);
    if (!session.goLive()) {
        state.SkipWithError("sign-in failed");
        return;
    }
    Xmpp::Client *client = session.client.get();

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
}
BENCHMARK(BM_PublishThousandItems)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
