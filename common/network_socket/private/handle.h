#pragma once

#include <atomic>

#include "common/network_socket/network_socket.h"

// The wrapper of one operating-system socket handle that every concrete
// socket holds as a member and forwards to. It counts handles wrapped and
// released in the layer's counters, and closes its handle when destroyed.
class NetworkSocketImplementation final : public NetworkSocket {
public:
    // Wraps handle (which may be -1 for none) and counts it as created.
    explicit NetworkSocketImplementation(int handle);
    // Shuts the handle down in both directions unless shutdown() did, closes
    // it and counts the release.
    ~NetworkSocketImplementation() override;

    NetworkSocketImplementation(const NetworkSocketImplementation &) = delete;
    NetworkSocketImplementation &operator=(const NetworkSocketImplementation &) = delete;

    uint16_t getLocalPort() override;
    bool getLocalAddress(IpAddress *address) override;
    // Shuts both directions down and sets the shut-down flag.
    void shutdown() override;
    // Nothing: the owner destroys the member.
    void release() override {}
    int32_t send(const void *data, uint32_t length) override;
    int32_t receive(void *buffer, uint32_t size) override;
    bool setNonBlocking() override;
    bool setSendTimeout(uint32_t milliseconds) override;
    bool setReceiveTimeout(uint32_t milliseconds) override;
    int32_t getReceiveBufferSize() override;
    int32_t getSendBufferSize() override;
    bool setReceiveBufferSize(uint32_t bytes) override;
    bool setSendBufferSize(uint32_t bytes) override;
    int32_t setDscpIpv4(uint32_t dscp) override;
    int32_t setDscpIpv6(uint32_t dscp) override;
    int getNativeHandle() override { return m_handle; }

    // Gives the handle to a new owner: this member forgets it without
    // closing it or counting a release.
    int detach();
    // Takes a handle detached from another member (no count).
    void adopt(int handle);
    bool isShutDown() const { return m_shutDown.load(); }
    // Address family of the bound handle (AF_INET, AF_INET6), or -1.
    int family();

private:
    int m_handle;
    // Set by shutdown() from any thread while another may be receiving.
    std::atomic<bool> m_shutDown;
};
