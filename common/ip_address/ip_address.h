#pragma once

#include <cstdint>

struct sockaddr;
struct sockaddr_storage;

// One IPv4 or IPv6 address, independent of the socket structures. A plain
// value: copy it freely. The bytes are in network order; an IPv4 address uses
// the first 4 bytes and the other 12 are not part of its value.
struct IpAddress {
    enum Type : uint32_t {
        IP_ADDRESS_INVALID = 0,
        IP_ADDRESS_V4 = 4,
        IP_ADDRESS_V6 = 6,
    };

    uint8_t address[16];
    Type type;
};

constexpr uint32_t IP_ADDRESS_V4_BYTES = 4;
constexpr uint32_t IP_ADDRESS_V6_BYTES = 16;

// Longest text ipAddressToString writes: 15 for "255.255.255.255", 39 for an
// IPv6 address of eight four-digit groups.
constexpr uint32_t IP_ADDRESS_V4_TEXT_MAX = 15;
constexpr uint32_t IP_ADDRESS_V6_TEXT_MAX = 39;

// All functions are re-entrant and keep no state; the address arguments must
// not be null unless said otherwise.

// Makes an IPv4 address (type 4) from 4 bytes in network order.
void ipAddressInitV4(IpAddress *ip_address, const uint8_t bytes[4]);

// Makes an IPv6 address (type 6) from 16 bytes in network order.
void ipAddressInitV6(IpAddress *ip_address, const uint8_t bytes[16]);

// The all-zero address of the given type; type must be 4 or 6 (assertion).
void ipAddressInitAny(IpAddress *ip_address, IpAddress::Type type);

// Marks the address invalid (type 0).
void ipAddressInvalidate(IpAddress *ip_address);

// True unless the type is IP_ADDRESS_INVALID.
bool ipAddressIsValid(const IpAddress *ip_address);

// Copy out the 4 / 16 address bytes. The address must exist and have that
// type; anything else is a broken caller and fails an assertion.
void ipAddressGetV4(uint8_t bytes[4], const IpAddress *ip_address);
void ipAddressGetV6(uint8_t bytes[16], const IpAddress *ip_address);

// Turns the IPv4 address a.b.c.d into the IPv6 address ::ffff:a.b.c.d; an
// address of another type is left alone.
void ipAddressMapV4ToV6(IpAddress *ip_address);

// Same type and the same 4 or 16 bytes. Two invalid addresses are equal.
bool ipAddressEqual(const IpAddress *a, const IpAddress *b);

// Both valid and of the same type.
bool ipAddressSameType(const IpAddress *a, const IpAddress *b);

// Total order: by type first (invalid < IPv4 < IPv6), then the address bytes
// as unsigned numbers. Returns negative, 0 or positive.
int ipAddressCompare(const IpAddress *a, const IpAddress *b);

// IPv4 127.x.x.x or IPv6 ::1.
bool ipAddressIsLoopback(const IpAddress *ip_address);

// IPv6 fe80::/10.
bool ipAddressIsLinkLocal(const IpAddress *ip_address);

// Parses a dotted-quad IPv4 address, or an IPv6 address in hexadecimal groups
// with at most one "::" (no dotted IPv4 tail). The text needs no terminator.
// Returns false on anything else; the output may then be partly filled. A bad
// character inside an IPv6 group is reported on standard output.
bool ipAddressParse(IpAddress *ip_address, const char *text, uint32_t length);

// Parses an address with an optional port: "a.b.c.d", "a.b.c.d:port",
// "[address]", "[address]:port" or a bare IPv6 address (port 0 wherever no
// port is given). port may be null when the caller does not want it. The
// port must be decimal and at most 65535; the failures are reported on
// standard output. Returns false on an empty or malformed text.
bool ipAddressParseWithPort(IpAddress *ip_address, uint16_t *port, const char *text, uint32_t length);

// Writes the text form (dotted quad; IPv6 groups in lower-case hexadecimal
// with the first run of zero groups written "::"; "-" for an invalid address)
// into out, without a terminator. Returns the length written, or 0 (nothing
// written) when it does not fit in capacity.
uint32_t ipAddressToString(char *out, uint32_t capacity, const IpAddress *ip_address);

// Fills the address and the port (host order) from an AF_INET or AF_INET6
// socket address; either output may be null. Any other family makes the
// given address invalid and leaves the port alone.
void ipAddressFromSockaddr(IpAddress *ip_address, uint16_t *port, const struct sockaddr *socket_address);

// Builds an AF_INET or AF_INET6 socket address (port in network order, flow
// information and scope 0, everything else zero). Returns the number of bytes
// of the structure used (for bind, connect, sendto), or 0 and nothing written
// for an invalid address.
uint32_t ipAddressToSockaddr(struct sockaddr_storage *socket_address, const IpAddress *ip_address, uint16_t port);
