#pragma once

// A real bottleneck for the bandwidth estimators: two network namespaces of
// our own joined by a veth pair, with a tbf qdisc on the sender's side that
// can be set, changed and removed while traffic flows. A paced sender thread
// sends RTP packets carrying abs-send-time from one namespace; a receiver
// thread in the other reads them with kernel arrival stamps and hands each
// to a callback. Traffic never leaves the two namespaces.
//
// Needs root and iproute2 (ip netns, tc). available() says why not.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class NetnsLink {
public:
    // One received packet: its 24-bit abs-send-time, arrival on
    // CLOCK_MONOTONIC (ms), RTP sequence number and length in bytes. Called
    // on the receiver thread.
    using PacketHandler = std::function<void(uint32_t absSendTime, int64_t arrivalMs, uint16_t sequence,
                                             uint32_t length)>;
    // Called on the receiver thread about every 100 ms between packets.
    using TickHandler = std::function<void(int64_t nowMs)>;

    NetnsLink();
    ~NetnsLink();

    // "" when the link can be built here, else the reason.
    static std::string unavailableReason();

    // Builds the namespaces, the veth pair and the sockets; false with
    // error() set on failure.
    bool setUp();
    const std::string &error() const { return m_error; }

    // Installs or replaces the tbf limit (bit/s) with the given queue
    // (latency) in ms; 0 removes it.
    bool setRate(uint32_t bitsPerSecond, uint32_t latencyMs = 300);

    // Starts the sender at sendBps with packets of packetBytes and the
    // receiver with its handlers.
    bool start(uint32_t sendBps, uint32_t packetBytes, PacketHandler onPacket, TickHandler onTick);
    // The sender's target rate; takes effect with the next packet.
    void setSendRate(uint32_t bitsPerSecond) { m_sendBps.store(bitsPerSecond); }
    uint32_t sendRate() const { return m_sendBps.load(); }
    // Stops both threads and waits for them.
    void stop();

    uint32_t packetsSent() const { return m_sent.load(); }
    uint32_t packetsReceived() const { return m_received.load(); }

    static int64_t monotonicMs();

private:
    static void senderThread(void *self);
    static void receiverThread(void *self);
    bool run(const std::string &command);
    void threadDone();

    std::string m_senderNs;
    std::string m_receiverNs;
    std::string m_senderDev;
    bool m_namespacesMade = false;
    int m_sendSocket = -1;
    int m_receiveSocket = -1;
    std::string m_error;
    std::atomic<uint32_t> m_sendBps{0};
    uint32_t m_packetBytes = 1200;
    PacketHandler m_onPacket;
    TickHandler m_onTick;
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_sent{0};
    std::atomic<uint32_t> m_received{0};
    std::mutex m_mutex;
    std::condition_variable m_done;
    int m_running = 0;
};
