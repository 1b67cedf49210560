#pragma once

// What the peer tests that talk RTP with a tool process (ffmpeg, gst-launch)
// over loopback share: a scratch folder, the tool started through the shell,
// a free even/odd UDP port pair, a wait for the tool's socket and for its
// end, reading back what it wrote, and a pcap of raw IPv4/UDP datagrams for
// tshark.

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace FfmpegKit {

// A fresh folder "/tmp/<prefix>_XXXXXX/" (with the trailing slash); "/tmp/"
// when none can be made.
std::string makeTempFolder(const std::string &prefix);

// Runs the command through /bin/sh (exec'd, so the pid is the tool's own).
pid_t spawn(const std::string &command);

// True while a UDP socket is bound to the port (IPv4, any address).
bool udpPortBound(uint16_t port);

// A free even port whose odd neighbour is free too (RTP and RTCP); 0 when
// none was found.
uint16_t freePortPair();

// 127.0.0.1:port.
sockaddr_in loopback(uint16_t port);

// Waits for the process to end by itself (true), stopping it with SIGINT
// after timeout_s seconds (false).
bool waitForExit(pid_t pid, int timeout_s);

// The whole file; empty when it cannot be read.
std::string readFile(const std::string &path);

// A pcap (link type raw IP) of the datagrams as UDP from 127.0.0.1:5000 to
// 127.0.0.1:port, stamped from 1000 s on, interval_us apart.
void writeUdpPcap(const std::string &path, const std::vector<std::vector<uint8_t>> &datagrams, uint16_t port,
                  uint32_t interval_us);

} // namespace FfmpegKit
