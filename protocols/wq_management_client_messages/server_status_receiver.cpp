/*
 * Holds a pubsub subscription to one node and turns its items into serverUp and serverDown calls
 * on the derived class. The constructor copies server and node into fixed buffers. subscribe and
 * unsubscribe then create and release the registration under m_subscriptionMutex. On the receive
 * thread, element callbacks pass straight to an embedded ServerStatusItemReader. payloadComplete
 * takes the reader's event and dispatches it to the pure virtuals, while aborts and a lost
 * connection discard the half-read item.
 */
#include "protocols/wq_management_client_messages/server_status_receiver.h"

#include <cassert>
#include <cstring>

#include "common/text_utils/wq_printf.h"

namespace WqManagementClientMessages {

namespace {

// Copies text into field; false (and field empty) when it does not fit.
bool copyWhole(char *field, size_t size, const char *text)
{
    // Example with size 8: a 7-character text fits with its terminator, but an 8-character one
    // fails and leaves the field empty. Null text is copied as an empty string and succeeds.
    size_t length = text != nullptr ? std::strlen(text) : 0;
    if (length >= size) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, text != nullptr ? text : "", length);
    field[length] = '\0';
    return true;
}

} // namespace

// m_server() and m_node() zero both arrays, so when the node copy fails and the short-circuit
// skips the server copy, m_server is still an empty string.
ServerStatusReceiver::ServerStatusReceiver(Xmpp::CommonInterface *client, const char *server, const char *node,
                                           bool dontSubscribe)
    : m_inItem(false), m_registration(nullptr), m_client(client), m_server(), m_node(), m_nodeTooLong(false)
{
    // A server or node that does not fit could only name another node:
    // such a receiver never subscribes.
    m_nodeTooLong = !copyWhole(m_node, sizeof(m_node), node) || !copyWhole(m_server, sizeof(m_server), server);
    if (!dontSubscribe)
        subscribe();
}

bool ServerStatusReceiver::subscribe()
{
    std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    // A repeated call keeps the existing registration instead of registering the handler twice.
    if (m_registration != nullptr)
        return true;
    if (m_client == nullptr || m_node[0] == '\0' || m_nodeTooLong) {
        wq_printf("ServerStatusReceiver: no connection or node, not subscribed\n");
        return false;
    }
    const char *service = m_server[0] != '\0' ? m_server : nullptr;
    m_registration = m_client->createPubSubReceiverRegistration(this, m_node, service, 0, __FILE__, __LINE__);
    if (m_registration == nullptr)
        wq_printf("ServerStatusReceiver: subscription to %s refused\n", m_node);
    return m_registration != nullptr;
}

ServerStatusReceiver::~ServerStatusReceiver()
{
    assert(m_registration == NULL);
    // Never leave the connection a registration that points at a handler
    // that is gone.
    if (m_registration != nullptr && m_client != nullptr) {
        m_client->releasePubSubReceiverRegistration(m_registration, false);
        m_registration = nullptr;
    }
}

void ServerStatusReceiver::unsubscribe()
{
    std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    if (m_registration == nullptr)
        return;
    // m_client needs no null check here, because subscribe sets m_registration only after
    // rejecting a null client.
    m_client->releasePubSubReceiverRegistration(m_registration, true);
    m_registration = nullptr;
}

bool ServerStatusReceiver::subscribed() const
{
    std::lock_guard<std::mutex> lock(m_subscriptionMutex);
    return m_registration != nullptr;
}

void ServerStatusReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t, const char *,
                                     uint32_t)
{
    // m_inItem lets payloadComplete tell an item's payload from one that arrives without
    // itemStart.
    m_inItem = true;
    m_reader.itemStart();
}

void ServerStatusReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                        const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void ServerStatusReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    m_reader.elementEnd(uri, uriLength, name, nameLength);
}

void ServerStatusReceiver::payloadComplete()
{
    // The reader is reset too, so a stray payload leaves no state behind for the next item.
    if (!m_inItem) {
        wq_printf("ServerStatusReceiver: payload outside an item, ignored\n");
        m_reader.payloadAborted();
        return;
    }
    m_inItem = false;
    // The reader must settle first, so that an event from a payload cut inside serverUp or
    // serverDown is dropped before takeEvent reads it.
    m_reader.payloadComplete();
    uint32_t reason = SERVER_DOWN_REASON_UNKNOWN;
    uint32_t event = m_reader.takeEvent(&reason);
    if (event == ServerStatusItemReader::EVENT_SERVER_UP)
        serverUp(ServerUp());
    else if (event == ServerStatusItemReader::EVENT_SERVER_DOWN)
        serverDown(reason);
}

void ServerStatusReceiver::payloadAborted()
{
    m_inItem = false;
    m_reader.payloadAborted();
}

void ServerStatusReceiver::xmppConnectionDown(uint32_t)
{
    // A lost connection discards a half-read item exactly as an aborted payload does; the
    // registration is left as it is.
    payloadAborted();
}

} // namespace WqManagementClientMessages
