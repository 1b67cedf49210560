/*
 * Checks the pairing participant list with no server: a recording fake connection notes each
 * registration and release, and items are fed straight into the list's receiver through the XML
 * parser, as the client would deliver them. Each list comes from the interface factory and is cast
 * to the concrete class to reach its node, receiver and entries. Events become text lines that
 * take() hands back and clears, so each check sees only the callbacks of its own step. The fixture
 * suspends the list before it goes, so no registration is left open on the fake.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/wq_control/pairing/participant_list.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;

namespace
{

const char PAIRING[] = "5a5b5c5d-5e5f-4061-8263-646566676869";
// Service name passed to create and also given as the sender of every fed item.
const char SERVER[] = "pubsub.example.net";

WqGuid pairing()
{
    WqGuid out{};
    // A bad parse is reported as a test failure rather than aborting the caller.
    EXPECT_TRUE(wq_guid_from_string(&out, PAIRING));
    return out;
}

struct Events : PairingParticipantListEventHandler {
    std::vector<std::string> log;
    void participantAdded(PairingParticipantListEntryInterface *e) override
    {
        log.push_back("added " + e->getJid() + " " + e->getName());
    }
    void participantRemoved(PairingParticipantListEntryInterface *e) override
    {
        log.push_back("removed " + e->getJid());
    }
    void participantModified(PairingParticipantListEntryInterface *e) override
    {
        log.push_back("modified " + e->getJid() + " " + e->getName());
    }
    // Swapping hands back the lines so far and leaves the log empty, so each check sees only its
    // own step.
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

std::string galloonNs()
{
    return wq_namespace(WQ_NAMESPACE_GALLOON);
}

std::string members(const std::string &entries)
{
    return "<memberList xmlns='" + galloonNs() + "'>" + entries + "</memberList>";
}

// Empty arguments leave the attribute out: entry("a@b", "A") gives <memberListEntry name='A'
// jid='a@b'/>, while entry("", "A") gives an entry with no jid at all.
std::string entry(const std::string &jid, const std::string &name = "")
{
    std::string text = "<memberListEntry";
    if (!name.empty())
        text += " name='" + name + "'";
    if (!jid.empty())
        text += " jid='" + jid + "'";
    return text + "/>";
}

// One item of the node, as the XMPP client hands it to the receiver.
void publish(Xmpp::PubSubReceiverHandler *receiver, const std::string &payload)
{
    // sizeof minus one is the service length without the terminator; 7 is the length of "current".
    receiver->itemStart(nullptr, SERVER, sizeof(SERVER) - 1, "current", 7);
    Xml::XmlParser parser;
    parser.setClient(receiver);
    // true marks the payload as complete in this one call.
    parser.parse(payload.data(), static_cast<uint32_t>(payload.size()), true, nullptr, nullptr);
}

struct Fixture {
    XmppFake::RecordingConnection xmpp;
    Events events;
    std::unique_ptr<PairingParticipantList> list;

    explicit Fixture(bool suspended = false)
    {
        // The factory returns the interface; the cast reaches node(), receiver() and entries() of
        // the concrete class.
        list.reset(static_cast<PairingParticipantList *>(
            PairingParticipantListInterface::create(&events, pairing(), &xmpp, SERVER, suspended)));
    }
    ~Fixture() { list->suspend(true); }
};

} // namespace

TEST(PairingParticipantListTest, SubscribesTheMembersNodeAtTheSessionsServerAndSuspendsAndResumes)
{
    Fixture f;
    ASSERT_NE(nullptr, f.list);
    const std::string node = galloonNs() + "/" + PAIRING + "/members";
    EXPECT_EQ(node, f.list->node());
    ASSERT_EQ(1u, f.xmpp.m_registrations.size());
    EXPECT_EQ(node, f.xmpp.m_registrations[0].node);
    EXPECT_EQ(SERVER, f.xmpp.m_registrations[0].service);
    // Zero stored items are requested, so the list hears only later publications.
    EXPECT_EQ(0u, f.xmpp.m_registrations[0].items);

    f.list->suspend(true);
    // A second suspend finds the list already suspended and releases nothing more.
    f.list->suspend(true);
    ASSERT_EQ(1u, f.xmpp.m_releases.size());
    EXPECT_TRUE(f.xmpp.m_releases[0].unsubscribe);
    EXPECT_EQ(0u, f.xmpp.open());

    // Resuming twice adds just one registration, for the same node.
    f.list->suspend(false);
    f.list->suspend(false);
    ASSERT_EQ(2u, f.xmpp.m_registrations.size());
    EXPECT_EQ(node, f.xmpp.m_registrations[1].node);
    EXPECT_EQ(1u, f.xmpp.open());
}

TEST(PairingParticipantListTest, CreatedSuspendedSubscribesNothingAndMissingArgumentsGiveNoList)
{
    Fixture f(true);
    EXPECT_TRUE(f.xmpp.m_registrations.empty());
    Events events;
    XmppFake::RecordingConnection xmpp;
    // A missing handler, a missing connection or an empty service each give no list and register
    // nothing.
    EXPECT_EQ(nullptr, PairingParticipantListInterface::create(nullptr, pairing(), &xmpp, SERVER, false));
    EXPECT_EQ(nullptr, PairingParticipantListInterface::create(&events, pairing(), nullptr, SERVER, false));
    EXPECT_EQ(nullptr, PairingParticipantListInterface::create(&events, pairing(), &xmpp, "", false));
    EXPECT_TRUE(xmpp.m_registrations.empty());
}

TEST(PairingParticipantListTest, PublicationsTable)
{
    Fixture f;
    struct Step {
        const char *what;
        std::string item;
        std::vector<std::string> events;
        size_t entries;
    };
    // Each item carries the full member list: entries present are added or modified in item order,
    // and those absent are removed after the item is read.
    const Step steps[] = {
        {"two participants",
         members(entry("ann@example.net", "Ann") + entry("bob@example.net", "Bob")),
         {"added ann@example.net Ann", "added bob@example.net Bob"},
         2},
        {"seen again, one renamed",
         members(entry("bob@example.net", "Robert") + entry("ann@example.net", "Ann")),
         {"modified bob@example.net Robert", "modified ann@example.net Ann"},
         2},
        {"a letter-case variant is a new participant",
         members(entry("Ann@example.net", "Ann") + entry("bob@example.net", "Robert")),
         {"added Ann@example.net Ann", "modified bob@example.net Robert", "removed ann@example.net"},
         2},
        {"an entry without jid is skipped and its participant goes",
         members(entry("", "Ann") + entry("bob@example.net", "Robert")),
         {"modified bob@example.net Robert", "removed Ann@example.net"},
         1},
        {"an entry in another namespace is not read",
         members("<memberListEntry xmlns='urn:other' jid='eve@example.net'/>" + entry("bob@example.net")),
         {"modified bob@example.net "},
         1},
        {"an empty list removes every participant", members(""), {"removed bob@example.net"}, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        publish(f.list->receiver(), step.item);
        EXPECT_EQ(step.events, f.events.take());
        EXPECT_EQ(step.entries, f.list->entries().size());
    }
}

TEST(PairingParticipantListTest, ACutItemAConnectionLossARetractionOrAPurgeRemoveNothing)
{
    Fixture f;
    Xmpp::PubSubReceiverHandler *receiver = f.list->receiver();
    publish(receiver, members(entry("ann@example.net") + entry("bob@example.net")));
    f.events.take();

    // An item cut inside an entry: Ann was seen, Bob not, yet nobody goes.
    const std::string cut = "<memberList xmlns='" + galloonNs() + "'>" + entry("ann@example.net") +
                            "<memberListEntry jid='bob@example.net'>";
    receiver->itemStart(nullptr, SERVER, sizeof(SERVER) - 1, "current", 7);
    Xml::XmlParser parser;
    parser.setClient(receiver);
    // false: the payload is not complete, so the parser stops inside the second entry.
    parser.parse(cut.data(), static_cast<uint32_t>(cut.size()), false, nullptr, nullptr);
    // After the abort, losing the connection, a retraction and a purge each leave the list as it
    // is.
    receiver->payloadAborted();
    receiver->xmppConnectionDown(1);
    receiver->itemRetracted(nullptr, "current", 7);
    receiver->nodePurged(nullptr);
    // Only the first entry, read in full before the cut, produced an event.
    EXPECT_EQ(std::vector<std::string>{"modified ann@example.net "}, f.events.take());
    EXPECT_EQ(2u, f.list->entries().size());

    // The seen mark of the cut item does not survive it.
    publish(receiver, members(entry("bob@example.net")));
    EXPECT_EQ((std::vector<std::string>{"modified bob@example.net ", "removed ann@example.net"}),
              f.events.take());
}

TEST(PairingParticipantListTest, APublicationPastTheBoundKeepsTheFirstParticipants)
{
    Fixture f;
    std::string entries;
    // Five entries beyond PAIRING_PARTICIPANTS_MAX; those past the bound add no entry and raise no
    // event.
    for (uint32_t i = 0; i < PAIRING_PARTICIPANTS_MAX + 5; ++i)
        entries += entry("p" + std::to_string(i) + "@example.net");
    publish(f.list->receiver(), members(entries));
    EXPECT_EQ(PAIRING_PARTICIPANTS_MAX, f.list->entries().size());
    EXPECT_EQ(PAIRING_PARTICIPANTS_MAX, f.events.take().size());
}
