/*
 * Connects a conference's pubsub node to a ConferenceWallEventHandler. The receiver gathers each
 * incoming message through messageStarted, messageText and messageComplete, caps its text, and
 * reports it through the wall's handler using friend access. The wall owns that receiver and a
 * pubsub sender made for the same node. postMessage uses the sender to publish the user's text as
 * one escaped item.
 */
#include "client_core/wq_control/walls/conference_wall.h"

#include <cstring>
#include <ctime>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/pubsub.h"

namespace ClientCore
{
namespace WqControl
{

namespace
{

// The text is escaped into pieces of this many bytes, each written at once.
constexpr uint32_t ESCAPE_PIECE_BYTES = 1024;

} // namespace

ConferenceWallReceiver::ConferenceWallReceiver(ConferenceWall *wall, const WqGuid &instance,
                                               Xmpp::CommonInterface *xmpp, const char *pubsubServer,
                                               bool startUnsubscribed)
    : WqManagementClientMessages::ConferenceWallReceiver(instance, xmpp, pubsubServer, startUnsubscribed),
      m_wall(wall), m_sender(), m_timestamp(0), m_started(false), m_textCut(false)
{
}

void ConferenceWallReceiver::messageStarted(const WqGuid &from, const char *itemId, uint64_t timestamp)
{
    m_sender = from;
    m_itemId = itemId != nullptr ? itemId : "";
    m_timestamp = static_cast<int64_t>(timestamp);
    m_text.clear();
    m_started = true;
    m_textCut = false;
}

void ConferenceWallReceiver::messageText(const char *data, uint32_t length)
{
    // Text that arrives before messageStarted, or after messageComplete, belongs to no message and
    // is dropped.
    if (!m_started)
        return;
    // The cut below keeps m_text at most WALL_MESSAGE_MAX_BYTES, so room never goes negative.
    // Example: with 65000 bytes held and a 1000-byte chunk, room is 536, so 536 bytes are kept and
    // the rest dropped, with one log line per message.
    size_t room = WALL_MESSAGE_MAX_BYTES - m_text.size();
    if (length > room) {
        if (!m_textCut)
            wq_printf("Conference wall: message %s longer than %u bytes, rest dropped\n", m_itemId.c_str(),
                      WALL_MESSAGE_MAX_BYTES);
        m_textCut = true;
        length = static_cast<uint32_t>(room);
    }
    m_text.append(data, length);
}

void ConferenceWallReceiver::messageComplete()
{
    // An item without a message element reports nothing.
    if (!m_started)
        return;
    // Cleared before reporting, so a second completion of the same item reports nothing.
    m_started = false;
    m_wall->m_handler->messageReceived(m_sender, m_itemId, m_timestamp, m_text);
}

ConferenceWallInterface *ConferenceWallInterface::create(ConferenceWallEventHandler *handler,
                                                         const WqGuid &instance, Xmpp::CommonInterface *xmpp,
                                                         const char *pubsubServer, bool startUnsubscribed)
{
    // An empty pubsubServer is refused like a null one, so no receiver or publisher is made.
    if (handler == nullptr || xmpp == nullptr || pubsubServer == nullptr || pubsubServer[0] == 0)
        return nullptr;
    return new ConferenceWall(handler, instance, xmpp, pubsubServer, startUnsubscribed);
}

ConferenceWall::ConferenceWall(ConferenceWallEventHandler *handler, const WqGuid &instance,
                               Xmpp::CommonInterface *xmpp, const char *pubsubServer, bool startUnsubscribed)
    : m_handler(handler),
      m_receiver(new ConferenceWallReceiver(this, instance, xmpp, pubsubServer, startUnsubscribed)),
      m_publisher(nullptr)
{
    char node[WqManagementClientMessages::CONFERENCE_NODE_NAME_SIZE];
    // The publisher uses the receiver's node name and server JID, so posts go to the node the
    // receiver listens to.
    m_receiver->nodeName(node, sizeof(node));
    // The node belongs to the management server: the wall never reconfigures
    // it and never deletes it when it closes.
    Xmpp::PubSubNodeConfig config;
    config.maxItems = 20;
    config.sendLastPublishedItem = Xmpp::PUBSUB_SEND_LAST_NEVER;
    config.deleteNodeOnClose = false;
    // m_publisher stays null if the client refuses. postMessage then returns false, and the
    // destructor skips close.
    m_publisher = xmpp->createPubSubSenderForService(m_receiver->serverJid(), node, &config, false, false);
}

ConferenceWall::~ConferenceWall()
{
    // The subscription is ended before the receiver is freed, and the publisher is closed last.
    m_receiver->updateSubscription(true);
    m_receiver.reset();
    if (m_publisher != nullptr)
        m_publisher->close();
}

void ConferenceWall::suspend(bool suspended)
{
    // Suspending always unsubscribes. Resuming subscribes only when not already subscribed, so a
    // repeated resume sends nothing.
    if (suspended || !m_receiver->subscribed())
        m_receiver->updateSubscription(suspended);
}

bool ConferenceWall::postMessage(const WqGuid *from, const char *text)
{
    if (m_publisher == nullptr || text == nullptr || std::strlen(text) > WALL_MESSAGE_MAX_BYTES)
        return false;
    if (!m_publisher->beginItem(nullptr))
        return false;
    // With no sender given, the from attribute carries a zeroed GUID.
    WqGuid sender{};
    if (from != nullptr)
        sender = *from;
    char piece[ESCAPE_PIECE_BYTES];
    wq_snprintf(piece, sizeof(piece), "<message xmlns=\"%s\" from=\"%G\" timestamp=\"%L64i\">",
                wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &sender,
                static_cast<int64_t>(std::time(nullptr)));
    bool written = m_publisher->write(piece, 0);
    // Escaped piece by piece, so a text of any length goes out whole.
    const char *rest = text;
    while (written && *rest != 0) {
        uint32_t consumed = 0;
        uint32_t length = wq_xml_escape_default(piece, sizeof(piece), &consumed, rest);
        // No progress means not even one character fit in the piece. The loop stops with *rest
        // non-zero, so the call returns false.
        if (consumed == 0)
            break;
        written = m_publisher->write(piece, length);
        rest += consumed;
    }
    if (written)
        written = m_publisher->write("</message>", 0);
    // The item is ended in every case: the publisher holds one open item.
    bool ended = m_publisher->endItem();
    // True only when every write and the end succeeded and the whole text was consumed.
    return written && ended && *rest == 0;
}

} // namespace WqControl
} // namespace ClientCore
