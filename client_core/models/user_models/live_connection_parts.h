#pragma once

#include "client_core/models/user_models/connection_parts.h"
#include "client_core/wq_control/discovery/component_finder.h"
#include "client_core/wq_control/timers/timer_system_timers.h"

class WqTimerSystem;

namespace Xmpp {
class ClientInterface;
class ServiceDiscovery;
} // namespace Xmpp

namespace ClientCore {
namespace Models {

// The connection sequence on the control-protocol client of one live XMPP
// client: PreHelloSender, HelloSender, TurnRequest, ServerStatusMonitor and
// KeepaliveSender, with the component lookups through the client's service
// discovery and the timers on the root's timer system.
class LiveConnectionParts : public ConnectionPartsInterface {
public:
    // None is owned; all outlive these parts and everything they made.
    LiveConnectionParts(Xmpp::ClientInterface *xmpp, Xmpp::ServiceDiscovery *discovery, WqTimerSystem *timers);

    DiscoveryRun *createDiscovery(WqControl::PreHelloResponseEventHandler *handler) override;
    bool sendHello(WqControl::HelloResponseEventHandler *handler, const char *serverJid, uint32_t intervalS) override;
    bool requestTurnServers(WqControl::TurnServerResponseHandler *handler, const char *jid) override;
    ServerStatusSubscription *monitorServerStatus(const char *service, const char *node,
                                                  WqControl::ServerStatusEventHandler *handler) override;
    KeepaliveControl *createKeepalive(WqControl::KeepaliveEventHandler *handler) override;
    WqControl::ControlTimers *timers() override { return &m_timers; }

private:
    Xmpp::ClientInterface *m_xmpp;
    WqControl::DiscoveryComponentFinder m_finder;
    WqControl::TimerSystemTimers m_timers;
};

} // namespace Models
} // namespace ClientCore
