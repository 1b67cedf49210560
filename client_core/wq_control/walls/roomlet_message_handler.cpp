/*
 * Handles the server's own IQ requests in the roomlet namespace, which carry pages of a wall's
 * history. RoomletMessageHandler decides on each request's first element and forwards every parse
 * event of a messages request to the reader. It answers the IQ when the payload completes. The
 * reader finds the wall waiting for the header's session, passes it each finished message, and
 * tells it once when delivery ends, whether complete or aborted.
 */
#include "client_core/wq_control/walls/roomlet_message_handler.h"

#include "client_core/wq_control/walls/roomlet_wall.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/wq_roomlet_messages/family.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/types.h"

namespace ClientCore
{
namespace WqControl
{

// ---- reader

RoomletMessageResultReader::RoomletMessageResultReader() : m_wall(nullptr), m_wrongSender(false), m_message{} {}

void RoomletMessageResultReader::begin(const std::string &sender)
{
    m_sender = sender;
    // Cleared so a wall from an earlier request is never reused by a request that names no waiting
    // session.
    m_wall = nullptr;
    m_wrongSender = false;
    m_text.clear();
}

void RoomletMessageResultReader::messagesStart(const WqRoomletMessages::RoomletMessagesHeader &header)
{
    // A wall comes back only if it waits for this session and the sender matches its target. It is
    // then held for the delivery until endDelivery.
    m_wall = RoomletWall::takeHistorySession(header.sessionId, header.failure, m_sender.c_str(), &m_wrongSender);
    if (m_wrongSender) {
        int length = static_cast<int>(m_sender.size());
        wq_printf("Roomlet history session %G answered by %*.*s, not the roomlet's server: ignored\n",
                  &header.sessionId, length, length, m_sender.c_str());
    }
}

void RoomletMessageResultReader::messageStart(const WqRoomletMessages::RoomletMessage &message)
{
    m_message = message;
    m_text.clear();
}

void RoomletMessageResultReader::messageText(const char *text, uint32_t length)
{
    // Caps each message's text at ROOMLET_WALL_MESSAGE_MAX_BYTES. Once full, room is 0 and any
    // further text is dropped.
    size_t room = ROOMLET_WALL_MESSAGE_MAX_BYTES - m_text.size();
    m_text.append(text, length < room ? length : room);
}

void RoomletMessageResultReader::messageEnd()
{
    // With no wall (an unknown, late, failed or wrong-sender session), messages are parsed but
    // dropped.
    if (m_wall != nullptr)
        m_wall->messageArrived(m_message, m_text);
    m_text.clear();
}

void RoomletMessageResultReader::endDelivery()
{
    // m_wall is cleared before historyDelivered, which may free the wall, so a second end of the
    // same delivery reports nothing.
    RoomletWall *wall = m_wall;
    m_wall = nullptr;
    m_text.clear();
    if (wall != nullptr)
        wall->historyDelivered();
}

void RoomletMessageResultReader::payloadComplete()
{
    // The base's completion runs first, so every message reaches the wall before it learns the
    // delivery has ended.
    WqRoomletMessages::RoomletMessageGetResponseReader::payloadComplete();
    endDelivery();
}

void RoomletMessageResultReader::payloadAborted()
{
    WqRoomletMessages::RoomletMessageGetResponseReader::payloadAborted();
    endDelivery();
}

// ---- handler

RoomletMessageHandler::RoomletMessageHandler(Xmpp::CommonInterface *xmpp)
    : m_xmpp(xmpp), m_current(false), m_started(false)
{
}

void RoomletMessageHandler::requestStarted()
{
    // A request that ended without its completion leaves nothing behind.
    if (m_current)
        m_reader.payloadAborted();
    m_current = false;
    m_started = false;
}

void RoomletMessageHandler::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!m_started) {
        // Only the request's first element decides whether the reader takes the request; later
        // elements follow that choice.
        m_started = true;
        if (WqRoomletMessages::inRoomletNamespace(uri, uriLength, name, nameLength, "messages")) {
            const char *from = nullptr;
            uint32_t fromLength = 0;
            m_xmpp->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
            // The sender is the current IQ's from; a missing from becomes an empty string.
            m_reader.begin(std::string(from != nullptr ? from : "", from != nullptr ? fromLength : 0));
            m_current = true;
        } else {
            wq_printf("No parser available to handle message\n");
        }
    }
    // The first element is passed on as well, so the reader sees the messages header.
    if (m_current)
        m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void RoomletMessageHandler::characters(const char *data, uint32_t length)
{
    if (m_current)
        m_reader.characters(data, length);
}

void RoomletMessageHandler::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_current)
        m_reader.elementEnd(uri, uriLength, name, nameLength);
}

void RoomletMessageHandler::payloadAborted()
{
    // No answer: the stream that carried the request is gone.
    if (m_current)
        m_reader.payloadAborted();
    m_current = false;
    m_started = false;
}

void RoomletMessageHandler::payloadComplete()
{
    // Without the reader the request is refused as not implemented. With it, the answer is empty,
    // or forbidden when a waiting wall's target was not the sender.
    uint32_t condition = Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED;
    if (m_current) {
        m_reader.payloadComplete();
        condition = m_reader.wrongSender() ? Xmpp::STANZA_ERROR_FORBIDDEN : Xmpp::STANZA_ERROR_NONE;
    }
    m_current = false;
    m_started = false;
    // The IQ is answered only here, after the flags are reset; an aborted payload gets no answer.
    m_xmpp->answerCurrentIq(condition);
}

// ---- registration

RoomletMessageHandlerRegistration *registerRoomletMessageHandler(Xmpp::ClientInterface *xmpp)
{
    if (xmpp == nullptr)
        return nullptr;
    auto *handler = new RoomletMessageHandler(xmpp);
    Xmpp::IqHandlerRegistration *registration =
        xmpp->registerIqRequestHandler(handler, wq_namespace(WQ_NAMESPACE_ROOMLET), __FILE__, __LINE__);
    if (registration == nullptr) {
        // A refused registration frees the handler, so nothing is left allocated.
        delete handler;
        return nullptr;
    }
    return new RoomletMessageHandlerRegistration{xmpp, handler, registration};
}

void unregisterRoomletMessageHandler(RoomletMessageHandlerRegistration *registration)
{
    if (registration == nullptr)
        return;
    // Unregistered before the handler is freed, so the client stops calling it first.
    registration->xmpp->unregisterIqRequestHandler(registration->registration);
    delete registration->handler;
    delete registration;
}

} // namespace WqControl
} // namespace ClientCore
