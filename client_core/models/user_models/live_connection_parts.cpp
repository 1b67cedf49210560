/*
 * Adapts the control-protocol senders to the connection parts interface. Each create method
 * allocates a sender or monitor on the heap and wraps it in a small handle, and the caller owns
 * that handle until its destroy() or end() tears down the wrapped object and then deletes the
 * handle itself. The parts hold the XMPP client, a component finder built over that client and the
 * service discovery, and a timer adapter over the timer system. Discovery and keepalive senders
 * are given the timers, and both the discovery sender and a hello without a server JID are given
 * the finder. Hello and TURN requests get no handle and report only whether they went out.
 */
#include "client_core/models/user_models/live_connection_parts.h"

#include "client_core/wq_control/discovery/pre_hello_sender.h"
#include "client_core/wq_control/hello/hello_sender.h"
#include "client_core/wq_control/keepalive/keepalive_sender.h"
#include "client_core/wq_control/server_status/server_status_monitor.h"
#include "client_core/wq_control/turn_request/turn_request.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace Models {

namespace {

// The caller's only way to end a run is destroy(), after which the handle pointer dangles.
class LiveDiscoveryRun : public DiscoveryRun {
public:
    explicit LiveDiscoveryRun(WqControl::PreHelloSender *sender) : m_sender(sender) {}
    bool start() override { return m_sender->start(); }
    void destroy() override
    {
        // The sender lives on until its requests in flight have ended, and
        // reports nothing more once destroy() returned.
        m_sender->destroy();
        // Runs last, after m_sender has been used, because the member goes with the handle.
        delete this;
    }

private:
    WqControl::PreHelloSender *m_sender;
};

// Each control call is forwarded unchanged to the wrapped sender; destroy() follows the same order
// as the discovery handle.
class LiveKeepalive : public KeepaliveControl {
public:
    explicit LiveKeepalive(WqControl::KeepaliveSender *sender) : m_sender(sender) {}
    void setServer(const char *jid) override { m_sender->setServer(jid); }
    void setInterval(uint32_t seconds) override { m_sender->setInterval(seconds); }
    bool sendKeepalive(uint32_t next) override { return m_sender->sendKeepalive(next); }
    void destroy() override
    {
        m_sender->destroy();
        delete this;
    }

private:
    WqControl::KeepaliveSender *m_sender;
};

class LiveStatusSubscription : public ServerStatusSubscription {
public:
    explicit LiveStatusSubscription(WqControl::ServerStatusMonitor *monitor) : m_monitor(monitor) {}
    // The monitor unsubscribes while it still exists, is then deleted, and the handle goes last.
    void end() override
    {
        m_monitor->unsubscribe();
        delete m_monitor;
        delete this;
    }

private:
    WqControl::ServerStatusMonitor *m_monitor;
};

} // namespace

// Members are built in declaration order, so m_xmpp is set before m_finder, which is built over
// the same client and the given discovery.
LiveConnectionParts::LiveConnectionParts(Xmpp::ClientInterface *xmpp, Xmpp::ServiceDiscovery *discovery,
                                         WqTimerSystem *timers)
    : m_xmpp(xmpp), m_finder(xmpp, discovery), m_timers(timers)
{
}

DiscoveryRun *LiveConnectionParts::createDiscovery(WqControl::PreHelloResponseEventHandler *handler)
{
    // The sender keeps the addresses of m_timers and m_finder, so these parts must outlive the
    // run.
    return new LiveDiscoveryRun(new WqControl::PreHelloSender(&m_timers, m_xmpp, &m_finder, handler));
}

bool LiveConnectionParts::sendHello(WqControl::HelloResponseEventHandler *handler, const char *serverJid,
                                    uint32_t intervalS)
{
    // With a known server JID the hello goes straight there; with null, the sender gets the finder
    // to look the component up first.
    WqControl::HelloSender *sender = serverJid != nullptr
                                         ? new WqControl::HelloSender(m_xmpp, handler, serverJid, intervalS)
                                         : new WqControl::HelloSender(m_xmpp, &m_finder, handler, intervalS);
    // Once the send succeeds the sender owns itself, so it is not deleted here.
    if (sender->send())
        return true; // it deletes itself after its last report
    // A sender whose send failed reports nothing, so it is freed here.
    delete sender;
    return false;
}

bool LiveConnectionParts::requestTurnServers(WqControl::TurnServerResponseHandler *handler, const char *jid)
{
    // Nothing is kept here; the result only tells whether the request went out.
    return WqControl::requestTurnServer(handler, m_xmpp, jid);
}

ServerStatusSubscription *LiveConnectionParts::monitorServerStatus(const char *service, const char *node,
                                                                   WqControl::ServerStatusEventHandler *handler)
{
    return new LiveStatusSubscription(new WqControl::ServerStatusMonitor(m_xmpp, service, node, handler));
}

KeepaliveControl *LiveConnectionParts::createKeepalive(WqControl::KeepaliveEventHandler *handler)
{
    return new LiveKeepalive(new WqControl::KeepaliveSender(handler, &m_timers, m_xmpp));
}

} // namespace Models
} // namespace ClientCore
