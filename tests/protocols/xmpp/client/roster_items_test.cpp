// Roster items from the network over a fake transport: an item without a
// jid, or with one too long to keep whole, is skipped instead of being
// reported as an empty or cut JID (another contact); the other items of the
// same answer are kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/client/roster.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

class RecordingRoster : public Xmpp::RosterEventHandler {
public:
    void itemUpdated(const char *jid, uint32_t length, uint32_t, const char *const *, uint32_t) override
    {
        items.push_back("update " + std::string(jid, length));
    }
    void itemRemoved(const char *jid, uint32_t length) override { items.push_back("remove " + std::string(jid, length)); }
    void rosterReceived() override {}
    void rosterRequested() override {}
    void connectionDown(uint32_t) override {}
    std::vector<std::string> items;
};

TEST(RosterItems, ItemsWithoutAWholeJidAreSkipped)
{
    wq_random_initialise();
    Xmpp::xmppTimerSetPaused(true);
    const std::string longest(Xmpp::ROSTER_JID_BYTES - 1 - 12, 'a');
    const std::string tooLong(Xmpp::ROSTER_JID_BYTES, 'a');
    struct Case {
        const char *name;
        std::string item;
        std::vector<std::string> expected;
    } const cases[] = {
        {"no jid", "<item subscription='both'/>", {}},
        {"empty jid", "<item jid='' subscription='both'/>", {}},
        {"empty jid removed", "<item jid='' subscription='remove'/>", {}},
        {"jid too long", "<item jid='" + tooLong + "@example.net' subscription='both'/>", {}},
        {"longest kept", "<item jid='" + longest + "@example.net' subscription='both'/>",
         {"update " + longest + "@example.net"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XmppTest::RecordingEventHandler events;
        XmppTest::TestEngine engine(&events);
        engine.goLive();
        RecordingRoster handler;
        Xmpp::Roster roster(&engine, &handler);
        engine.fake().drain();
        engine.feed("<iq type='set' id='push1'><query xmlns='jabber:iq:roster'>" + c.item +
                    "<item jid='romeo@example.net' subscription='to'/></query></iq>");
        std::vector<std::string> expected = c.expected;
        expected.push_back("update romeo@example.net");
        EXPECT_EQ(expected, handler.items);
    }
}

} // namespace
