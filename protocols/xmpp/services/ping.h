#pragma once

#include <cstdint>

#include "protocols/xmpp/iq_handlers.h"

namespace Xmpp {

class Common;
class ServiceDiscovery;
struct IqHandlerRegistration;

class PingerInterface {
public:
    virtual ~PingerInterface() = default;
    // Pings to (null: the own server); the answer reaches handler (which
    // must outlive the request). The send result.
    virtual bool sendPing(const char *to, IqResponseHandler *handler) = 0;
};

// XEP-0199 ping of one connection: answers incoming pings and sends pings.
// The newest pinger of a connection answers; destroying one removes its
// registration, so no ping reaches a destroyed object.
class Ping : public PingerInterface, public IqRequestHandler {
public:
    // engine is not owned and outlives the pinger; discovery (may be null)
    // gets the advertised service "urn:xmpp:ping".
    Ping(Common *engine, ServiceDiscovery *discovery);
    ~Ping() override;

    bool sendPing(const char *to, IqResponseHandler *handler) override;

    void requestStarted() override;
    // The ping element has no content to read.
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override {}
    void payloadComplete() override {}
    void payloadAborted() override {}

private:
    Common *m_engine;
    IqHandlerRegistration *m_registration;
};

} // namespace Xmpp
