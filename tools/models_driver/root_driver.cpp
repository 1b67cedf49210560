/*
 * Runs the models' root headless on the caller's thread. start creates the root with a Handler and
 * the PlainModelFactory, then connects it. pumpOnce pops root events, records their types and
 * prints them, then lets the factory collect the models. pumpUntil repeats pumpOnce, sleeping on
 * m_wake between rounds. Shutdown disconnects, waits for all models to go, releases the root
 * models and waits for the Destroyed event, which clears m_root.
 */
#include "tools/models_driver/root_driver.h"

#include <algorithm>
#include <chrono>

#include "client_core/models/user_models/user_models.h"

using namespace ClientCore::Models;

namespace ModelsDriver {

class RootDriver::Handler : public ModelEventHandler {
public:
    explicit Handler(RootDriver *driver) : m_driver(driver) {}
    // With the events mutex held: only count and wake.
    void eventsPending() override
    {
        std::lock_guard<std::mutex> guard(m_driver->m_mutex);
        ++m_driver->m_pending;
        // Wakes a pumpUntil that is sleeping in wait_until; m_pending tells it that the wake is
        // real.
        m_driver->m_wake.notify_all();
    }
    void error(const char *file, uint32_t line, const char *text) override
    {
        m_driver->say(std::string("error ") + file + ":" + std::to_string(line) + " " + text);
    }

private:
    RootDriver *m_driver;
};

RootDriver::RootDriver(::Xmpp::ClientInterface *client, ::Xmpp::ServiceDiscovery *discovery,
                       std::function<void(const std::string &)> sink)
    : m_client(client), m_discovery(discovery), m_sink(std::move(sink)), m_handler(new Handler(this)),
      m_root(nullptr), m_pending(0)
{
}

RootDriver::~RootDriver()
{
    if (m_root != nullptr)
        shutdown();
}

bool RootDriver::start()
{
    UserModelsConfig config;
    config.eventHandler = m_handler.get();
    config.wrapperFactory = &m_factory;
    config.xmppClient = m_client;
    config.serviceDiscovery = m_discovery;
    config.dummySource = true;
    // The root receives the handler and the factory through this config, so it must not be used
    // after the driver is gone.
    m_root = UserModels::create(&config);
    if (m_root == nullptr)
        return false;
    m_root->setFetchTurnServers(true);
    m_root->connect();
    return true;
}

void RootDriver::say(const std::string &line)
{
    if (m_sink)
        m_sink(line);
}

void RootDriver::pumpOnce()
{
    while (m_root != nullptr) {
        ModelEvent *event = m_root->popEvent();
        if (event == nullptr)
            break;
        const int32_t type = event->type;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_events.push_back(type);
        }
        say(std::string("root event ") + rootEventName(type));
        // After Destroyed the root no longer exists, so m_root is cleared; this ends the loop and
        // skips the collect below.
        if (type == ModelEvent::EVENT_TYPE_DESTROYED)
            m_root = nullptr; // the pop deleted it
        delete event;
    }
    if (m_root != nullptr)
        m_factory.collect(m_root);
}

bool RootDriver::pumpUntil(const std::function<bool()> &predicate, int seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        pumpOnce();
        if (predicate())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Root events wake the driver; the models' own events (a contact's
        // message) do not, so it also looks every 20 ms.
        std::unique_lock<std::mutex> lock(m_mutex);
        // Sleeps at most 20 ms and never past the deadline. Example: with 5 ms left, the wait ends
        // at the deadline.
        const auto next = std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
        m_wake.wait_until(lock, next, [this] { return m_pending != 0; });
        // Cleared under the lock after the wait, so the next wait sleeps until a new root event
        // arrives or the timer runs out.
        m_pending = 0;
    }
}

bool RootDriver::shutdown(int seconds)
{
    beginShutdown();
    return finishShutdown(seconds);
}

void RootDriver::beginShutdown()
{
    if (m_root == nullptr)
        return;
    pumpOnce();
    m_root->disconnect(0);
}

bool RootDriver::finishShutdown(int seconds)
{
    if (m_root == nullptr)
        return true;
    // The root models are released only once every other model has gone; the Destroyed event is
    // then awaited by pumping until pumpOnce clears m_root.
    if (!pumpUntil([this] { return m_root->allModelsDestroyed(); }, seconds)) {
        say("shutdown: models still alive after the disconnect; the root is left");
        return false;
    }
    m_root->releaseRootModels();
    if (!pumpUntil([this] { return m_root == nullptr; }, seconds)) {
        say("shutdown: no Destroyed event; the root is left");
        return false;
    }
    return true;
}

std::vector<int32_t> RootDriver::events()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_events;
}

uint32_t RootDriver::count(int32_t type)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    uint32_t n = 0;
    for (int32_t t : m_events)
        n += t == type ? 1 : 0;
    return n;
}

} // namespace ModelsDriver
