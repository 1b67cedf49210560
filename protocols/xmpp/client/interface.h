#pragma once

#include <cstdint>

#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/event_handlers.h"

namespace Xmpp {

class RosterInterface;
class RosterEventHandler;
class ServiceDiscoveryFeatureProvider;
struct FeatureProviderRegistration;

// Service-discovery identity types of setClientType.
enum ClientType : uint32_t {
    CLIENT_TYPE_PHONE = 1,
    CLIENT_TYPE_HANDHELD = 2,
    CLIENT_TYPE_WEB = 3,
    CLIENT_TYPE_PC = 4,
    CLIENT_TYPE_SCRIPT = 5,
};

// The client end of one XMPP client-to-server connection. The setters run on
// the application's thread before connect; the rest from any thread.
class ClientInterface : public virtual CommonInterface {
public:
    // The bare JID (node@domain, or a domain alone); also makes the server be
    // found by SRV lookup of its domain unless a server is set afterwards.
    virtual void setJid(const char *jid) = 0;
    // The account password (kept only in memory, never logged).
    virtual void setPassword(const char *password) = 0;
    // Adds the discovery identity category "client" with the type's name.
    // 0 is a programming error; values above 5 are ignored.
    virtual void setClientType(uint32_t type) = 0;
    // SRV lookup of "_xmpp-client._tcp" under domain.
    virtual void setServerDomain(const char *domain) = 0;
    // host is a name or an address text; no SRV.
    virtual void setServerAddress(const char *host, uint16_t port) = 0;
    // Copies the bound resource (terminated); the characters copied.
    virtual uint32_t getResource(char *buffer, uint32_t size) = 0;
    // Starts the connection and the negotiation. The application passes
    // requireTls = true; PLAIN is never sent without TLS in any case.
    virtual void connect(bool useTls, bool requireTls) = 0;
    // Ends the stream orderly when live, aborts it when active, otherwise
    // reports the connection down with reason 0.
    virtual void disconnect() = 0;
    // body terminated; type as Common::sendMessage takes it.
    virtual bool sendMessage(const char *to, uint32_t toLength, uint32_t type, const char *body) = 0;
    // The same with the message's thread (terminated; null or empty: none).
    virtual bool sendThreadMessage(const char *to, uint32_t toLength, uint32_t type, const char *body,
                                   const char *thread) = 0;
    // A roster over this client for handler (not owned, must outlive the
    // roster); the caller owns the result and deletes it. Null on failure.
    virtual RosterInterface *createRoster(RosterEventHandler *handler) = 0;
    // Adds provider's features to the own disco#info answer (and to the
    // capabilities hash; sendPresence re-announces them while live) until
    // removed. provider is not owned and outlives its registration.
    virtual FeatureProviderRegistration *addFeatureProvider(ServiceDiscoveryFeatureProvider *provider,
                                                            bool sendPresence) = 0;
    virtual void removeFeatureProvider(FeatureProviderRegistration *registration, bool sendPresence) = 0;
};

// Creates the process's client for handler (not owned, outlives the
// client); release it with destroy(). Null on failure.
ClientInterface *createXmppClient(CommonEventHandler *handler);

} // namespace Xmpp
