// Client state between two sessions of one account on prosody: the active
// call one session publishes reaches the other with its setBy (and comes
// back to the publisher itself); a participation reaches the other session
// as added and as removed when its client retracts it, and one left by a
// session that went offline is fetched by a later session; the
// message-board history round-trips with a timestamp beyond 32 bits.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/wq_control/client_state/client_state.h"
#include "tests/kit/xmpp_session/peer_suite.h"

using namespace ClientCore::Xmpp;

namespace {

const char A[] = "aaaaaaaa-0000-4000-8000-0000000000a1";
const char R[] = "cccccccc-0000-4000-8000-0000000000c3";

WqGuid guid(const char *text)
{
    WqGuid value{};
    EXPECT_TRUE(wq_guid_from_string(&value, text));
    return value;
}

std::string text(const WqGuid &g)
{
    char out[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(out, &g);
    return out;
}

class Events : public ClientStateEventHandler {
public:
    explicit Events(SessionKit::WaitingEventHandler &events) : m_events(events) {}
    void activeEndpointChanged(const ActiveEndpointRecord &r) override { add("endpoint " + text(r.guid)); }
    void activeCallCleared(const WqGuid &c, const std::string &by) override { add("cleared " + text(c) + " " + by); }
    void activeCallSet(const WqGuid &c, const std::string &by) override { add("set " + text(c) + " " + by); }
    void activeCallRepeated(const WqGuid &c, const std::string &by) override
    {
        add("repeated " + text(c) + " " + by);
    }
    void participationRemoved(const ParticipationRecord &r) override { add("removed " + r.jid); }
    void participationAdded(const ParticipationRecord &r) override { add("added " + r.jid); }
    void participationModified(const ParticipationRecord &r) override { add("modified " + r.jid); }
    void roomletHistoryReceived(const WqGuid &g, uint64_t t) override
    {
        add("roomlet " + text(g) + " " + std::to_string(t));
    }
    void conferenceHistoryReceived(const WqGuid &g, uint64_t t) override
    {
        add("conference " + text(g) + " " + std::to_string(t));
    }
    bool has(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string &seen : m_log)
            if (seen == event)
                return true;
        return false;
    }
    std::string dump()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const std::string &seen : m_log)
            all += seen + "\n";
        return all;
    }

private:
    void add(const std::string &event)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_log.push_back(event);
        }
        m_events.notify();
    }
    SessionKit::WaitingEventHandler &m_events;
    std::mutex m_mutex;
    std::vector<std::string> m_log;
};

class ClientStatePeerTest : public SessionKit::PeerSuite<ClientStatePeerTest> {
public:
    static ProsodyKit::ProsodyServer::Options serverOptions()
    {
        ProsodyKit::ProsodyServer::Options options;
        options.accounts = {{"erin", "erin-secret"}};
        return options;
    }
};

struct Client {
    Client(const ProsodyKit::ProsodyServer &server)
        : session(server, "erin", "erin-secret"), events(session.events),
          state(ClientStateInterface::create(session.client.get(), &events))
    {
    }
    ~Client() { state.reset(); }
    SessionKit::Session session;
    Events events;
    std::unique_ptr<ClientStateInterface> state;
};

TEST_F(ClientStatePeerTest, TwoSessionsOfOneAccountShareTheirState)
{
    Client desk(*s_server);
    Client phone(*s_server);
    ASSERT_TRUE(desk.session.goLiveAvailable()) << s_server->log();
    ASSERT_TRUE(phone.session.goLiveAvailable()) << s_server->log();
    const std::string deskJid = desk.session.fullJid();
    WqGuid a = guid(A);

    // The server learns the +notify interest from the capabilities query,
    // so the first publication is repeated until it arrives.
    const std::string set = "set " + std::string(A) + " " + deskJid;
    ASSERT_TRUE(SessionKit::publishUntil(
        phone.session.events, [&] { return desk.state->setActiveCall(&a); }, [&] { return phone.events.has(set); }))
        << phone.events.dump() << s_server->log();
    EXPECT_TRUE(desk.session.events.waitFor([&] { return desk.events.has(set); })) << desk.events.dump();
    std::string setBy;
    EXPECT_TRUE(phone.state->getActiveCall(nullptr, &setBy, &a));
    EXPECT_EQ(deskJid, setBy);
    ASSERT_TRUE(desk.state->setActiveCall(nullptr));
    EXPECT_TRUE(phone.session.events.waitFor([&] { return phone.events.has("cleared " + std::string(A) + " " + deskJid); }))
        << phone.events.dump();

    // The history keeps all 64 bits of a timestamp.
    const uint64_t late = 4294967296ull + 12345;
    ASSERT_TRUE(desk.state->beginMessageBoardHistory());
    desk.state->addRoomletHistory(guid(R), late);
    desk.state->addConferenceHistory(a, 1700000000);
    ASSERT_TRUE(desk.state->endMessageBoardHistory());
    EXPECT_TRUE(phone.session.events.waitFor([&] { return phone.state->isHistoryReceived(); })) << phone.events.dump();
    EXPECT_EQ(late, phone.state->getHistoryTimestamp(guid(R)));
    EXPECT_EQ(1700000000u, phone.state->getHistoryTimestamp(a));

    // A participation reaches the other session; a retraction removes it.
    ParticipationRecord record;
    record.jid = deskJid;
    record.conference = a;
    record.mainAudio = true;
    std::string id = desk.state->addParticipation(record);
    EXPECT_TRUE(phone.session.events.waitFor([&] { return phone.events.has("added " + deskJid); }))
        << phone.events.dump() << s_server->log();
    EXPECT_EQ(1u, phone.state->enumerateParticipations(nullptr, a));
    desk.state->removeParticipation(id);
    EXPECT_TRUE(phone.session.events.waitFor([&] { return phone.events.has("removed " + deskJid); }))
        << phone.events.dump();
    EXPECT_EQ(0u, phone.state->enumerateParticipations(nullptr, a));

    // Prosody's personal eventing does not purge a session's items when it
    // goes offline: a participation left behind stays in the node, and a
    // session that signs in later fetches it with the node's last items.
    // Any of the account's clients can then retract it.
    std::string left = desk.state->addParticipation(record);
    EXPECT_TRUE(phone.session.events.waitFor([&] { return phone.state->enumerateParticipations(nullptr, a) == 1; }));
    desk.state.reset();
    desk.session.disconnect();
    Client later(*s_server);
    ASSERT_TRUE(later.session.goLiveAvailable()) << s_server->log();
    EXPECT_TRUE(later.session.events.waitFor([&] { return later.events.has("added " + deskJid); }))
        << later.events.dump() << s_server->log();
    later.state->removeParticipation(left);
    EXPECT_TRUE(phone.session.events.waitFor([&] { return phone.state->enumerateParticipations(nullptr, a) == 0; }))
        << phone.events.dump();
}

} // namespace
