#pragma once

// The pieces of the control protocol's connection sequence the root drives:
// discovery runs, hellos, TURN requests, the server-status subscription and
// the keepalive. The live implementation (live_connection_parts.h) puts them
// on the control-protocol client; tests put in fakes whose reports they
// make themselves, so every step of the sequence can be driven in order.

#include <cstdint>

namespace ClientCore {
namespace WqControl {
class ControlTimers;
class HelloResponseEventHandler;
class KeepaliveEventHandler;
class PreHelloResponseEventHandler;
class ServerStatusEventHandler;
class TurnServerResponseHandler;
} // namespace WqControl
namespace Models {

// One discovery run (pre-hello and server choice). The owner calls start()
// once and ends it with destroy(); after destroy() returns nothing more is
// reported.
class DiscoveryRun {
public:
    virtual bool start() = 0;
    virtual void destroy() = 0;

protected:
    virtual ~DiscoveryRun() = default;
};

// The keepalive of one session; ended with destroy().
class KeepaliveControl {
public:
    virtual void setServer(const char *jid) = 0;
    // 0 stops the keepalives.
    virtual void setInterval(uint32_t seconds) = 0;
    // One keepalive at once announcing next seconds.
    virtual bool sendKeepalive(uint32_t next) = 0;
    virtual void destroy() = 0;

protected:
    virtual ~KeepaliveControl() = default;
};

// A subscription of the server-status node; ended with end().
class ServerStatusSubscription {
public:
    // Unsubscribes and frees; nothing is reported once it returned.
    virtual void end() = 0;

protected:
    virtual ~ServerStatusSubscription() = default;
};

class ConnectionPartsInterface {
public:
    virtual ~ConnectionPartsInterface() = default;
    // A new discovery run reporting to handler; null when none can be made.
    virtual DiscoveryRun *createDiscovery(WqControl::PreHelloResponseEventHandler *handler) = 0;
    // Sends a hello to serverJid, or with serverJid null to every
    // management component a component lookup finds, announcing twice
    // intervalS. True when it started: then handler gets its reports and,
    // last, helloRunEnded. False: nothing is reported.
    virtual bool sendHello(WqControl::HelloResponseEventHandler *handler, const char *serverJid,
                           uint32_t intervalS) = 0;
    // turnServerRequest to jid; true when sent (handler is then called once).
    virtual bool requestTurnServers(WqControl::TurnServerResponseHandler *handler, const char *jid) = 0;
    // Subscribes node of service for handler; null when it cannot.
    virtual ServerStatusSubscription *monitorServerStatus(const char *service, const char *node,
                                                          WqControl::ServerStatusEventHandler *handler) = 0;
    // The session's keepalive reporting to handler; null when none.
    virtual KeepaliveControl *createKeepalive(WqControl::KeepaliveEventHandler *handler) = 0;
    // The clock and timers the root waits on between rediscoveries; null
    // when there are none (then it never waits).
    virtual WqControl::ControlTimers *timers() { return nullptr; }
};

} // namespace Models
} // namespace ClientCore
