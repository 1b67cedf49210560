/*
 * Receives conferenceInfo records published on a conference's pubsub node and hands each readable
 * one to a ConferenceInfoEventHandler. The constructor builds the node name from the configured or
 * plain conference path and the conference GUID; suspend(false) registers for that node on the
 * given pubsub server, and suspend(true) releases the registration. For each item, itemStart
 * checks the publisher, then elementStart and elementEnd move a state machine from IDLE through
 * IN_ITEM and IN_OUTER to IN_INNER while tracking depth. Only inner elements reach m_parser; each
 * closed record is parsed, capped per item, and reported.
 */
#include "client_core/wq_control/lists/conference_info.h"

#include <cstring>

#include "client_core/wq_control/lists/publisher_check.h"
#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore {
namespace WqControl {

namespace {

const char CONFERENCE_INFO[] = "conferenceInfo";
const char INFO[] = "info";

// The outer element must be conferenceInfo in the management client namespace; the nested one is
// matched by name alone.
bool isConferenceInfo(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return name != nullptr && nameLength == sizeof(CONFERENCE_INFO) - 1 &&
           std::memcmp(name, CONFERENCE_INFO, nameLength) == 0 &&
           wq_namespace_equals(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength);
}

} // namespace

ConferenceInfoReceiverInterface *ConferenceInfoReceiverInterface::create(ConferenceInfoEventHandler *handler,
                                                                         bool configured, const WqGuid &conference,
                                                                         Xmpp::ClientInterface *xmpp,
                                                                         const char *pubsubServer,
                                                                         bool startSuspended)
{
    // The receiver starts registered unless startSuspended is set.
    return new ConferenceInfoReceiver(handler, configured, conference, xmpp, pubsubServer, startSuspended);
}

void ConferenceInfoReceiverInterface::destroy(ConferenceInfoReceiverInterface *receiver)
{
    if (receiver == nullptr)
        return;
    // Releases the registration before delete; the destructor's own suspend(true) then finds
    // nothing to release.
    receiver->suspend(true);
    delete receiver;
}

ConferenceInfoReceiver::ConferenceInfoReceiver(ConferenceInfoEventHandler *handler, bool configured,
                                               const WqGuid &conference, Xmpp::ClientInterface *xmpp,
                                               const char *pubsubServer, bool startSuspended)
    : m_xmpp(xmpp), m_handler(handler), m_conference(conference), m_registration(nullptr), m_state(STATE_IDLE), m_depth(0), m_reported(0)
{
    copyTextField(m_server, pubsubServer);
    const char *path = configured ? WQ_NODE_MANAGEMENT_CONFIGURED_CONFERENCES : WQ_NODE_MANAGEMENT_CONFERENCES;
    // A node name that does not fit empties m_node, and suspend(false) then never registers.
    if (wq_object_node_name(m_node, sizeof(m_node), path, &m_conference, INFO) >= sizeof(m_node))
        m_node[0] = 0;
    if (!startSuspended)
        suspend(false);
}

ConferenceInfoReceiver::~ConferenceInfoReceiver()
{
    suspend(true);
}

void ConferenceInfoReceiver::suspend(bool suspended)
{
    // Without an XMPP interface the receiver never registers and ignores suspend calls.
    if (m_xmpp == nullptr)
        return;
    if (suspended) {
        if (m_registration != nullptr)
            m_xmpp->releasePubSubReceiverRegistration(m_registration, true);
        m_registration = nullptr;
        return;
    }
    // Without a server the node cannot be reached: asking the own account
    // for it would read whatever the account publishes there.
    if (m_registration != nullptr || m_server[0] == 0 || m_node[0] == 0)
        return;
    m_registration = m_xmpp->createPubSubReceiverRegistration(this, m_node, m_server, 0, __FILE__, __LINE__);
}

void ConferenceInfoReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher,
                                       uint32_t publisherLength, const char *, uint32_t)
{
    // Depth and the record count restart for every item.
    m_depth = 0;
    m_reported = 0;
    // Items from any other publisher are logged and left in IDLE, so all of their elements are
    // ignored.
    if (publishedByService(m_server, publisher, publisherLength)) {
        m_state = STATE_IN_ITEM;
        return;
    }
    wq_printf("Received %*.*s's conference info; expected %s, dropped\n", publisherLength, publisherLength,
              publisher != nullptr ? publisher : "", m_server);
    m_state = STATE_IDLE;
}

void ConferenceInfoReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                          uint32_t attributeCount)
{
    if (m_state == STATE_IDLE)
        return;
    // For example, an outer conferenceInfo opens at depth 0 and makes depth 1; an inner
    // conferenceInfo then opens at depth 1, and the parser gets it and all of its children.
    if (m_state == STATE_IN_ITEM && m_depth == 0 && isConferenceInfo(uri, uriLength, name, nameLength)) {
        m_state = STATE_IN_OUTER;
    } else if (m_state == STATE_IN_OUTER && m_depth == 1 &&
               name != nullptr && nameLength == sizeof(CONFERENCE_INFO) - 1 &&
               std::memcmp(name, CONFERENCE_INFO, nameLength) == 0) {
        m_state = STATE_IN_INNER;
    }
    if (m_state == STATE_IN_INNER)
        m_parser.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    // Counted in every non-idle state, so elements outside conferenceInfo keep depth in step with
    // their ends.
    ++m_depth;
}

void ConferenceInfoReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_state == STATE_IDLE || m_depth == 0)
        return;
    --m_depth;
    // Closing the outer element returns to IN_ITEM, so a later outer conferenceInfo in the same
    // item is accepted too.
    if (m_state == STATE_IN_OUTER && m_depth == 0) {
        m_state = STATE_IN_ITEM;
        return;
    }
    if (m_state != STATE_IN_INNER)
        return;
    m_parser.elementEnd(uri, uriLength, name, nameLength);
    // Only the end that brings depth back to 1 closes an inner record; nested ends just go to the
    // parser.
    if (m_depth != 1)
        return;
    m_state = STATE_IN_OUTER;
    WqManagementClientMessages::ConferenceInfo record;
    record.clear();
    if (!m_parser.getConferenceInfo(&record)) {
        wq_printf("conference info of %G: unreadable record, dropped\n", &m_conference);
        return;
    }
    // The post-increment compares the old count: with a cap of M, records 1 to M are reported,
    // record M+1 logs the warning once, and later records are dropped silently.
    if (m_reported++ >= CONFERENCE_INFO_PER_ITEM_MAX) {
        if (m_reported == CONFERENCE_INFO_PER_ITEM_MAX + 1)
            wq_printf("conference info of %G: more than %u records in one item, the rest dropped\n", &m_conference,
                      CONFERENCE_INFO_PER_ITEM_MAX);
        return;
    }
    m_handler->conferenceInfoReceived(record);
}

void ConferenceInfoReceiver::payloadComplete()
{
    // The item is over; whatever state was open is dropped.
    m_state = STATE_IDLE;
}

void ConferenceInfoReceiver::payloadAborted()
{
    // The parser is told only when it was inside a record.
    if (m_state == STATE_IN_INNER)
        m_parser.payloadAborted();
    m_state = STATE_IDLE;
}

} // namespace WqControl
} // namespace ClientCore
