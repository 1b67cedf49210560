// Roster pushes over a fake transport: only the own account may push, and a
// sender hidden behind the attribute limit is not taken for the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/client/roster.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

// Records only updates, as "jid" strings; the test counts them to see whether a push was accepted.
class RecordingRoster : public Xmpp::RosterEventHandler {
public:
    void itemUpdated(const char *jid, uint32_t length, uint32_t, const char *const *, uint32_t) override
    {
        updates.emplace_back(jid, length);
    }
    void itemRemoved(const char *, uint32_t) override {}
    void rosterReceived() override {}
    void rosterRequested() override {}
    void connectionDown(uint32_t) override {}
    std::vector<std::string> updates;
};

TEST(RosterPush, OnlyTheOwnAccountMayPush)
{
    wq_random_initialise();
    Xmpp::xmppTimerSetPaused(true);
    // A push with no from, or from the own bare JID, is accepted; a foreign sender is refused,
    // even when filler attributes push the from attribute past the attribute limit.
    struct Case {
        const char *name;
        std::string sender; // attributes written before the push's payload
        bool accepted;
    } const cases[] = {
        {"no from", "", true},
        {"own bare jid", " from='juliet@im.example.com'", true},
        {"foreign", " from='romeo@example.net'", false},
        {"foreign behind the attribute limit", XmppTest::fillerAttributes() + " from='romeo@example.net'", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XmppTest::RecordingEventHandler events;
        XmppTest::TestEngine engine(&events);
        engine.goLive();
        RecordingRoster handler;
        Xmpp::Roster roster(&engine, &handler);
        // Empties the send queue before the push, so only the push's effects remain.
        engine.fake().drain();
        engine.feed("<iq type='set' id='push1'" + c.sender +
                    "><query xmlns='jabber:iq:roster'><item jid='mallory@evil.example' subscription='both'/>"
                    "</query></iq>");
        // An accepted push reports exactly the one mallory item; a refused one reports nothing.
        EXPECT_EQ(c.accepted ? 1u : 0u, handler.updates.size());
    }
}

} // namespace
