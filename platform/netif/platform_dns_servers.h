#pragma once

#include <cstdint>

// The DNS servers the system is configured with, read from the resolver
// configuration file (nameserver lines of resolv.conf), and the UDP port
// queries go to. Both can be changed for tests: a private configuration file
// lists local servers, and the port lets them listen on a high port.

// One configured server: family 4 or 6 and the address bytes in network
// order (4 or 16 of them).
struct PlatformDnsServer {
    uint32_t family;
    uint8_t address[16];
};

// At most this many servers are reported.
constexpr uint32_t PLATFORM_DNS_SERVERS_MAX = 8;
// The well-known DNS port, the default of platform_dns_get_port.
constexpr uint16_t PLATFORM_DNS_DEFAULT_PORT = 53;
// The system's resolver configuration.
constexpr const char *PLATFORM_DNS_DEFAULT_CONFIG_FILE = "/etc/resolv.conf";

// Reads the configuration file afresh and fills at most capacity servers
// (and never more than PLATFORM_DNS_SERVERS_MAX): every IPv4 server first,
// then the IPv6 servers, in file order within each family; site-local IPv6
// placeholders (fec0::/16) and duplicates are left out, a "%scope" suffix
// is ignored. Returns the number filled; 0 when the file cannot be read or
// names no server. Any thread.
uint32_t platform_dns_servers_read(PlatformDnsServer *servers, uint32_t capacity);

// Parses configuration text the same way (for tests and for the reader
// above); text need not be terminated.
uint32_t platform_dns_servers_parse(const char *text, uint32_t length, PlatformDnsServer *servers,
                                    uint32_t capacity);

// Replaces the configuration file; null restores the system's. The path is
// copied (at most 511 bytes; a longer path is refused with false). Any
// thread.
bool platform_dns_set_config_file(const char *path);

// The UDP port of the DNS servers (PLATFORM_DNS_DEFAULT_PORT unless set).
// Any thread.
uint16_t platform_dns_get_port();
void platform_dns_set_port(uint16_t port);
