// The crash-server lookup against a real prosody: the request goes to the
// account's own bare JID, which the server answers for the account (without
// a from attribute); with no crash service behind it the lookup is reported
// as not found, exactly once, from the server's error answer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "protocols/wq_crash_server_messages/crash_server_messages.h"
#include "protocols/xmpp/types.h"
#include "tests/kit/xmpp_session/peer_suite.h"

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

class CrashServerPeerTest : public SessionKit::PeerSuite<CrashServerPeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts.push_back({kUser, kPassword});
        return options;
    }
};

TEST_F(CrashServerPeerTest, OwnAccountWithoutCrashServiceIsNotFound)
{
    SessionKit::Session session(*s_server, kUser, kPassword);
    ASSERT_TRUE(session.goLive()) << s_server->log();

    Outcome outcome(&session.events);
    WqCrashServerMessages::CrashServerFindRequestSender sender(session.client.get(), &outcome);
    ASSERT_TRUE(sender.send());
    ASSERT_TRUE(session.events.waitFor([&] { return outcome.found + outcome.notFound > 0; })) << s_server->log();
    EXPECT_EQ(0, outcome.found);
    EXPECT_EQ(1, outcome.notFound);
    std::string url = "untouched";
    uint32_t status = sender.getCrashServerFindResponse(&url);
    // The server's error answer, not the request's time-out.
    EXPECT_NE(Xmpp::STANZA_ERROR_NONE, status);
    EXPECT_NE(Xmpp::STANZA_ERROR_NO_RESPONSE, status);
    EXPECT_EQ("", url);
}

} // namespace
