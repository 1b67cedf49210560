#include "protocols/wq_management_client_messages/server_status_receiver.h"

#include <cassert>

#include "common/text_utils/wq_printf.h"

namespace WqManagementClientMessages {

ServerStatusReceiver::ServerStatusReceiver(Xmpp::CommonInterface *client, const char *server, const char *node)
    : m_inItem(false), m_registration(nullptr), m_client(client)
{
    if (client == nullptr || node == nullptr || node[0] == '\0') {
        wq_printf("ServerStatusReceiver: no connection or node, not subscribed\n");
        return;
    }
    const char *service = server != nullptr && server[0] != '\0' ? server : nullptr;
    m_registration = client->createPubSubReceiverRegistration(this, node, service, 0, __FILE__, __LINE__);
    if (m_registration == nullptr)
        wq_printf("ServerStatusReceiver: subscription to %s refused\n", node);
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
    if (!m_inItem) {
        wq_printf("ServerStatusReceiver: payload outside an item, ignored\n");
        m_reader.payloadAborted();
        return;
    }
    m_inItem = false;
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
    payloadAborted();
}

} // namespace WqManagementClientMessages
