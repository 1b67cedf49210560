/*
 * Keeps the participant list of one pairing session in step with the memberList items published on
 * the session's members node. The receiver, owned by the list, subscribes to that node, walks each
 * item's XML through a small state machine and hands each complete memberListEntry to the list.
 * The list matches each entry by JID, adds or updates it and marks it seen. When an item ends
 * cleanly the list removes the entries the item did not mark and resets the marks; a cut or
 * aborted item only resets them. The owner must suspend the list before destroying it, because the
 * receiver asserts that its registration is gone.
 */
#include "client_core/wq_control/pairing/participant_list.h"

#include <cstring>

#include "client_core/wq_control/server_requests/message_handlers.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore
{
namespace WqControl
{

namespace
{

// The receiver's position within the current item; each XML callback acts only in the state it
// expects, so elements outside memberList are ignored.
enum State : uint32_t {
    STATE_IDLE = 0,     // between items
    STATE_IN_ITEM = 1,  // an item is being read
    STATE_IN_LIST = 2,  // inside memberList
    STATE_IN_ENTRY = 3, // inside one memberListEntry
};

const char MEMBER_LIST[] = "memberList";
const char MEMBER_LIST_ENTRY[] = "memberListEntry";

} // namespace

// Reads the members node's items into the list and holds its subscription.
class WqPairingParticipantListReceiver : public Xmpp::PubSubReceiverHandler
{
public:
    WqPairingParticipantListReceiver(PairingParticipantList *list, const WqGuid &pairing,
                                     Xmpp::CommonInterface *xmpp, const char *server)
        : m_list(list), m_xmpp(xmpp), m_server(server)
    {
        // The server name is clipped to PAIRING_PUBSUB_SERVER_SIZE - 1 bytes, so a 300-byte name
        // keeps its first 255.
        if (m_server.size() >= PAIRING_PUBSUB_SERVER_SIZE)
            m_server.resize(PAIRING_PUBSUB_SERVER_SIZE - 1);
        char node[WQ_NAMESPACE_BASE_MAX_BYTES + 64];
        // The node is the galloon namespace, the pairing GUID and "members", joined by slashes;
        // snprintf cuts a longer result to fit the buffer.
        wq_snprintf(node, sizeof(node), "%s/%G/%s", wq_namespace(WQ_NAMESPACE_GALLOON), &pairing, "members");
        m_node = node;
    }
    ~WqPairingParticipantListReceiver() override
    {
        WQ_ASSERT_TEXT(m_listRegistration == nullptr, "!m_listRegistration");
    }

    void subscribe()
    {
        // Repeated calls keep the one existing registration.
        if (m_listRegistration != nullptr)
            return;
        // Max items 0: a subscribe request, no stored items; the next
        // publication names every participant anyway.
        m_listRegistration = m_xmpp->createPubSubReceiverRegistration(this, m_node.c_str(), m_server.c_str(),
                                                                      0, __FILE__, __LINE__);
    }
    void unsubscribe()
    {
        if (m_listRegistration == nullptr)
            return;
        // true also sends an unsubscribe to the server; clearing the pointer lets a later
        // subscribe register again and satisfies the destructor's assertion.
        m_xmpp->releasePubSubReceiverRegistration(m_listRegistration, true);
        m_listRegistration = nullptr;
    }

    // Items reach this receiver only from the server it subscribed at (the
    // XMPP client routes by sender), so every item is read.
    void itemStart(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t, const char *,
                   uint32_t) override
    {
        m_state = STATE_IN_ITEM;
        // Lets each item log the participant cap once, see dropNote.
        m_dropped = false;
    }

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        // memberList counts only in the galloon namespace and only at item level, while entries
        // below are matched by name alone.
        if (m_state == STATE_IN_ITEM &&
            wq_payload_element_is(WQ_NAMESPACE_GALLOON, uri, uriLength, name, nameLength, MEMBER_LIST)) {
            m_state = STATE_IN_LIST;
            return;
        }
        if (m_state == STATE_IN_LIST && wq_payload_name_is(name, nameLength, MEMBER_LIST_ENTRY)) {
            m_state = STATE_IN_ENTRY;
            // Depth starts at 0, and the block below raises it to 1 for the entry element itself,
            // which the fresh reader also receives.
            m_depth = 0;
            // A fresh reader per entry: nothing of a broken entry carries over.
            m_reader.reset(new WqGalloonMessages::PairingParticipantListEntryReader());
        }
        if (m_state == STATE_IN_ENTRY) {
            ++m_depth;
            m_reader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        }
    }

    void characters(const char *data, uint32_t length) override
    {
        if (m_state == STATE_IN_ENTRY)
            m_reader->characters(data, length);
    }

    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override
    {
        if (m_state == STATE_IN_ENTRY) {
            m_reader->elementEnd(uri, uriLength, name, nameLength);
            // The entry ends when depth returns to 0; for example,
            // <memberListEntry><jid/></memberListEntry> goes 1, 2, 1, 0.
            if (--m_depth == 0) {
                m_reader->payloadComplete();
                m_state = STATE_IN_LIST;
                WqGalloonMessages::PairingParticipantListEntry record;
                // An entry without a jid is skipped: its participant, if
                // listed, goes at the end of the item.
                if (m_reader->getPairingParticipantListEntry(&record))
                    m_list->entryRead(record);
            }
        } else if (m_state == STATE_IN_LIST && wq_payload_name_is(name, nameLength, MEMBER_LIST)) {
            // Closing memberList returns to STATE_IN_ITEM, the only state in which payloadComplete
            // prunes.
            m_state = STATE_IN_ITEM;
        }
    }

    // An item that had no memberList at all also ends in STATE_IN_ITEM, so it prunes every entry.
    void payloadComplete() override
    {
        // Only a whole item names every participant: a cut one prunes nothing.
        if (m_state == STATE_IN_ITEM)
            m_list->removeUnseen();
        else
            m_list->forgetSeen();
        m_state = STATE_IDLE;
        m_list->writeDebug();
    }

    void payloadAborted() override
    {
        if (m_state == STATE_IN_ENTRY)
            m_reader->payloadAborted();
        // The marks from the partial item are cleared so they cannot keep entries through the next
        // whole item.
        m_list->forgetSeen();
        m_state = STATE_IDLE;
    }

    // Participants stay through a connection loss, a retraction or a purge:
    // the next publication corrects the list.
    void xmppConnectionDown(uint32_t) override {}
    void itemRetracted(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t) override {}
    void nodePurged(Xmpp::PubSubReceiverRegistration *) override {}

    // Returns true only on the first call per item, because itemStart clears m_dropped, so the cap
    // message prints once per item.
    bool dropNote()
    {
        bool first = !m_dropped;
        m_dropped = true;
        return first;
    }

    // These fields are public so that PairingParticipantList::node can read m_node.
    PairingParticipantList *const m_list;
    Xmpp::CommonInterface *const m_xmpp;
    std::string m_server;
    std::string m_node;
    Xmpp::PubSubReceiverRegistration *m_listRegistration = nullptr;

private:
    uint32_t m_state = STATE_IDLE;
    uint32_t m_depth = 0;
    bool m_dropped = false;
    std::unique_ptr<WqGalloonMessages::PairingParticipantListEntryReader> m_reader;
};

PairingParticipantListInterface *
PairingParticipantListInterface::create(PairingParticipantListEventHandler *handler, const WqGuid &pairing,
                                        Xmpp::CommonInterface *xmpp, const char *pubsubServer, bool suspended)
{
    // A null or empty server is rejected along with null pointers.
    if (handler == nullptr || xmpp == nullptr || pubsubServer == nullptr || pubsubServer[0] == 0)
        return nullptr;
    PairingParticipantList *list = new PairingParticipantList(handler, pairing, xmpp, pubsubServer);
    // A suspended list has no registration until suspend(false).
    if (!suspended)
        list->suspend(false);
    return list;
}

PairingParticipantList::PairingParticipantList(PairingParticipantListEventHandler *handler,
                                               const WqGuid &pairing, Xmpp::CommonInterface *xmpp,
                                               const char *pubsubServer)
    : m_pairing(pairing), m_handler(handler),
      m_receiver(new WqPairingParticipantListReceiver(this, pairing, xmpp, pubsubServer))
{
}

PairingParticipantList::~PairingParticipantList()
{
    // The receiver asserts that the owner suspended the list first.
    m_receiver.reset();
}

void PairingParticipantList::suspend(bool suspended)
{
    if (suspended)
        m_receiver->unsubscribe();
    else
        m_receiver->subscribe();
}

const std::string &PairingParticipantList::node() const
{
    return m_receiver->m_node;
}

Xmpp::PubSubReceiverHandler *PairingParticipantList::receiver()
{
    return m_receiver.get();
}

void PairingParticipantList::entryRead(const WqGalloonMessages::PairingParticipantListEntry &record)
{
    // A linear search with exact string comparison; a JID named twice in one item updates the same
    // entry twice.
    for (const std::unique_ptr<PairingParticipantListEntry> &entry : m_entries) {
        if (entry->getJid() == record.jid) {
            entry->seen = true;
            entry->setName(record.name);
            // Fires for every participant listed again, whether or not its name changed.
            m_handler->participantModified(entry.get());
            return;
        }
    }
    // With PAIRING_PARTICIPANTS_MAX (1024) entries held, a new JID is dropped, while known JIDs
    // still update above.
    if (m_entries.size() >= PAIRING_PARTICIPANTS_MAX) {
        if (m_receiver->dropNote())
            wq_printf("Pairing participant list: more than %u participants, the rest dropped\n",
                      PAIRING_PARTICIPANTS_MAX);
        return;
    }
    m_entries.emplace_back(new PairingParticipantListEntry(record.jid));
    PairingParticipantListEntry *entry = m_entries.back().get();
    entry->setName(record.name);
    writeDebug();
    m_handler->participantAdded(entry);
    // The mark keeps the new entry through removeUnseen at the item's end.
    entry->seen = true;
}

void PairingParticipantList::removeUnseen()
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        // Surviving entries lose their mark, so the next item must name them again.
        if ((*entry)->seen) {
            (*entry)->seen = false;
            ++entry;
            continue;
        }
        // Moved out before the erase so the handler gets a live entry that is already absent from
        // m_entries; it is freed when gone leaves scope. For example, entries A, B and C with an
        // item naming A and C remove only B.
        std::unique_ptr<PairingParticipantListEntry> gone = std::move(*entry);
        entry = m_entries.erase(entry);
        m_handler->participantRemoved(gone.get());
    }
}

void PairingParticipantList::forgetSeen()
{
    for (const std::unique_ptr<PairingParticipantListEntry> &entry : m_entries)
        entry->seen = false;
}

void PairingParticipantList::writeDebug() const
{
    // Prints only when controlVerbose is on.
    if (!controlVerbose())
        return;
    wq_printf("=== Pairing Participant list for %G ===============\n", &m_pairing);
    for (const std::unique_ptr<PairingParticipantListEntry> &entry : m_entries)
        wq_printf("%s (%s)\n", entry->getName().c_str(), entry->getJid().c_str());
    wq_printf("==============================================\n");
}

} // namespace WqControl
} // namespace ClientCore
