// The crash-server lookup against a real prosody: the request goes to the
// account's own bare JID, which the server answers for the account; with no
// crash service behind it the lookup is reported as not found, exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_ssl/wq_ssl.h"
#include "protocols/wq_crash_server_messages/crash_server_messages.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "tests/kit/prosody/prosody_kit.h"
#include "tests/protocols/xmpp/xmpp_peer_client.h"

namespace {

using XmppTest::WaitingEventHandler;

constexpr char kUser[] = "lorenzo";
constexpr char kPassword[] = "Belmont-Garden-23";

class Outcome : public WqCrashServerMessages::CrashServerFindResponseCallback {
public:
    explicit Outcome(WaitingEventHandler *events) : m_events(events) {}
    void crashServerFound(const std::string &) override
    {
        ++found;
        m_events->notify();
    }
    void crashServerNotFound() override
    {
        ++notFound;
        m_events->notify();
    }
    std::atomic<int> found{0};
    std::atomic<int> notFound{0};

private:
    WaitingEventHandler *m_events;
};

void initialiseNetwork()
{
    wq_environment_initialise_multithreading(nullptr);
    wq_environment_winsock_startup();
    wq_time_initialise();
    wq_random_initialise();
    network_socket_initialise(nullptr, nullptr);
    char dir[] = "/tmp/halyard-crash-identity-XXXXXX";
    if (mkdtemp(dir) != nullptr)
        wq_ssl_set_identity_folder(dir);
    wq_ssl_initialise(true);
}

TEST(CrashServerPeerTest, OwnAccountWithoutCrashServiceIsNotFound)
{
    initialiseNetwork();
    ProsodyKit::ProsodyServer server;
    ProsodyKit::ProsodyServer::Options options;
    options.accounts.push_back({kUser, kPassword});
    ASSERT_TRUE(server.start(options)) << server.error();

    WaitingEventHandler events;
    std::unique_ptr<Xmpp::Client> client(new Xmpp::Client(&events, nullptr, 64));
    const std::string jid = std::string(kUser) + "@" + server.domain();
    client->setLogger(nullptr);
    client->setClientType(Xmpp::CLIENT_TYPE_PC);
    client->setJid(jid.c_str());
    client->setPassword(kPassword);
    client->setServerAddress("127.0.0.1", server.clientPort());
    client->connect(true, true);
    ASSERT_TRUE(events.waitFor([&] { return !events.certificateFailures.empty() || !events.reasons.empty(); }));
    if (!events.certificateFailures.empty()) {
        ASSERT_TRUE(client->certificateDecision(true));
    }
    ASSERT_TRUE(events.waitFor([&] { return events.connectedCount > 0 || !events.reasons.empty(); }));
    ASSERT_EQ(1, events.connectedCount) << server.log();

    Outcome outcome(&events);
    WqCrashServerMessages::CrashServerFindRequestSender sender(client.get(), &outcome);
    ASSERT_TRUE(sender.send());
    ASSERT_TRUE(events.waitFor([&] { return outcome.found + outcome.notFound > 0; })) << server.log();
    EXPECT_EQ(0, outcome.found);
    EXPECT_EQ(1, outcome.notFound);
    std::string url = "untouched";
    // An error answer or, while the engine drops answers without a from to
    // requests sent to the own bare JID, no answer: either way a failure.
    EXPECT_NE(0u, sender.getCrashServerFindResponse(&url));
    EXPECT_EQ("", url);

    size_t reasons = events.reasons.size();
    client->disconnect();
    events.waitFor([&] { return events.reasons.size() > reasons; });
    client.release()->destroy();
}

} // namespace
