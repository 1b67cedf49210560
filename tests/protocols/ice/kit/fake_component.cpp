/*
 * FakeComponent plays the ICE component for allocation and transaction tests, with a manual clock
 * and a capturing owner. addAllocation creates allocations, and the destructor destroys them.
 * receive routes a STUN answer by transaction id to the allocation on the transaction's base, and
 * process runs due transactions and then due allocations. runUntil advances the manual clock timer
 * by timer up to a limit. InMemoryWire queues datagrams for registered endpoints and delivers them
 * in sending order.
 */
#include "tests/protocols/ice/kit/fake_component.h"

#include <cstring>

#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/kit/test_address.h"

namespace IceTestKit {

FakeComponent::FakeComponent(uint32_t componentId)
    : settings(), transactions(this), m_componentId(componentId)
{
    settings.softwareName = "Wavequillon";
    settings.allocationLifetimeS = 600;
    settings.componentCount = 1;
    settings.followAlternateServer = true;
    // Only component 1 leads on alternate servers.
    settings.isAlternateServerLeader = componentId == 1;
    // Stamps each recorded send with the manual clock's time.
    sink.clock = [this] { return clock.nowMs(); };
}

FakeComponent::~FakeComponent()
{
    for (Ice::Allocation *a : allocations)
        a->destroy();
}

Ice::LocalBase FakeComponent::makeBase(const char *address, uint16_t port, const char *server, uint16_t serverPort,
                                       const char *user, const char *password)
{
    Ice::LocalBase b;
    // Zeroing first leaves the credential buffers' unused bytes at zero, since the names are
    // copied by length without a terminator.
    std::memset(&b, 0, sizeof b);
    b.address = makeAddress(address);
    b.port = port;
    b.turnServerAddress = makeAddress(server);
    b.turnServerPort = serverPort;
    b.turnUserNameLength = static_cast<uint32_t>(std::strlen(user));
    std::memcpy(b.turnUserName, user, b.turnUserNameLength);
    b.turnPasswordLength = static_cast<uint32_t>(std::strlen(password));
    std::memcpy(b.turnPassword, password, b.turnPasswordLength);
    return b;
}

Ice::Allocation *FakeComponent::addAllocation(const Ice::LocalBase &base, bool tcp)
{
    Ice::Allocation *a = Ice::Allocation::create(this, &transactions, base, tcp);
    if (a != nullptr)
        allocations.push_back(a);
    return a;
}

void FakeComponent::process()
{
    transactions.processDue();
    std::vector<Ice::Allocation *> due;
    // Swapping empties the list before any timer runs, so an allocation that marks itself due
    // again waits for the next process.
    due.swap(m_dueAllocations);
    for (Ice::Allocation *a : due)
        a->processTimers();
}

void FakeComponent::runUntil(uint64_t limitMs)
{
    while (clock.fireNext(limitMs))
        process();
    // Once no timer is left before the limit, the clock jumps straight to it.
    if (clock.nowMs() < limitMs)
        clock.setNow(limitMs);
}

Ice::Allocation *FakeComponent::findAllocation(const IpAddress &base, uint16_t port)
{
    // Port 0 matches any port on the address; findOtherComponentAllocation relies on this.
    for (Ice::Allocation *a : allocations)
        if (sameAddress(a->base().address, base) && (port == 0 || a->base().port == port))
            return a;
    return nullptr;
}

Ice::Allocation *FakeComponent::findOtherComponentAllocation(const IpAddress &base)
{
    return other != nullptr ? other->findAllocation(base, 0) : nullptr;
}

bool FakeComponent::receive(const uint8_t *bytes, uint32_t length, const IpAddress &from, uint16_t fromPort)
{
    Ice::StunMessage message;
    if (!message.parse(bytes, length))
        return false;
    Ice::Transaction *t = transactions.findTransaction(message.getTransactionIdBytes());
    if (t == nullptr)
        return false;
    Ice::Allocation *a = findAllocation(t->baseAddress(), t->basePort());
    bool handled = false;
    if (a != nullptr)
        handled = a->handleResponse(message, t, from, fromPort);
    // Only a handled answer ends its transaction; otherwise the transaction stays and false is
    // returned.
    if (handled)
        transactions.destroy(t);
    return handled;
}

void InMemoryWire::attach(const IpAddress &address, uint16_t port, Receiver receiver)
{
    m_endpoints.push_back({address, port, std::move(receiver)});
}

bool InMemoryWire::post(const SentDatagram &datagram)
{
    for (const Endpoint &e : m_endpoints) {
        // The first endpoint with a matching port and address accepts the datagram for queueing.
        if (e.port == datagram.toPort && sameAddress(e.address, datagram.to)) {
            m_queue.push_back(datagram);
            return true;
        }
    }
    return false;
}

uint32_t InMemoryWire::deliverAll()
{
    uint32_t n = 0;
    while (!m_queue.empty()) {
        SentDatagram d = m_queue.front();
        // The front is removed before delivery, so datagrams that receivers post meanwhile join
        // the queue and go out in this same call.
        m_queue.erase(m_queue.begin());
        for (const Endpoint &e : m_endpoints)
            if (e.port == d.toPort && sameAddress(e.address, d.to))
                e.receiver(d);
        ++n;
    }
    return n;
}

}  // namespace IceTestKit
