#pragma once

// The models' root run headless over a live XMPP client: the driver plays
// the application shell, with plain wrappers (plain_models.h), a handler
// that wakes the driver's thread, and that thread in the GUI thread's role
// popping every root event (printed as one line each to the sink) and
// collecting the models whose last reference went. The sign-in tool's
// models mode and the models' peer tests build on it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tools/models_driver/plain_models.h"

namespace Xmpp {
class ClientInterface;
class ServiceDiscovery;
} // namespace Xmpp

namespace ModelsDriver {

class RootDriver {
public:
    // client's session is live; neither is owned and both outlive the
    // driver. sink gets one line per popped root event (may be empty).
    RootDriver(::Xmpp::ClientInterface *client, ::Xmpp::ServiceDiscovery *discovery,
               std::function<void(const std::string &)> sink = {});
    // Shuts the root down (shutdown()) when the caller did not.
    ~RootDriver();
    RootDriver(const RootDriver &) = delete;
    RootDriver &operator=(const RootDriver &) = delete;

    // Creates the root, asks for TURN servers and connects it. False when
    // the root could not be made.
    bool start();
    // The caller's thread in the GUI thread's role: pops root events and
    // collects models until predicate holds or seconds pass; its last value.
    bool pumpUntil(const std::function<bool()> &predicate, int seconds);
    // disconnect(0), the drain until NoMoreModels, releaseRootModels and the
    // drain until Destroyed, each waited for at most seconds. True when the
    // root was destroyed; false leaves it (and says why on the sink).
    bool shutdown(int seconds = 20);
    // shutdown() in two halves, for a caller that closes the XMPP session
    // in between: the root's sign-out first (the tidy order: its
    // unsubscriptions still reach the server), then the wait for the models
    // to go and the root's release. The session may also go down during or
    // before the sign-out: the root never calls a receiver with its events
    // mutex held, so the connection-down reports cannot meet it.
    void beginShutdown();
    bool finishShutdown(int seconds = 20);

    ClientCore::Models::UserModels *root() { return m_root; }
    PlainModelFactory &factory() { return m_factory; }
    // The popped root events' types, in order; how often type came.
    std::vector<int32_t> events();
    uint32_t count(int32_t type);

private:
    class Handler;
    void pumpOnce();
    void say(const std::string &line);

    ::Xmpp::ClientInterface *m_client;
    ::Xmpp::ServiceDiscovery *m_discovery;
    std::function<void(const std::string &)> m_sink;
    PlainModelFactory m_factory;
    std::unique_ptr<Handler> m_handler;
    ClientCore::Models::UserModels *m_root;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint32_t m_pending;
    std::vector<int32_t> m_events;
};

} // namespace ModelsDriver
