/*
 * Checks the conference participant list against a fake connection that records registrations,
 * releases and a call log, with items fed into the list's main and extras receivers under the
 * token the list registered for each node. The participants node is subscribed with all stored
 * items and is pruned only at the end of the stored items after a renewed subscription. The
 * active-speakers, active-presenters and focussed nodes are subscribed only while extras are
 * wanted and the list is subscribed. A GUID known only from extras lives only while some extras
 * node names it. Events print an entry by the first character of its GUID plus its flags, so A, B,
 * C and X read as 1, 2, 3 and 4.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client_core/wq_control/participants/participant_list.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;

namespace
{

const char CONFERENCE[] = "6f1c2d3e-4a5b-4c6d-8e7f-901234567890";
const char SERVER[] = "pubsub.example.net";
// Participants, in key order.
const char A[] = "11111111-1111-4111-8111-111111111111";
const char B[] = "22222222-2222-4222-8222-222222222222";
const char C[] = "33333333-3333-4333-8333-333333333333";
// Not published on the participants node at first; used as a GUID known from nowhere, printed as
// 4.
const char X[] = "44444444-4444-4444-8444-444444444444";

WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

// Relies on the test GUIDs each starting with a different digit.
std::string text(const ParticipantListEntryInterface *entry)
{
    WqGuid g;
    entry->getGuid(&g);
    char s[WQ_GUID_TEXT_BUFFER_SIZE];
    WQ_GUID_TO_STRING(s, &g);
    return std::string(s).substr(0, 1);
}

// Events as "added A", "modified B s", "removed C" (flags s, p, f).
struct Events : ParticipantListEventHandler {
    std::vector<std::string> log;
    void participantAdded(ParticipantListEntryInterface *e) override { log.push_back("added " + line(e)); }
    void participantRemoved(ParticipantListEntryInterface *e) override { log.push_back("removed " + line(e)); }
    void participantModified(ParticipantListEntryInterface *e) override { log.push_back("modified " + line(e)); }
    static std::string line(ParticipantListEntryInterface *e)
    {
        // Flags in fixed order speaker, presenter, focused: a speaker who also presents prints as
        // "sp".
        std::string flags = std::string(e->isActiveSpeaker() ? "s" : "") + (e->isActivePresenter() ? "p" : "") +
                            (e->isFocused() ? "f" : "");
        return text(e) + (flags.empty() ? "" : " " + flags);
    }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
};

using Lines = std::vector<std::string>;

std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

std::string node(const char *sub)
{
    return std::string(wq_namespace_base()) + "/management/conferences/" + CONFERENCE + "/" + sub;
}

// The default attributes give a connected participant; the uri is built from the id.
std::string participant(const char *id, const std::string &attributes = " state='connected'")
{
    return "<conferenceParticipantListEntry xmlns='" + ns() + "' activeGuid='" + id + "' uri='sip:" + id +
           "@example.net'" + attributes + "/>";
}

class ParticipantListTest : public testing::Test
{
protected:
    // true starts the list unsubscribed.
    void make(bool startUnsubscribed)
    {
        m_list.reset(static_cast<ParticipantList *>(
            ParticipantListInterface::create(&m_events, guid(CONFERENCE), &m_xmpp, SERVER, startUnsubscribed)));
        ASSERT_NE(nullptr, m_list);
    }
    // The live registration of a node.
    Xmpp::PubSubReceiverRegistration *token(const std::string &name)
    {
        for (const XmppFake::Registration &r : m_xmpp.m_registrations)
            if (!r.released && r.node == name)
                return r.token;
        return nullptr;
    }
    void item(Xmpp::PubSubReceiverHandler *receiver, const char *sub, const std::string &id,
              const std::string &payload)
    {
        std::string why;
        // A malformed payload fails here with the parser's reason instead of passing as an item
        // the list ignores.
        EXPECT_TRUE(ControlFake::wellFormed(payload, &why)) << payload << "\n" << why;
        // The token ties the item to the registration the list holds for that node.
        receiver->itemStart(token(node(sub)), SERVER, sizeof(SERVER) - 1, id.c_str(),
                            static_cast<uint32_t>(id.size()));
        ControlFake::feed(receiver, payload);
    }
    void deliver(const char *id, const std::string &attributes = " state='connected'")
    {
        // The item id equals the participant GUID, as on the real node.
        item(m_list->mainReceiver(), "participantList", id, participant(id, attributes));
    }
    void retract(const std::string &id)
    {
        // Retractions arrive on the participants node with the item id, which the list reads as a
        // GUID.
        m_list->mainReceiver()->itemRetracted(token(node("participantList")), id.c_str(),
                                              static_cast<uint32_t>(id.size()));
    }
    // An extras item naming guids.
    void extras(const char *sub, const std::vector<const char *> &guids)
    {
        struct Shape {
            const char *sub, *list, *entry, *attribute;
        };
        const Shape shapes[] = {
            {"activeSpeakers", "conferenceActiveSpeakerList", "conferenceActiveSpeaker", "activeSpeakerGuid"},
            {"activePresenters", "conferenceActivePresenterList", "conferenceActivePresenter",
             "activePresenterGuid"},
            {"focussed", "conferenceFocussedParticipantList", "participant", "guid"},
        };
        for (const Shape &shape : shapes) {
            if (std::string(shape.sub) != sub)
                continue;
            std::string payload = std::string("<") + shape.list + " xmlns='" + ns() + "' serverName='cb1'>";
            for (const char *g : guids)
                payload += std::string("<") + shape.entry + " " + shape.attribute + "='" + g + "'/>";
            payload += std::string("</") + shape.list + ">";
            item(m_list->extrasReceiver(), sub, "current", payload);
        }
    }

    // Records creates, releases and open registrations for the checks below.
    ControlFake::Connection m_xmpp;
    Events m_events;
    std::unique_ptr<ParticipantList> m_list;
};

TEST_F(ParticipantListTest, SubscriptionsFollowTheOwner)
{
    // Each missing argument gives no list.
    EXPECT_EQ(nullptr, ParticipantListInterface::create(nullptr, guid(CONFERENCE), &m_xmpp, SERVER, false));
    EXPECT_EQ(nullptr, ParticipantListInterface::create(&m_events, guid(CONFERENCE), nullptr, SERVER, false));
    EXPECT_EQ(nullptr, ParticipantListInterface::create(&m_events, guid(CONFERENCE), &m_xmpp, "", false));

    make(false);
    ASSERT_EQ(1u, m_xmpp.m_registrations.size());
    EXPECT_EQ(node("participantList"), m_xmpp.m_registrations[0].node);
    EXPECT_EQ(SERVER, m_xmpp.m_registrations[0].service);
    // All stored items are fetched from the participants node.
    EXPECT_EQ(Xmpp::PUBSUB_ALL_ITEMS, m_xmpp.m_registrations[0].items);

    // Extras: speakers, presenters, focussed in, presenters first out; no
    // stored items asked for.
    m_list->setExtrasWanted(true);
    // A repeated true changes nothing; false then releases in a different order from creation,
    // presenters first.
    m_list->setExtrasWanted(true);
    m_list->setExtrasWanted(false);
    EXPECT_EQ((Lines{"create " + node("participantList"), "create " + node("activeSpeakers"),
                     "create " + node("activePresenters"), "create " + node("focussed"),
                     "release " + node("activePresenters") + " 1", "release " + node("activeSpeakers") + " 1",
                     "release " + node("focussed") + " 1"}),
              m_xmpp.m_calls);
    // Extras nodes fetch no stored items: only publications after subscribing count.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(0u, m_xmpp.m_registrations[i].items);

    m_list->setExtrasWanted(true);
    m_xmpp.m_calls.clear();
    // release() takes ownership from the unique_ptr, so close() is the only teardown.
    m_list.release()->close();
    EXPECT_EQ(0u, m_xmpp.open());
    // close releases the participants node first, then the extras in their usual release order.
    EXPECT_EQ((Lines{"release " + node("participantList") + " 1", "release " + node("activePresenters") + " 1",
                     "release " + node("activeSpeakers") + " 1", "release " + node("focussed") + " 1"}),
              m_xmpp.m_calls);
}

TEST_F(ParticipantListTest, ExtrasWantedWhileUnsubscribedWaitForTheSubscription)
{
    make(true);
    // Unsubscribed, wanting extras records no call; the wish is kept for later.
    m_list->setExtrasWanted(true);
    EXPECT_TRUE(m_xmpp.m_calls.empty());
    // false subscribes: the participants node plus the three extras nodes.
    m_list->updateSubscription(false);
    EXPECT_EQ(4u, m_xmpp.open());
    // true drops all four.
    m_list->updateSubscription(true);
    EXPECT_EQ(0u, m_xmpp.open());
    // Not wanted any more: a new subscription leaves the extras alone.
    m_list->setExtrasWanted(false);
    // Only the participants node is subscribed.
    m_list->updateSubscription(false);
    EXPECT_EQ(1u, m_xmpp.open());
    // Destroyed without close: nothing stays subscribed.
    m_list.reset();
    // Destruction alone releases the remaining registration.
    EXPECT_EQ(0u, m_xmpp.open());
}

TEST_F(ParticipantListTest, ParticipantsNodeItemsRetractionsAndRenewal)
{
    make(false);
    deliver(A);
    deliver(B);
    deliver(C);
    // The end of the stored items on the first subscription removes nobody.
    m_list->mainReceiver()->itemsComplete();
    EXPECT_EQ((Lines{"added 1", "added 2", "added 3"}), m_events.take());

    struct Step {
        const char *what;
        std::string retractId;
        Lines events;
    };
    // Only a retraction naming a known GUID removes; any other id, or the same GUID a second time,
    // is ignored.
    const Step steps[] = {
        {"an id that is not a GUID", "current", {}},
        {"an unknown GUID", X, {}},
        {"the nil GUID", std::string(WQ_GUID_TEXT_LENGTH, '0'), {}},
        {"a known participant", B, {"removed 2"}},
        {"the same again", B, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        retract(step.retractId);
        EXPECT_EQ(step.events, m_events.take());
    }
    // A and C remain.
    EXPECT_EQ(2u, m_list->size());

    // A record delivered again replaces the one before; a record without
    // activeGuid is nobody.
    deliver(A, " name='Ann &amp; Co' state='ringing'");
    // Records without activeGuid add no entry and raise no event.
    item(m_list->mainReceiver(), "participantList", "x",
         "<conferenceParticipantListEntry xmlns='" + ns() + "' name='No key' state='connected'/>");
    item(m_list->mainReceiver(), "participantList", "y",
         "<conferenceParticipantListEntry xmlns='" + ns() + "' name='No key 2' state='connected'/>");
    EXPECT_EQ((Lines{"modified 1"}), m_events.take());
    char name[64];
    m_list->find(guid(A))->getName(name, sizeof(name));
    EXPECT_STREQ("Ann & Co", name);
    // ringing reads as state 2, between initial (1) and connected (3) in EntryFields.
    EXPECT_EQ(2u, m_list->find(guid(A))->getState());
    EXPECT_EQ(2u, m_list->size());

    // The stored items arriving again on the same subscription prune
    // nothing; after a renewed subscription, whoever the server no longer
    // has goes at the end of its items.
    m_list->mainReceiver()->itemsComplete();
    EXPECT_TRUE(m_events.take().empty());
    // Renewal: unsubscribe, then subscribe again; the next end of stored items prunes whoever was
    // not delivered since.
    m_list->updateSubscription(true);
    m_list->updateSubscription(false);
    deliver(C);
    m_list->mainReceiver()->itemsComplete();
    // C is delivered again and modified; A, not delivered after the renewal, is removed at the
    // end.
    EXPECT_EQ((Lines{"modified 3", "removed 1"}), m_events.take());
    EXPECT_EQ(1u, m_list->size());
    m_list.release()->close();
}

TEST_F(ParticipantListTest, ExtrasTable)
{
    make(false);
    // Extras are wanted before the deliveries, so the extras registrations exist when their items
    // are fed.
    m_list->setExtrasWanted(true);
    deliver(A);
    deliver(B);
    deliver(C, ""); // no state: 0, yet delivered by the participants node
    m_events.take();

    struct Step {
        const char *what;
        const char *sub;
        std::vector<const char *> named;
        Lines events;
    };
    // A GUID named only by an extras node creates an entry carrying just that flag and is removed
    // once no extras node names it, while entries from the participants node stay with cleared
    // flags. Each extras item replaces its own flag and leaves the flags of other nodes alone.
    const Step steps[] = {
        {"a speaker known from the list and one known from nowhere", "activeSpeakers", {A, X},
         {"modified 1 s", "added 4 s"}},
        {"the unknown one stops speaking: it goes", "activeSpeakers", {A}, {"modified 1 s", "removed 4"}},
        {"the known one stops speaking: it stays, flag cleared", "activeSpeakers", {}, {"modified 1"}},
        {"a presenter", "activePresenters", {B}, {"modified 2 p"}},
        {"named again: one modified per item", "activePresenters", {B}, {"modified 2 p"}},
        {"another node's item leaves the presenter alone", "activeSpeakers", {B}, {"modified 2 sp"}},
        {"a presenters item without it clears it", "activePresenters", {}, {"modified 2 s"}},
        {"a stateless participant from the list", "focussed", {C}, {"modified 3 f"}},
        {"loses its last flag and stays", "focussed", {}, {"modified 3"}},
        {"an entry without a GUID names nobody", "focussed", {""}, {}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        extras(step.sub, step.named);
        EXPECT_EQ(step.events, m_events.take());
    }
    // A, B and C; the extras-only X was removed.
    EXPECT_EQ(3u, m_list->size());

    // An extras-only entry has nothing but its GUID.
    extras("focussed", {X});
    const ParticipantListEntry *x = m_list->find(guid(X));
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(0u, x->getState());
    EXPECT_TRUE(x->isFocused());
    // getUri with a null buffer returns false: no uri is known.
    EXPECT_FALSE(x->isActiveSpeaker() || x->isActivePresenter() || x->getUri(nullptr, 0));
    // Delivered later by the participants node, it is kept after its flag.
    deliver(X, "");
    extras("focussed", {});
    EXPECT_NE(nullptr, m_list->find(guid(X)));

    // An item from a registration that is not the receiver's reads nothing.
    m_events.take();
    Xmpp::PubSubReceiverHandler *receiver = m_list->extrasReceiver();
    // nullptr is not the extras registration's token, so the speaker item is ignored.
    receiver->itemStart(nullptr, SERVER, sizeof(SERVER) - 1, "current", 7);
    ControlFake::feed(receiver, "<conferenceActiveSpeakerList xmlns='" + ns() +
                                    "'><conferenceActiveSpeaker activeSpeakerGuid='" + A +
                                    "'/></conferenceActiveSpeakerList>");
    EXPECT_TRUE(m_events.take().empty());
    m_list.release()->close();
}

TEST_F(ParticipantListTest, EntryFields)
{
    make(false);
    struct Row {
        const char *what;
        std::string attributes;
        uint32_t encryption;
        uint32_t state;
    };
    // Encryption reads 0 when neither attribute is given, 1 for unencrypted, 2 for encrypted
    // alone, and unencrypted wins over encrypted. The state words map initial to 1, connected to 3
    // and onHold to 4; a missing or unknown word gives 0.
    const Row rows[] = {
        {"neither told", " state='initial'", 0, 1},
        {"unencrypted", " unencrypted='true' state='onHold'", 1, 4},
        {"only encrypted", " encrypted='true' state='connected'", 2, 3},
        {"both: unencrypted wins", " encrypted='true' unencrypted='true'", 1, 0},
        {"unknown state word", " state='dancing'", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row re-delivers A and replaces the whole record, so no attribute carries over from
        // the row before.
        deliver(A, row.attributes);
        EXPECT_EQ(row.encryption, m_list->find(guid(A))->getEncryption());
        EXPECT_EQ(row.state, m_list->find(guid(A))->getState());
    }

    deliver(B, " name='Bob' jid='bob@example.net' guest='true' audioOnly='true' audioMuted='true'"
               " audioBad='true' rxAudioRemoteMute='true' rxVideoRemoteMute='true' recording='true'");
    const ParticipantListEntry *b = m_list->find(guid(B));
    EXPECT_TRUE(b->isGuest() && b->isAudioOnly() && b->isAudioMuted() && b->isAudioBad() &&
                b->isRxAudioRemoteMuted() && b->isRxVideoRemoteMuted() && b->isRecording());
    // Eight bytes hold seven characters and the terminator.
    char buffer[8];
    // Returns true when a jid is known, even though the copy is cut.
    EXPECT_TRUE(b->getJid(buffer, sizeof(buffer)));
    EXPECT_STREQ("bob@exa", buffer); // cut to the buffer
    EXPECT_TRUE(b->getUri(buffer, sizeof(buffer)));
    // A has no jid: false, with the buffer set to an empty string.
    EXPECT_FALSE(m_list->find(guid(A))->getJid(buffer, sizeof(buffer)));
    EXPECT_STREQ("", buffer);
    m_list.release()->close();
}

} // namespace
