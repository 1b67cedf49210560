/*
 * Helpers for tests that run an external tool over loopback RTP: a scratch folder, a
 * shell-launched child whose pid is the tool itself, an even/odd UDP port pair checked against
 * /proc/net/udp, a bounded wait for the child's exit, whole-file reads and a raw-IP pcap writer.
 * The functions share no state. freePortPair relies on udpPortBound, which only sees IPv4 sockets,
 * so the pair is free only as of that check.
 */
#include "tests/kit/ffmpeg/rtp_peer_process.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace FfmpegKit {

std::string makeTempFolder(const std::string &prefix)
{
    // mkdtemp overwrites the XXXXXX inside pattern's own buffer, so the returned folder is that
    // buffer; on failure the shared "/tmp/" is returned, so callers still get a path ending in a
    // slash.
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    const char *dir = mkdtemp(&pattern[0]);
    return dir ? std::string(dir) + "/" : std::string("/tmp/");
}

pid_t spawn(const std::string &command)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The "exec " prefix makes the shell replace itself with the command, so the child pid is
        // the tool's pid; exit code 127 is returned only when execl itself fails.
        execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

bool udpPortBound(uint16_t port)
{
    std::ifstream f("/proc/net/udp");
    std::string line;
    char hex[8];
    // /proc/net/udp shows ports as uppercase hex after a colon, e.g. port 5004 becomes ":138C".
    // Requiring the match within the first 20 characters limits it to the local-address column
    // rather than the remote one.
    std::snprintf(hex, sizeof hex, ":%04X", port);
    while (std::getline(f, line))
        if (line.find(hex) != std::string::npos && line.find(hex) < 20)
            return true;
    return false;
}

uint16_t freePortPair()
{
    for (int attempt = 0; attempt < 50; attempt++) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. The
        // socket is closed before the check, and clearing bit 0 makes the port even, e.g. 40001
        // becomes 40000, after which both 40000 and 40001 are tested.
        bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
        close(s);
        const uint16_t port = static_cast<uint16_t>(ntohs(a.sin_port) & ~1u);
        if (port > 1024 && !udpPortBound(port) && !udpPortBound(static_cast<uint16_t>(port + 1)))
            return port;
    }
    return 0;
}

sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool waitForExit(pid_t pid, int timeout_s)
{
    int status = 0;
    // Polls every 50 ms, timeout_s × 20 times, which is timeout_s seconds; after that SIGINT is
    // sent and the blocking waitpid reaps the child so it is not left as a zombie.
    for (int i = 0; i < timeout_s * 20; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGINT);
    waitpid(pid, &status, 0);
    return false;
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeUdpPcap(const std::string &path, const std::vector<std::vector<uint8_t>> &datagrams, uint16_t port,
                  uint32_t interval_us)
{
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    // The global header is written in host byte order (magic, version 2.4, zero timezone and
    // accuracy, snap length 65535, link type 101); readers detect the byte order from the magic.
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(101); // raw IP
    uint64_t stamp_us = 0;
    for (const std::vector<uint8_t> &d : datagrams) {
        // Record length is the 20-byte IPv4 header plus the 8-byte UDP header plus the payload,
        // e.g. 100 bytes gives 128, written as both captured and original length. Timestamps start
        // at 1000 s: stamp_us 1500000 gives 1001 s and 500000 µs.
        const uint16_t total = static_cast<uint16_t>(20 + 8 + d.size());
        put32(static_cast<uint32_t>(1000 + stamp_us / 1000000));
        put32(static_cast<uint32_t>(stamp_us % 1000000));
        put32(total);
        put32(total);
        stamp_us += interval_us;
        const uint8_t ip[20] = {0x45, 0, uint8_t(total >> 8), uint8_t(total), 0, 0, 0x40, 0, 64, 17, 0, 0,
                                127,  0, 0,                 1,             127, 0, 0, 1};
        f.write(reinterpret_cast<const char *>(ip), 20);
        const uint16_t udp_len = static_cast<uint16_t>(8 + d.size());
        const uint8_t udp[8] = {0x13, 0x88, uint8_t(port >> 8), uint8_t(port), uint8_t(udp_len >> 8), uint8_t(udp_len),
                                0, 0};
        f.write(reinterpret_cast<const char *>(udp), 8);
        f.write(reinterpret_cast<const char *>(d.data()), std::streamsize(d.size()));
    }
}

} // namespace FfmpegKit
