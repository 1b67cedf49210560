// Feeds arbitrary text to the address parser with port; every address it
// accepts must format, and the formatted text must parse back to the same
// address.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/ip_address/ip_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The parser reports bad characters on standard output; keep runs quiet.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    // An exact-size copy, so that a read past the text is caught.
    std::vector<char> text(data, data + size);
    IpAddress address;
    uint16_t port = 0;
    if (!ipAddressParseWithPort(&address, &port, text.data(), static_cast<uint32_t>(text.size())))
        return 0;

    char formatted[IP_ADDRESS_V6_TEXT_MAX];
    uint32_t length = ipAddressToString(formatted, sizeof formatted, &address);
    if (length == 0)
        std::abort();
    IpAddress back;
    if (!ipAddressParse(&back, formatted, length) || !ipAddressEqual(&back, &address))
        std::abort();

    ipAddressIsLoopback(&address);
    ipAddressIsLinkLocal(&address);
    IpAddress mapped = address;
    ipAddressMapV4ToV6(&mapped);
    if (ipAddressCompare(&address, &address) != 0)
        std::abort();
    return 0;
}
