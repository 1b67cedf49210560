/*
 * Builds IpAddress values from text by trying IPv4 and then IPv6 parsing into a zeroed struct, and
 * compares two values by their type and the 4 or 16 address bytes that type uses.
 */
#include "tests/protocols/ice/kit/test_address.h"

#include <arpa/inet.h>

#include <cstring>

namespace IceTestKit {

IpAddress makeAddress(const char *text)
{
    IpAddress a;
    // Zeroing first leaves the unused address bytes zero, and it also zeroes an address that fails
    // to parse.
    std::memset(&a, 0, sizeof a);
    if (inet_pton(AF_INET, text, a.address) == 1)
        a.type = IpAddress::IP_ADDRESS_V4;
    else if (inet_pton(AF_INET6, text, a.address) == 1)
        a.type = IpAddress::IP_ADDRESS_V6;
    else
        a.type = IpAddress::IP_ADDRESS_INVALID;
    return a;
}

bool sameAddress(const IpAddress &a, const IpAddress &b)
{
    if (a.type != b.type)
        return false;
    // Invalid addresses compare zero bytes, so any two invalid addresses are equal.
    const size_t n = a.type == IpAddress::IP_ADDRESS_V4 ? 4 : a.type == IpAddress::IP_ADDRESS_V6 ? 16 : 0;
    return std::memcmp(a.address, b.address, n) == 0;
}

}  // namespace IceTestKit
