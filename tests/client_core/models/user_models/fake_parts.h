/*
 * Parts stands in for the root's connection parts with no network. Each create or send records its
 * handler and arguments in public fields, and a test drives the root by invoking those handlers,
 * directly or through answerHello, failHello and answerTurn. FakeDiscovery and FakeStatus are heap
 * objects that update counters on their Parts and delete themselves on destroy or end. The
 * keepalive is a member whose address is handed out, so it lives as long as Parts. startWorks,
 * helloWorks and turnWorks make the matching step fail.
 */
#pragma once

// Connection parts for the root's tests: every discovery, hello, TURN
// request, status subscription and keepalive change is recorded, and the
// test makes their reports itself by calling the recorded handlers.
// Header only; include it by path.

#include <string>
#include <vector>

#include "client_core/models/user_models/connection_parts.h"
#include "client_core/wq_control/discovery/pre_hello_sender.h"
#include "client_core/wq_control/hello/hello_sender.h"
#include "client_core/wq_control/keepalive/keepalive_sender.h"
#include "client_core/wq_control/server_status/server_status_monitor.h"
#include "client_core/wq_control/turn_request/turn_request.h"
#include "tests/client_core/wq_control/timers/manual_control_timers.h"

namespace UserModelsFake {

using namespace ClientCore::Models;
using namespace ClientCore::WqControl;

// Forward-declared so the fakes can hold a Parts pointer; their methods that touch Parts are
// defined after it is complete.
struct Parts;

struct FakeDiscovery : DiscoveryRun {
    FakeDiscovery(Parts *parts, PreHelloResponseEventHandler *handler) : parts(parts), handler(handler) {}
    bool start() override;
    void destroy() override;
    Parts *parts;
    PreHelloResponseEventHandler *handler;
};

struct Hello {
    HelloResponseEventHandler *handler;
    std::string server; // "" in lookup mode
    uint32_t interval;
};

struct FakeKeepalive : KeepaliveControl {
    // Only the last server is kept, while intervals and sent keep every value in call order.
    void setServer(const char *jid) override { server = jid; }
    void setInterval(uint32_t seconds) override { intervals.push_back(seconds); }
    bool sendKeepalive(uint32_t next) override
    {
        sent.push_back(next);
        return true;
    }
    // Only sets a flag: the object is a member of Parts, handed out by address, and is not freed.
    void destroy() override { destroyed = true; }
    std::string server;
    std::vector<uint32_t> intervals;
    std::vector<uint32_t> sent;
    bool destroyed = false;
};

struct FakeStatus : ServerStatusSubscription {
    FakeStatus(Parts *parts, std::string service, std::string node)
        : parts(parts), service(std::move(service)), node(std::move(node))
    {
    }
    void end() override;
    Parts *parts;
    std::string service, node;
};

struct Parts : ConnectionPartsInterface {
    DiscoveryRun *createDiscovery(PreHelloResponseEventHandler *handler) override
    {
        ++discoveriesCreated;
        // current tracks only the newest run. Older runs stay alive until the root destroys them.
        current = new FakeDiscovery(this, handler);
        return current;
    }
    bool sendHello(HelloResponseEventHandler *handler, const char *serverJid, uint32_t intervalS) override
    {
        // With helloWorks false the send fails and nothing is recorded, so answerHello would reach
        // the previous hello.
        if (!helloWorks)
            return false;
        // A null server JID is stored as an empty string.
        hellos.push_back({handler, serverJid != nullptr ? serverJid : "", intervalS});
        return true;
    }
    bool requestTurnServers(TurnServerResponseHandler *handler, const char *jid) override
    {
        if (!turnWorks)
            return false;
        // handlers and targets are pushed together, but answerTurn removes only from turns, so
        // turnTargets keeps every target ever requested.
        turns.push_back(handler);
        turnTargets.push_back(jid);
        return true;
    }
    ServerStatusSubscription *monitorServerStatus(const char *service, const char *node,
                                                  ServerStatusEventHandler *handler) override
    {
        // Only the newest handler is kept, while statuses gets "service node" for each
        // subscription. liveStatus rises here and falls in FakeStatus::end.
        statusHandler = handler;
        statuses.push_back(std::string(service) + " " + node);
        ++liveStatus;
        return new FakeStatus(this, service, node);
    }
    KeepaliveControl *createKeepalive(KeepaliveEventHandler *handler) override
    {
        // Every call returns the same member, overwriting the stored handler.
        keepaliveHandler = handler;
        return &keepalive;
    }
    // The root's waits between rediscoveries; none unless a test sets them.
    ControlTimers *timers() override { return manualTimers; }
    ControlTimersFake::ManualTimers *manualTimers = nullptr;

    // Ends the last hello with its report and its end.
    void answerHello(const std::string &server, const char *pubsubServer = "pubsub.example.net",
                     const char *node = "status", uint32_t lastHelloTime = 0, const char *lastHelloJid = "",
                     uint32_t failed = 0)
    {
        // Starts zeroed; the protocol and names are fixed, and snprintf truncates the server, node
        // and JID to their fields.
        WqManagementClientMessages::ClientHelloResponse answer{};
        answer.protocol = 2;
        std::snprintf(answer.pubsubServer, sizeof answer.pubsubServer, "%s", pubsubServer);
        std::snprintf(answer.pubsubNode, sizeof answer.pubsubNode, "%s", node);
        std::snprintf(answer.firstName, sizeof answer.firstName, "Alice");
        std::snprintf(answer.lastName, sizeof answer.lastName, "Liddell");
        std::snprintf(answer.displayName, sizeof answer.displayName, "Alice L");
        answer.lastHelloTime = lastHelloTime;
        std::snprintf(answer.lastHelloJid, sizeof answer.lastHelloJid, "%s", lastHelloJid);
        answer.lastHelloFailedCount = failed;
        // Answers the most recent hello, so one must have been recorded; response comes before
        // helloRunEnded.
        HelloResponseEventHandler *handler = hellos.back().handler;
        handler->response(server.c_str(), static_cast<uint32_t>(server.size()), answer);
        handler->helloRunEnded();
    }
    void failHello(uint32_t reason)
    {
        HelloResponseEventHandler *handler = hellos.back().handler;
        handler->failed(reason);
        handler->helloRunEnded();
    }
    // Answers the oldest pending TURN request.
    void answerTurn(uint32_t servers)
    {
        // Handled oldest first. A count of 0 reports failure with reason 9 instead of a response.
        TurnServerResponseHandler *handler = turns.front();
        turns.erase(turns.begin());
        if (servers == 0) {
            handler->failed(9);
            return;
        }
        WqManagementClientMessages::TurnServerResponse response{};
        // Only servers[0] is filled, even when serverCount is larger.
        response.serverCount = servers;
        std::snprintf(response.servers[0].ip, sizeof response.servers[0].ip, "127.0.0.1");
        response.servers[0].port = 3478;
        handler->succeeded(response);
    }

    FakeDiscovery *current = nullptr;
    int discoveriesCreated = 0;
    int discoveriesStarted = 0;
    int discoveriesDestroyed = 0;
    bool startWorks = true;
    bool helloWorks = true;
    bool turnWorks = true;
    std::vector<Hello> hellos;
    std::vector<TurnServerResponseHandler *> turns;
    std::vector<std::string> turnTargets;
    std::vector<std::string> statuses;
    int liveStatus = 0;
    ServerStatusEventHandler *statusHandler = nullptr;
    KeepaliveEventHandler *keepaliveHandler = nullptr;
    FakeKeepalive keepalive;
};

inline bool FakeDiscovery::start()
{
    ++parts->discoveriesStarted;
    return parts->startWorks;
}

inline void FakeDiscovery::destroy()
{
    ++parts->discoveriesDestroyed;
    // current is cleared only when it is this run, so destroying an older run keeps the newest one
    // reachable.
    if (parts->current == this)
        parts->current = nullptr;
    delete this;
}

inline void FakeStatus::end()
{
    // Balances the increment in monitorServerStatus; after delete the subscription pointer is no
    // longer valid.
    --parts->liveStatus;
    delete this;
}

} // namespace UserModelsFake
