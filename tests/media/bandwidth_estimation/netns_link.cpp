#include "tests/media/bandwidth_estimation/netns_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/threads/platform_thread.h"

namespace {

constexpr const char *kSenderAddress = "10.237.37.1";
constexpr const char *kReceiverAddress = "10.237.37.2";
constexpr uint16_t kPort = 5004;
constexpr uint8_t kAbsSendTimeId = 3;

int64_t clockNs(clockid_t id)
{
    timespec now;
    clock_gettime(id, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A socket bound to address:port inside the namespace at nsPath.
int socketIn(const std::string &nsPath, const char *address, uint16_t port, std::string *error)
{
    const int original = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (original < 0 || target < 0 || setns(target, CLONE_NEWNET) != 0) {
        *error = "cannot enter " + nsPath + ": " + strerror(errno);
    } else {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        inet_pton(AF_INET, address, &local.sin_addr);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
            *error = std::string("socket in namespace: ") + strerror(errno);
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        if (setns(original, CLONE_NEWNET) != 0)
            abort(); // the test thread must not stay in the namespace
    }
    if (original >= 0)
        close(original);
    if (target >= 0)
        close(target);
    return fd;
}

// Real-time priority for the link's threads where the system grants it (as
// root it does): on a loaded machine a preempted sender would stamp its
// packets before it sends them, which reads as queueing delay. Both threads
// sleep between packets, so they cannot starve the machine.
void raisePriority()
{
    sched_param parameter{};
    parameter.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter);
}

} // namespace

NetnsLink::NetnsLink()
{
    const std::string tag = std::to_string(getpid());
    m_senderNs = "halyard-bwe-s-" + tag;
    m_receiverNs = "halyard-bwe-r-" + tag;
    m_senderDev = "bwe" + tag.substr(tag.size() > 8 ? tag.size() - 8 : 0);
}

NetnsLink::~NetnsLink()
{
    stop();
    if (m_sendSocket >= 0)
        close(m_sendSocket);
    if (m_receiveSocket >= 0)
        close(m_receiveSocket);
    if (m_namespacesMade) {
        // Deleting a namespace removes its end of the veth pair and the other.
        run("ip netns del " + m_senderNs);
        run("ip netns del " + m_receiverNs);
    }
}

std::string NetnsLink::unavailableReason()
{
    if (geteuid() != 0)
        return "needs root to create network namespaces (ip netns add) and a tbf qdisc";
    if (system("ip -V >/dev/null 2>&1") != 0 || system("tc -V >/dev/null 2>&1") != 0)
        return "needs iproute2 (ip and tc)";
    const std::string probe = "halyard-bwe-probe-" + std::to_string(getpid());
    if (system(("ip netns add " + probe + " >/dev/null 2>&1").c_str()) != 0)
        return "ip netns add is refused here (no CAP_SYS_ADMIN or no network-namespace support)";
    system(("ip netns del " + probe + " >/dev/null 2>&1").c_str());
    return "";
}

bool NetnsLink::run(const std::string &command)
{
    const std::string quiet = command + " >/dev/null 2>&1";
    const int status = system(quiet.c_str());
    if (status != 0 && m_error.empty())
        m_error = "command failed: " + command;
    return status == 0;
}

bool NetnsLink::setUp()
{
    run("ip netns del " + m_senderNs);
    run("ip netns del " + m_receiverNs);
    m_error.clear();
    if (!run("ip netns add " + m_senderNs))
        return false;
    m_namespacesMade = true;
    if (!run("ip netns add " + m_receiverNs) ||
        !run("ip link add " + m_senderDev + " netns " + m_senderNs + " type veth peer name " + m_senderDev + "r netns " +
             m_receiverNs) ||
        !run("ip -n " + m_senderNs + " addr add " + kSenderAddress + "/30 dev " + m_senderDev) ||
        !run("ip -n " + m_receiverNs + " addr add " + kReceiverAddress + "/30 dev " + m_senderDev + "r") ||
        !run("ip -n " + m_senderNs + " link set " + m_senderDev + " up") ||
        !run("ip -n " + m_receiverNs + " link set " + m_senderDev + "r up"))
        return false;
    m_sendSocket = socketIn("/run/netns/" + m_senderNs, kSenderAddress, kPort, &m_error);
    m_receiveSocket = socketIn("/run/netns/" + m_receiverNs, kReceiverAddress, kPort, &m_error);
    if (m_sendSocket < 0 || m_receiveSocket < 0)
        return false;
    const int on = 1;
    if (setsockopt(m_receiveSocket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) {
        m_error = "SO_TIMESTAMPNS refused";
        return false;
    }
    return true;
}

bool NetnsLink::setRate(uint32_t bitsPerSecond, uint32_t latencyMs)
{
    const std::string device = " dev " + m_senderDev + " root";
    if (bitsPerSecond == 0)
        return run("tc -n " + m_senderNs + " qdisc del" + device);
    // A bucket of about two packets: the link never passes a burst above
    // its rate; the latency bounds the queue.
    const std::string qdisc = " tbf rate " + std::to_string(bitsPerSecond) + "bit burst 3000 latency " +
                             std::to_string(latencyMs) + "ms";
    return run("tc -n " + m_senderNs + " qdisc replace" + device + qdisc);
}

int64_t NetnsLink::monotonicMs()
{
    return clockNs(CLOCK_MONOTONIC) / 1000000;
}

bool NetnsLink::start(uint32_t sendBps, uint32_t packetBytes, PacketHandler onPacket, TickHandler onTick)
{
    m_sendBps.store(sendBps);
    m_packetBytes = packetBytes < 32 ? 32 : (packetBytes > 1400 ? 1400 : packetBytes);
    m_onPacket = std::move(onPacket);
    m_onTick = std::move(onTick);
    m_stop.store(false);
    m_running = 2;
    if (!platform_thread_start(&NetnsLink::receiverThread, this)) {
        m_running = 0;
        return false;
    }
    if (!platform_thread_start(&NetnsLink::senderThread, this)) {
        m_running = 1;
        stop();
        return false;
    }
    return true;
}

void NetnsLink::stop()
{
    m_stop.store(true);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_running == 0; });
}

void NetnsLink::threadDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_running;
    m_done.notify_all();
}

// RTP packet: 12-byte header with the extension bit, then a one-byte-header
// extension block (0xBEDE, one word) holding abs-send-time, then padding
// bytes up to the packet size.
void NetnsLink::senderThread(void *self)
{
    NetnsLink *link = static_cast<NetnsLink *>(self);
    raisePriority();
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(kPort);
    inet_pton(AF_INET, kReceiverAddress, &peer.sin_addr);
    std::vector<uint8_t> packet(link->m_packetBytes, 0);
    uint16_t sequence = 0;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!link->m_stop.load()) {
        const int64_t nowNs = clockNs(CLOCK_MONOTONIC);
        // 6.18 fixed-point seconds of the monotonic clock, wrapping at 64 s.
        const uint32_t absSendTime =
            static_cast<uint32_t>(((static_cast<uint64_t>(nowNs) << 18) / 1000000000u) & 0xFFFFFFu);
        packet[0] = 0x90; // version 2, extension
        packet[1] = 96;
        packet[2] = static_cast<uint8_t>(sequence >> 8);
        packet[3] = static_cast<uint8_t>(sequence);
        packet[8] = 0x12;
        packet[12] = 0xBE;
        packet[13] = 0xDE;
        packet[14] = 0;
        packet[15] = 1;
        packet[16] = static_cast<uint8_t>(kAbsSendTimeId << 4 | 2);
        packet[17] = static_cast<uint8_t>(absSendTime >> 16);
        packet[18] = static_cast<uint8_t>(absSendTime >> 8);
        packet[19] = static_cast<uint8_t>(absSendTime);
        if (sendto(link->m_sendSocket, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&peer),
                   sizeof(peer)) >= 0)
            link->m_sent.fetch_add(1);
        ++sequence;
        // Pace on absolute times, so that a late wake-up sends the next
        // packet early instead of slowing the average rate.
        const uint32_t bps = link->m_sendBps.load() == 0 ? 1 : link->m_sendBps.load();
        const int64_t gapNs = static_cast<int64_t>(link->m_packetBytes) * 8 * 1000000000 / bps;
        int64_t due = static_cast<int64_t>(next.tv_sec) * 1000000000 + next.tv_nsec + gapNs;
        if (due < nowNs - 50000000)
            due = nowNs; // more than 50 ms behind: do not send a burst to catch up
        next.tv_sec = due / 1000000000;
        next.tv_nsec = due % 1000000000;
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    link->threadDone();
}

void NetnsLink::receiverThread(void *self)
{
    NetnsLink *link = static_cast<NetnsLink *>(self);
    raisePriority();
    uint8_t buffer[2048];
    char control[256];
    int64_t nextTickMs = monotonicMs() + 100;
    // One offset from the wall clock to the monotonic clock for the whole
    // run keeps arrival times in the order the kernel stamped them.
    const int64_t realToMonotonicNs = clockNs(CLOCK_MONOTONIC) - clockNs(CLOCK_REALTIME);
    int64_t lastArrivalMs = 0;
    while (!link->m_stop.load()) {
        pollfd p{link->m_receiveSocket, POLLIN, 0};
        const int ready = poll(&p, 1, 20);
        if (ready > 0) {
            iovec io{buffer, sizeof(buffer)};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            const ssize_t length = recvmsg(link->m_receiveSocket, &message, MSG_DONTWAIT);
            if (length >= 20 && buffer[12] == 0xBE && buffer[13] == 0xDE && (buffer[16] >> 4) == kAbsSendTimeId) {
                // The kernel's arrival stamp (wall clock) moved onto the
                // monotonic clock: the receiver thread's own delays do not
                // count as network delay.
                int64_t arrivalMs = monotonicMs();
                for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                        timespec stamp;
                        memcpy(&stamp, CMSG_DATA(c), sizeof(stamp));
                        const int64_t stampNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
                        arrivalMs = (stampNs + realToMonotonicNs) / 1000000;
                    }
                }
                if (arrivalMs < lastArrivalMs)
                    arrivalMs = lastArrivalMs;
                lastArrivalMs = arrivalMs;
                const uint32_t absSendTime = static_cast<uint32_t>(buffer[17]) << 16 |
                                             static_cast<uint32_t>(buffer[18]) << 8 | buffer[19];
                const uint16_t sequence = static_cast<uint16_t>(buffer[2] << 8 | buffer[3]);
                link->m_received.fetch_add(1);
                link->m_onPacket(absSendTime, arrivalMs, sequence, static_cast<uint32_t>(length));
            }
        }
        const int64_t nowMs = monotonicMs();
        if (nowMs >= nextTickMs) {
            link->m_onTick(nowMs);
            nextTickMs = nowMs + 100;
        }
    }
    link->threadDone();
}
