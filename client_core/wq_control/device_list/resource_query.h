#pragma once

// The resource queries of the device lists: before a resource is announced
// its media description is fetched with a resourceQuery request. One
// process-wide thread sends them (never the thread that parses the lists),
// taking requesters from a first-in first-out queue; a requester whose
// query failed, went unanswered or could not be sent waits out a back-off
// and asks again, so that the entry is announced in the end.
//
// A requester reaches its list only through the list's shared state, whose
// list pointer the list clears when it is destroyed; the list then frees
// its queued requesters, and outstanding ones (and one the thread is about
// to send) find the pointer null and free themselves.
//
// Lock order: the list's mutex, then the queue's mutex. The query thread
// holds the queue's mutex only while it takes a requester out, and sends
// with neither held (only the list's send gate, which nothing else holds
// while it calls out).

#include <cstdint>
#include <memory>
#include <mutex>

#include "protocols/wq_control_messages/resource_query.h"

namespace ClientCore {
namespace WqControl {

class DeviceList;

// What a device list shares with its requesters.
struct DeviceListShared {
    std::recursive_mutex mutex; // the list's mutex: the entries, the server name, the list pointer
    std::mutex sendGate;        // held by the query thread while it sends for this list
    DeviceList *list = nullptr; // null once the list is being destroyed
};

// Back-off of a failed query: first, doubled per failure up to the maximum.
struct ResourceQueryRetry {
    uint32_t firstMs = 1000;
    uint32_t maxMs = 60000;
};

class SipEndpointQueryRequester : public WqControlMessages::ResourceQueryResponseHandler {
public:
    // A query of resource for its description version, carrying the
    // entry's query ticket (an entry accepts only the requester it started
    // last).
    SipEndpointQueryRequester(std::shared_ptr<DeviceListShared> shared, const WqGuid &resource,
                              const WqGuid &version, uint64_t ticket, const ResourceQueryRetry &retry);

    // Hands the requester to the query thread after delayMs (0: at once).
    // It belongs to the query road from then on. Any thread; with the
    // list's mutex held or not.
    void queue(uint32_t delayMs);

    // The query thread's send step.
    void send();

    // The answer (XMPP receive or timer thread).
    void responseComplete() override;

    const WqGuid &resource() const { return m_resource; }

private:
    ~SipEndpointQueryRequester() override = default;
    // Queues again after the next back-off delay.
    void retryLater();

    const std::shared_ptr<DeviceListShared> m_shared;
    const WqGuid m_resource;
    WqGuid m_version;
    const uint64_t m_ticket;
    const ResourceQueryRetry m_retry;
    uint32_t m_failures = 0;
    bool m_repeat = false; // the answer asked for another query of a changed description

    friend class DeviceList;
    friend class ResourceQueryQueue;
};

// The process-wide queue and its thread; created by the first device list,
// never destroyed. Null when the thread cannot be started.
class ResourceQueryQueue;
ResourceQueryQueue *resourceQueryQueue();
// Hands requester to the thread after delayMs; false (requester untouched)
// without a thread.
bool resourceQueryQueueAdd(ResourceQueryQueue *queue, SipEndpointQueryRequester *requester, uint32_t delayMs);
// Frees the queued requesters of the list that shares shared. The list's
// mutex must not be held.
void resourceQueryQueueDetach(ResourceQueryQueue *queue, const DeviceListShared *shared);

} // namespace WqControl
} // namespace ClientCore
