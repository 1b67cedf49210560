#include "client_core/wq_control/participants/extras_receiver.h"

#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/common_interface.h"

namespace ClientCore
{
namespace WqControl
{

namespace
{

struct ExtrasNode {
    const char *node;
    const char *listElement;
    const char *entryElement;
};

const ExtrasNode NODES[EXTRAS_NODE_COUNT] = {
    {"activeSpeakers", "conferenceActiveSpeakerList", "conferenceActiveSpeaker"},
    {"activePresenters", "conferenceActivePresenterList", "conferenceActivePresenter"},
    {"focussed", "conferenceFocussedParticipantList", "participant"},
};

// Subscribed in this order, unsubscribed presenters first.
const uint32_t SUBSCRIBE_ORDER[EXTRAS_NODE_COUNT] = {EXTRAS_ACTIVE_SPEAKERS, EXTRAS_ACTIVE_PRESENTERS,
                                                     EXTRAS_FOCUSSED};
const uint32_t UNSUBSCRIBE_ORDER[EXTRAS_NODE_COUNT] = {EXTRAS_ACTIVE_PRESENTERS, EXTRAS_ACTIVE_SPEAKERS,
                                                       EXTRAS_FOCUSSED};

// The pruning at the end of one node's item: whoever the item did not name
// loses the node's flag, and an entry known only from the extras goes with
// its last flag.
class ExtrasRemover : public ParticipantListEnumeratorModifier
{
public:
    explicit ExtrasRemover(uint32_t node) : m_node(node) {}
    bool modify(ParticipantListEntry *entry, bool &remove) override
    {
        if (entry->extrasSeen[m_node]) {
            entry->extrasSeen[m_node] = false;
            return false;
        }
        if (!entry->extras[m_node])
            return false;
        entry->extras[m_node] = false;
        // A participant the participants node delivered stays whatever
        // its state: only that node's retraction removes it.
        remove = !entry->anyExtras() && !entry->knownFromList &&
                 entry->getState() == WqManagementClientMessages::PARTICIPANT_STATE_UNKNOWN;
        return true;
    }

private:
    const uint32_t m_node;
};

} // namespace

WqParticipantListExtrasReceiver::WqParticipantListExtrasReceiver(ParticipantList *list, const WqGuid &conference,
                                                                 Xmpp::CommonInterface *xmpp,
                                                                 const char *pubsubServer, bool startUnsubscribed)
    : m_list(list), m_xmpp(xmpp), m_server(pubsubServer != nullptr ? pubsubServer : ""),
      m_unsubscribed(startUnsubscribed), m_wanted(false), m_level(LEVEL_IDLE), m_node(0), m_depth(0),
      m_readers{&m_speakerReader, &m_presenterReader, &m_focussedReader}
{
    if (m_server.size() >= WqManagementClientMessages::PUBSUB_SERVER_JID_SIZE)
        m_server.resize(WqManagementClientMessages::PUBSUB_SERVER_JID_SIZE - 1);
    for (uint32_t i = 0; i < EXTRAS_NODE_COUNT; ++i) {
        m_registrations[i].store(nullptr);
        char node[WqManagementClientMessages::CONFERENCE_NODE_NAME_SIZE];
        // A name that does not fit stays empty and is never subscribed.
        if (WqManagementClientMessages::conferenceNodeName(node, sizeof(node), conference, NODES[i].node) <
            sizeof(node))
            m_nodes[i] = node;
    }
}

WqParticipantListExtrasReceiver::~WqParticipantListExtrasReceiver()
{
    unsubscribeAll(false);
}

void WqParticipantListExtrasReceiver::updateSubscription(bool unsubscribed)
{
    if (unsubscribed == m_unsubscribed)
        return;
    m_unsubscribed = unsubscribed;
    if (unsubscribed)
        unsubscribeAll(true);
    else if (m_wanted)
        subscribeMissing();
}

void WqParticipantListExtrasReceiver::setExtrasWanted(bool wanted)
{
    m_wanted = wanted;
    if (m_unsubscribed)
        return;
    if (wanted)
        subscribeMissing();
    else
        unsubscribeAll(true);
}

void WqParticipantListExtrasReceiver::subscribeMissing()
{
    for (uint32_t i : SUBSCRIBE_ORDER) {
        if (m_registrations[i].load() != nullptr || m_nodes[i].empty())
            continue;
        // No stored items: the next item of each node names everyone anyway.
        Xmpp::PubSubReceiverRegistration *registration = m_xmpp->createPubSubReceiverRegistration(
            this, m_nodes[i].c_str(), m_server.c_str(), 0, __FILE__, __LINE__);
        if (registration == nullptr)
            wq_printf("Participant list: subscription to %s refused by the connection\n", m_nodes[i].c_str());
        m_registrations[i].store(registration);
    }
}

void WqParticipantListExtrasReceiver::unsubscribeAll(bool tellServer)
{
    for (uint32_t i : UNSUBSCRIBE_ORDER) {
        Xmpp::PubSubReceiverRegistration *registration = m_registrations[i].exchange(nullptr);
        if (registration != nullptr)
            m_xmpp->releasePubSubReceiverRegistration(registration, tellServer);
    }
}

void WqParticipantListExtrasReceiver::resetItem()
{
    m_level = LEVEL_IDLE;
    m_depth = 0;
}

void WqParticipantListExtrasReceiver::itemStart(Xmpp::PubSubReceiverRegistration *registration, const char *,
                                                uint32_t, const char *, uint32_t)
{
    // The XMPP client routes only the pubsub server's events to these
    // registrations, so the registration tells the node.
    for (uint32_t i = 0; i < EXTRAS_NODE_COUNT; ++i) {
        if (registration != nullptr && m_registrations[i].load() == registration) {
            m_node = i;
            m_level = LEVEL_ITEM;
            m_depth = 0;
            return;
        }
    }
}

void WqParticipantListExtrasReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                   uint32_t attributeCount)
{
    const ExtrasNode &node = NODES[m_node];
    switch (m_level) {
    case LEVEL_ITEM:
        if (wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                  node.listElement))
            m_level = LEVEL_LIST;
        return;
    case LEVEL_LIST:
        if (!wq_payload_name_is(name, nameLength, node.entryElement))
            return;
        m_level = LEVEL_ENTRY;
        m_depth = 0;
        break;
    case LEVEL_ENTRY:
        break;
    default:
        return;
    }
    ++m_depth;
    m_readers[m_node]->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void WqParticipantListExtrasReceiver::characters(const char *data, uint32_t length)
{
    if (m_level == LEVEL_ENTRY)
        m_readers[m_node]->characters(data, length);
}

void WqParticipantListExtrasReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength)
{
    if (m_level == LEVEL_LIST) {
        if (wq_payload_name_is(name, nameLength, NODES[m_node].listElement))
            m_level = LEVEL_ITEM;
        return;
    }
    if (m_level != LEVEL_ENTRY)
        return;
    WqManagementClientMessages::ParticipantGuidEntryReader *reader = m_readers[m_node];
    reader->elementEnd(uri, uriLength, name, nameLength);
    if (--m_depth > 0)
        return;
    reader->payloadComplete();
    m_level = LEVEL_LIST;
    WqGuid guid;
    if (!reader->getGuid(&guid))
        return;
    // An entry without its GUID names nobody: every such entry would
    // otherwise collapse into one participant under the nil GUID.
    if (wq_guid_null(&guid)) {
        wq_printf("Participant list: %s entry without a GUID, skipped\n", NODES[m_node].node);
        return;
    }
    m_list->extrasNamed(m_node, guid);
}

void WqParticipantListExtrasReceiver::payloadComplete()
{
    // Items arrive only through this receiver's registrations, but what the
    // server sends must never stop the client: an item that ended anywhere
    // but at its own level prunes nothing.
    if (m_level != LEVEL_ITEM) {
        if (m_level != LEVEL_IDLE)
            wq_printf("Participant list: %s item ended inside its list, ignored\n", NODES[m_node].node);
        resetItem();
        return;
    }
    ExtrasRemover remover(m_node);
    m_list->enumerate(remover);
    resetItem();
    m_list->writeDebug();
}

void WqParticipantListExtrasReceiver::payloadAborted()
{
    if (m_level == LEVEL_ENTRY)
        m_readers[m_node]->payloadAborted();
    resetItem();
}

} // namespace WqControl
} // namespace ClientCore
