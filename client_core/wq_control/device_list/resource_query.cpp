#include "client_core/wq_control/device_list/resource_query.h"

#include <chrono>
#include <deque>
#include <map>
#include <new>

#include "client_core/wq_control/device_list/device_list.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_wait_object.h"

namespace ClientCore {
namespace WqControl {

using Clock = std::chrono::steady_clock;

class ResourceQueryQueue {
public:
    bool start()
    {
        m_semaphore = platform_semaphore_create(0, SEMAPHORE_MAXIMUM);
        return m_semaphore != nullptr && platform_thread_start(&ResourceQueryQueue::run, this);
    }

    void add(SipEndpointQueryRequester *requester, uint32_t delayMs)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (delayMs == 0)
                m_ready.push_back(requester);
            else
                m_delayed.emplace(Clock::now() + std::chrono::milliseconds(delayMs), requester);
        }
        // At the maximum the thread has that many wake-ups to come and
        // drains the whole queue on each: nothing is lost.
        platform_wait_object_signal(m_semaphore);
    }

    // Frees every waiting requester of the list: a list that goes leaves
    // nothing queued behind (one the thread took already finds no list).
    void detach(const DeviceListShared *shared)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto r = m_ready.begin(); r != m_ready.end();) {
            if ((*r)->m_shared.get() != shared) {
                ++r;
                continue;
            }
            delete *r;
            r = m_ready.erase(r);
        }
        for (auto r = m_delayed.begin(); r != m_delayed.end();) {
            if (r->second->m_shared.get() != shared) {
                ++r;
                continue;
            }
            delete r->second;
            r = m_delayed.erase(r);
        }
    }

private:
    static constexpr uint32_t SEMAPHORE_MAXIMUM = 10000;

    static void run(void *argument) { static_cast<ResourceQueryQueue *>(argument)->loop(); }

    void loop()
    {
        for (;;) {
            uint32_t waitMs = PLATFORM_WAIT_INFINITE_MS;
            SipEndpointQueryRequester *next = nullptr;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                Clock::time_point now = Clock::now();
                while (!m_delayed.empty() && m_delayed.begin()->first <= now) {
                    m_ready.push_back(m_delayed.begin()->second);
                    m_delayed.erase(m_delayed.begin());
                }
                if (!m_ready.empty()) {
                    next = m_ready.front();
                    m_ready.pop_front();
                } else if (!m_delayed.empty()) {
                    auto until = std::chrono::duration_cast<std::chrono::milliseconds>(m_delayed.begin()->first - now);
                    waitMs = static_cast<uint32_t>(until.count()) + 1;
                }
            }
            if (next != nullptr) {
                next->send();
                continue;
            }
            PlatformError error = PLATFORM_ERROR_NONE;
            platform_wait_object_wait(m_semaphore, waitMs, &error);
        }
    }

    PlatformWaitObject *m_semaphore = nullptr;
    std::mutex m_mutex;
    std::deque<SipEndpointQueryRequester *> m_ready;
    std::multimap<Clock::time_point, SipEndpointQueryRequester *> m_delayed;
};

ResourceQueryQueue *resourceQueryQueue()
{
    // Created once and never destroyed: the thread runs to the process end.
    static ResourceQueryQueue *queue = [] {
        ResourceQueryQueue *created = new (std::nothrow) ResourceQueryQueue();
        if (created != nullptr && !created->start()) {
            wq_printf("Couldn't start the resource query thread\n");
            created = nullptr; // its semaphore may be in use by nobody; kept
        }
        return created;
    }();
    return queue;
}

bool resourceQueryQueueAdd(ResourceQueryQueue *queue, SipEndpointQueryRequester *requester, uint32_t delayMs)
{
    if (queue == nullptr)
        return false;
    queue->add(requester, delayMs);
    return true;
}

void resourceQueryQueueDetach(ResourceQueryQueue *queue, const DeviceListShared *shared)
{
    if (queue != nullptr)
        queue->detach(shared);
}

SipEndpointQueryRequester::SipEndpointQueryRequester(std::shared_ptr<DeviceListShared> shared,
                                                     const WqGuid &resource, const WqGuid &version, uint64_t ticket,
                                                     const ResourceQueryRetry &retry)
    : m_shared(std::move(shared)), m_resource(resource), m_version(version), m_ticket(ticket), m_retry(retry)
{
}

void SipEndpointQueryRequester::queue(uint32_t delayMs)
{
    if (!resourceQueryQueueAdd(resourceQueryQueue(), this, delayMs))
        delete this;
}

void SipEndpointQueryRequester::retryLater()
{
    uint64_t delay = m_retry.firstMs;
    for (uint32_t i = 0; i < m_failures && delay < m_retry.maxMs; ++i)
        delay *= 2;
    if (delay > m_retry.maxMs)
        delay = m_retry.maxMs;
    if (m_failures < 32)
        ++m_failures;
    queue(static_cast<uint32_t>(delay));
}

void SipEndpointQueryRequester::send()
{
    // The shared state outlives this requester, which may be freed below.
    std::shared_ptr<DeviceListShared> shared = m_shared;
    std::lock_guard<std::mutex> gate(shared->sendGate);
    Xmpp::ClientInterface *xmpp = nullptr;
    std::string server;
    {
        std::lock_guard<std::recursive_mutex> lock(shared->mutex);
        if (shared->list == nullptr || !shared->list->queryTarget(*this, &xmpp, &server)) {
            delete this;
            return;
        }
    }
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqControlMessages::writeResourceQuery(payload, m_resource);
    // Sent without the list's mutex: the XMPP client may hold its own locks
    // while it delivers items into the list.
    if (sendRequest(xmpp, server.c_str(), Xmpp::IQ_TYPE_GET, payload, this))
        return;
    // No session, or no server name yet: the entry keeps its pending
    // version and this requester asks again later.
    retryLater();
}

void SipEndpointQueryRequester::responseComplete()
{
    std::shared_ptr<DeviceListShared> shared = m_shared;
    std::lock_guard<std::recursive_mutex> lock(shared->mutex);
    if (shared->list == nullptr) {
        delete this;
        return;
    }
    WqControlMessages::ResourceInfo info;
    uint32_t status = getResourceInfo(&info);
    switch (shared->list->queryAnswered(*this, status, info)) {
    case DeviceList::QUERY_DONE:
    case DeviceList::QUERY_STALE:
        delete this;
        return;
    case DeviceList::QUERY_REPEAT: {
        // A fresh requester: the answer parser of this one holds the old
        // answer's state.
        SipEndpointQueryRequester *again =
            new SipEndpointQueryRequester(m_shared, m_resource, m_version, m_ticket, m_retry);
        delete this;
        again->queue(0);
        return;
    }
    case DeviceList::QUERY_RETRY: {
        SipEndpointQueryRequester *again =
            new SipEndpointQueryRequester(m_shared, m_resource, m_version, m_ticket, m_retry);
        again->m_failures = m_failures;
        delete this;
        again->retryLater();
        return;
    }
    }
}

} // namespace WqControl
} // namespace ClientCore
