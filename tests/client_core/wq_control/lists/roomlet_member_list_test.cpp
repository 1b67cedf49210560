/*
 * Tests RoomletMemberList against a recording fake connection. The list subscribes to its
 * roomlet's member node at the given server once it is not suspended, and unsubscribes when it is
 * suspended or destroyed. Member lists published by that server become added, modified and removed
 * events. Lists from any other publisher are dropped with a log line. Members survive a connection
 * loss, and a dump is printed while control-protocol logging is on. Events turns each callback
 * into a line of text, so every step can be compared with an exact expected sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/wq_control/lists/roomlet_member_list.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/lists/item_feed.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;
using ListTest::publish;

namespace {

const char OWN[] = "alice@example.net";
const char SERVER[] = "pubsub.example.net";
const char ROOMLET[] = "aaaaaaaa-0000-4000-8000-000000000001";

// Each entry is logged as "name<jid>", with " m" for member and " a" for administrator. take()
// swaps the log out, so each step sees only the events it caused.
struct Events : RoomletMemberListEventHandler {
    void memberAdded(RoomletMemberListEntryInterface *entry) override { log.push_back("added " + text(entry)); }
    void memberRemoved(RoomletMemberListEntryInterface *entry) override { log.push_back("removed " + text(entry)); }
    void memberModified(RoomletMemberListEntryInterface *entry) override
    {
        log.push_back("modified " + text(entry));
    }
    static std::string text(RoomletMemberListEntryInterface *entry)
    {
        char name[64];
        char jid[64];
        entry->getName(name, sizeof(name));
        // Every entry that reaches the handler must report an address; entries without one are
        // refused before any event.
        EXPECT_TRUE(entry->getJid(jid, sizeof(jid)));
        return std::string(name) + "<" + jid + ">" + (entry->isMember() ? " m" : "") +
               (entry->isAdministrator() ? " a" : "");
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    std::vector<std::string> log;
};

// The flags default to a plain member. Callers pass another attribute string to test upper-case
// 'TRUE' or an administrator.
std::string member(const char *jid, const char *name, const std::string &flags = "member='true'")
{
    return std::string("<memberListEntry xmlns='") + wq_namespace(WQ_NAMESPACE_ROOMLET) + "' jid='" + jid +
           "' name='" + name + "' " + flags + "/>";
}

std::string members(const std::string &entries)
{
    return std::string("<memberList xmlns='") + wq_namespace(WQ_NAMESPACE_ROOMLET) + "'>" + entries + "</memberList>";
}

class RoomletMemberListTest : public testing::Test {
protected:
    // For example, ".../roomlet/aaaaaaaa-0000-4000-8000-000000000001/members", built under the
    // base namespace.
    std::string expectedNode() const { return std::string(wq_namespace_base()) + "/roomlet/" + ROOMLET + "/members"; }

    XmppFake::RecordingConnection xmpp{OWN};
    Events events;
};

TEST_F(RoomletMemberListTest, SubscribesAtTheRoomletsServerAndUnsubscribesOnSuspend)
{
    // The last argument true creates the list suspended, so no subscription happens until
    // suspend(false).
    RoomletMemberList list(&events, ListTest::guidOf(ROOMLET), &xmpp, SERVER, true);
    // Created suspended: nothing asked of the server.
    EXPECT_TRUE(xmpp.m_calls.empty());
    list.suspend(false);
    ASSERT_EQ(1u, xmpp.m_registrations.size());
    EXPECT_EQ(expectedNode(), xmpp.m_registrations[0].node);
    EXPECT_EQ(SERVER, xmpp.m_registrations[0].service);
    EXPECT_EQ(0u, xmpp.m_registrations[0].items);
    // A repeated suspend with the same state must issue no further call, as the m_calls check
    // below shows.
    list.suspend(false);
    list.suspend(true);
    list.suspend(true);
    // One subscription, one release that unsubscribes at the server, and
    // no feature: the server sends the events to subscribers.
    EXPECT_EQ((std::vector<std::string>{"create " + expectedNode(), "release " + expectedNode() + " 1"}),
              xmpp.m_calls);
    EXPECT_TRUE(xmpp.features().empty());
}

TEST_F(RoomletMemberListTest, PublicationsOfTheRoomletsServerBecomeEvents)
{
    RoomletMemberList list(&events, ListTest::guidOf(ROOMLET), &xmpp, SERVER, false);
    struct Row {
        const char *name;
        std::string payload;
        std::string publisher;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {"first list: added in document order",
         members(member("bob@example.net", "Bob") +
                 member("carol@example.net", "Carol", "member='TRUE' administrator='true'")),
         SERVER, {"added Bob<bob@example.net> m", "added Carol<carol@example.net> a"}},
        {"another letter case of the address is the same member",
         members(member("Bob@Example.NET", "Bobby") + member("carol@example.net", "Carol")), SERVER,
         {"modified Bobby<bob@example.net> m", "modified Carol<carol@example.net> m"}},
        {"a member missing is removed after the others",
         members(member("carol@example.net", "Carol")), std::string(SERVER) + "/component",
         {"modified Carol<carol@example.net> m", "removed Bobby<bob@example.net> m"}},
        {"another publisher changes nothing", members(""), OWN, {}},
        {"an entry without an address is refused and pruned",
         members("<memberListEntry xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_ROOMLET)) + "' name='x'/>" +
                 member("", "empty")),
         SERVER, {"removed Carol<carol@example.net> m"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStdout();
        publish(list.receiver(), row.payload, row.publisher);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(row.events, events.take());
        // Only a dropped publication prints this line, naming both the sender and the expected
        // server.
        if (row.publisher == OWN) {
            EXPECT_NE(std::string::npos, out.find("Received alice@example.net's roomlet member list; expected "
                                                  "pubsub.example.net, dropped\n"));
        }
    }
}

TEST_F(RoomletMemberListTest, KeepsItsMembersThroughAConnectionLossAndDumpsWhenLogging)
{
    RoomletMemberList list(&events, ListTest::guidOf(ROOMLET), &xmpp, SERVER, false);
    publish(list.receiver(), members(member("bob@example.net", "Bob")), SERVER);
    events.take();
    // Neither a requested disconnect nor a lost connection empties the member list, so no events
    // follow and Bob stays.
    list.receiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    list.receiver()->xmppConnectionDown(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    EXPECT_TRUE(events.take().empty());
    EXPECT_EQ(1u, list.size());

    // Logging is turned on only around this publication, then switched off so later tests print no
    // dump.
    initialise(true, 1, 1);
    testing::internal::CaptureStdout();
    publish(list.receiver(), members(member("bob@example.net", "Bob", "member='true' administrator='true'")), SERVER);
    std::string out = testing::internal::GetCapturedStdout();
    initialise(false, 1, 1);
    EXPECT_NE(std::string::npos, out.find(std::string("=== Roomlet member list for ") + ROOMLET +
                                          " ===============\nBob (bob@example.net) m a\n"
                                          "==============================================\n"));
}

TEST_F(RoomletMemberListTest, WithoutAServerNothingIsSubscribed)
{
    // With an empty server name there is nowhere to subscribe, so nothing is registered or called.
    RoomletMemberList list(&events, ListTest::guidOf(ROOMLET), &xmpp, "", false);
    EXPECT_FALSE(list.isSubscribed());
    EXPECT_TRUE(xmpp.m_calls.empty());
}

TEST_F(RoomletMemberListTest, DestroyingASubscribedListUnsubscribes)
{
    {
        // Created unsuspended, the list subscribes at once; leaving the scope must release that
        // subscription.
        RoomletMemberList list(&events, ListTest::guidOf(ROOMLET), &xmpp, SERVER, false);
    }
    EXPECT_EQ((std::vector<std::string>{"create " + expectedNode(), "release " + expectedNode() + " 1"}),
              xmpp.m_calls);
}

} // namespace
