#pragma once

#include <cstdint>
#include <string>

#include "protocols/wq_roomlet_messages/message_board_messages.h"
#include "protocols/xmpp/iq_handlers.h"

namespace Xmpp
{
class ClientInterface;
class CommonInterface;
struct IqHandlerRegistration;
} // namespace Xmpp

namespace ClientCore
{
namespace WqControl
{

class RoomletWall;

// Reads one messages request: the page of a history session, delivered to
// the wall that waits for the session.
class RoomletMessageResultReader : public WqRoomletMessages::RoomletMessageGetResponseReader
{
public:
    RoomletMessageResultReader();

    // A new request from sender (its IQ's from).
    void begin(const std::string &sender);
    void messagesStart(const WqRoomletMessages::RoomletMessagesHeader &header) override;
    void messageStart(const WqRoomletMessages::RoomletMessage &message) override;
    void messageText(const char *text, uint32_t length) override;
    void messageEnd() override;
    // Both end the delivery (the request ends whether whole or cut).
    void payloadComplete() override;
    void payloadAborted() override;

    // The request named a waiting session but came from another sender.
    bool wrongSender() const { return m_wrongSender; }

private:
    void endDelivery();

    std::string m_sender;
    RoomletWall *m_wall; // held for the delivery, or null
    bool m_wrongSender;
    WqRoomletMessages::RoomletMessage m_message;
    std::string m_text;
};

// The handler of the server's own IQ requests in the roomlet namespace:
// messages requests carrying the pages of history sessions. Answers:
//   - an empty result when the reader took the request (also for an
//     unknown or already delivered session, whose messages are dropped);
//   - forbidden when a wall waits for the session but the request came
//     from another sender than the wall's target JID (nothing delivered);
//   - feature-not-implemented for any other element ("No parser available
//     to handle message" is logged).
// Receive thread, one request at a time.
class RoomletMessageHandler : public Xmpp::IqRequestHandler
{
public:
    // Answers through xmpp (not owned; outlives the handler).
    explicit RoomletMessageHandler(Xmpp::CommonInterface *xmpp);

    void requestStarted() override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

private:

    Xmpp::CommonInterface *const m_xmpp;
    RoomletMessageResultReader m_reader;
    bool m_current; // the reader took this request
    bool m_started; // the request's first element has been seen
};

// Creates the handler and registers it for the roomlet namespace on xmpp
// (not owned; outlives it). Null when the client refused the registration.
struct RoomletMessageHandlerRegistration {
    Xmpp::ClientInterface *xmpp;
    RoomletMessageHandler *handler;
    Xmpp::IqHandlerRegistration *registration;
};
RoomletMessageHandlerRegistration *registerRoomletMessageHandler(Xmpp::ClientInterface *xmpp);
// Unregisters and frees (null: nothing).
void unregisterRoomletMessageHandler(RoomletMessageHandlerRegistration *registration);

} // namespace WqControl
} // namespace ClientCore
