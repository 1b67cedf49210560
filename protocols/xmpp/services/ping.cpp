/*
 * Implements XMPP ping for one connection. The constructor registers the object as the IQ request
 * handler for "urn:xmpp:ping" and advertises that feature through discovery. sendPing sends a get
 * IQ that carries a ping element under a fresh random id. An incoming ping is answered in
 * requestStarted with an empty result that echoes the ping's id back to its sender.
 */
#include "protocols/xmpp/services/ping.h"

#include <cstring>

#include "protocols/xmpp/services/service_discovery.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/jid.h"

namespace Xmpp {

namespace {
constexpr char NS_PING[] = "urn:xmpp:ping";
constexpr char PING_PAYLOAD[] = "<ping xmlns=\"urn:xmpp:ping\"/>";
} // namespace

Ping::Ping(Common *engine, ServiceDiscovery *discovery) : m_engine(engine), m_registration(nullptr)
{
    // The registration is kept so the destructor can remove exactly this handler.
    m_registration = m_engine->registerIqRequestHandler(this, NS_PING, __FILE__, __LINE__);
    if (discovery != nullptr)
        discovery->registerService(NS_PING, true);
}

Ping::~Ping()
{
    if (m_registration != nullptr)
        m_engine->unregisterIqRequestHandler(m_registration);
}

bool Ping::sendPing(const char *to, IqResponseHandler *handler)
{
    char id[XMPP_STANZA_ID_LENGTH];
    xmppRandomId(id, sizeof(id));
    if (to != nullptr)
        return m_engine->sendIqTo(to, static_cast<uint32_t>(std::strlen(to)), id, sizeof(id), IQ_TYPE_GET,
                                  PING_PAYLOAD, sizeof(PING_PAYLOAD) - 1, handler, 0);
    // Without a target, the IQ goes out with no address.
    return m_engine->sendIq(id, sizeof(id), IQ_TYPE_GET, PING_PAYLOAD, sizeof(PING_PAYLOAD) - 1, handler, 0);
}

void Ping::requestStarted()
{
    const char *from = nullptr, *id = nullptr;
    uint32_t fromLength = 0, idLength = 0;
    // Reads the sender and id of the incoming ping; the result must carry the same id so the
    // sender can match it.
    m_engine->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, &id, &idLength);
    m_engine->sendIqTo(from, fromLength, id, idLength, IQ_TYPE_RESULT, nullptr, 0, nullptr, 0);
}

} // namespace Xmpp
