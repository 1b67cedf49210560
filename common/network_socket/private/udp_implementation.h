/*
 * Declares the plain UDP socket, which owns one wrapped operating-system handle as a member and
 * forwards its buffer-size, non-blocking and DSCP calls to it. setAllocatedPort records the
 * usage-map bit the object owns, and release gives that bit back before the object is destroyed.
 * After shutdown(), getNativeHandle answers -1 even though the member keeps the handle open until
 * destruction.
 */
#pragma once

#include "common/network_socket/network_socket.h"
#include "common/network_socket/private/handle.h"

// The plain UDP socket. Internal to the socket layer.
class NetworkSocketUdpImplementation final : public NetworkSocketUdp {
public:
    explicit NetworkSocketUdpImplementation(int handle);
    ~NetworkSocketUdpImplementation() override = default;

    uint16_t getLocalPort() override { return m_handle.getLocalPort(); }
    bool getLocalAddress(IpAddress *address) override { return m_handle.getLocalAddress(address); }
    void shutdown() override { m_handle.shutdown(); }
    // Clears the allocated port's bit in the usage map, then destroys.
    void release() override;
    int32_t send(const void *data, uint32_t length) override;
    int32_t receive(void *buffer, uint32_t size) override;
    bool setNonBlocking() override { return m_handle.setNonBlocking(); }
    int32_t getReceiveBufferSize() override { return m_handle.getReceiveBufferSize(); }
    int32_t getSendBufferSize() override { return m_handle.getSendBufferSize(); }
    bool setReceiveBufferSize(uint32_t bytes) override { return m_handle.setReceiveBufferSize(bytes); }
    bool setSendBufferSize(uint32_t bytes) override { return m_handle.setSendBufferSize(bytes); }
    // No path-MTU query is made; -1 is the answer in every case.
    int32_t getMtu() override { return -1; }
    int32_t setDscpIpv4(uint32_t dscp) override { return m_handle.setDscpIpv4(dscp); }
    int32_t setDscpIpv6(uint32_t dscp) override { return m_handle.setDscpIpv6(dscp); }
    // The shut-down flag is atomic, so another thread can make this start answering -1 while the
    // handle itself stays open until the object is destroyed.
    int getNativeHandle() override { return m_handle.isShutDown() ? -1 : m_handle.getNativeHandle(); }

    int32_t receiveFrom(void *buffer, uint32_t size, IpAddress *from, uint16_t *fromPort) override;
    int32_t sendTo(const void *data, uint32_t length, const IpAddress &address, uint16_t port,
                   int32_t flags) override;
    bool connect(const IpAddress &address, uint16_t port) override;
    int32_t setDontFragment(bool enabled) override;
    // The object is its own UDP view, so this lookup needs no cast and simply returns this.
    NetworkSocketUdp *getUdpSocket() override { return this; }
    void setAllocatedPort(int32_t port) override { m_allocatedPort = port; }

    int32_t getAllocatedPort() const { return m_allocatedPort; }

private:
    NetworkSocketImplementation m_handle;
    int32_t m_allocatedPort;  // usage-map bit owned, -1 for none
    bool m_dontFragment;
    uint32_t m_numSuccesses;  // consecutive sends that went out whole
};
