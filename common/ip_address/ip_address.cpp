/*
 * Converts IP addresses between raw bytes, text and socket structures, and compares and classifies
 * them. Parsing dispatches on whether the text has a colon. parse_v4 fills bytes digit by digit.
 * parse_v6 reads hexadecimal groups with read_group, in a forward pass up to an optional "::" and
 * a backward pass from the end for the groups after it. Formatting builds the text in a local
 * buffer with append_decimal and append_hex_group and copies it out only when it fits.
 */
#include "common/ip_address/ip_address.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace {

constexpr uint32_t kV6Groups = 8;
constexpr uint32_t kGroupDigitsMax = 4;
constexpr uint32_t kByteMax = 255;
constexpr uint32_t kPortMax = 65535;

// 12 bytes that precede an IPv4 address mapped into IPv6 (::ffff:a.b.c.d).
const uint8_t kV4MappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// Number of bytes that make up the value for the type. It is 0 for an invalid address, so
// ipAddressEqual and ipAddressCompare find two invalid addresses equal.
uint32_t address_bytes(const IpAddress *ip_address)
{
    switch (ip_address->type) {
    case IpAddress::IP_ADDRESS_V4:
        return IP_ADDRESS_V4_BYTES;
    case IpAddress::IP_ADDRESS_V6:
        return IP_ADDRESS_V6_BYTES;
    default:
        return 0;
    }
}

// Value of one hexadecimal digit in either case, or -1 for any other character.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts exactly four dot-separated decimal parts of 0 to 255, with leading zeros allowed ("010"
// reads as 10). Each digit rewrites address[index] with the running value, so "192" stores 1, then
// 19, then 192.
bool parse_v4(IpAddress *ip_address, const char *text, uint32_t length)
{
    std::memset(ip_address->address, 0, sizeof ip_address->address);
    ip_address->type = IpAddress::IP_ADDRESS_V4;
    uint32_t index = 0;
    uint32_t value = 0;
    bool digit_seen = false;
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint32_t>(c - '0');
            // Checked after every digit, so the running value stays small and "256" fails at its
            // third digit.
            if (value > kByteMax)
                return false;
            ip_address->address[index] = static_cast<uint8_t>(value);
            digit_seen = true;
        } else if (c == '.') {
            // A dot needs a digit before it and may not open a fifth part.
            if (!digit_seen || index == IP_ADDRESS_V4_BYTES - 1)
                return false;
            ++index;
            value = 0;
            digit_seen = false;
        } else {
            return false;
        }
    }
    // Rejects fewer than four parts, a trailing dot and an empty text.
    return index == IP_ADDRESS_V4_BYTES - 1 && digit_seen;
}

// Reads one group of up to four hexadecimal digits from text[start] up to a
// ":" or the end. Sets *end to the index after the group and *digits to the
// number of digits (0 for an empty group).
bool read_group(const char *text, uint32_t length, uint32_t start, uint16_t *group, uint32_t *end,
                uint32_t *digits)
{
    uint32_t value = 0;
    uint32_t count = 0;
    uint32_t i = start;
    for (; i < length && text[i] != ':'; ++i) {
        int d = hex_value(text[i]);
        if (d < 0) {
            unsigned char bad = static_cast<unsigned char>(text[i]);
            wq_printf("Bad digit %c (%u) (%*.*s/%u)\n", bad, static_cast<uint32_t>(bad), length, length, text,
                      length);
            return false;
        }
        // A fifth digit fails, so a group never exceeds 0xffff.
        if (++count > kGroupDigitsMax)
            return false;
        value = (value << 4) | static_cast<uint32_t>(d);
    }
    *group = static_cast<uint16_t>(value);
    *end = i;
    *digits = count;
    return true;
}

// Stores the group big-endian in bytes 2g and 2g+1; 0xfe80 in group 0 gives bytes 0xfe, 0x80.
void store_group(IpAddress *ip_address, uint32_t group_index, uint16_t group)
{
    ip_address->address[group_index * 2] = static_cast<uint8_t>(group >> 8);
    ip_address->address[group_index * 2 + 1] = static_cast<uint8_t>(group);
}

// Example "fe80::1". The forward pass reads fe80 (end 4), sees text[5] == ':' and stops with
// second_colon 5. The backward pass scans from the end, finds the colon at 5, reads 1 and stores
// it in group 7. Since 1 + 1 groups < 8, it passes with zeros between.
bool parse_v6(IpAddress *ip_address, const char *text, uint32_t length)
{
    std::memset(ip_address->address, 0, sizeof ip_address->address);
    ip_address->type = IpAddress::IP_ADDRESS_V6;

    // Forward pass: groups up to the end of the text or up to the "::".
    uint32_t forward = 0;
    uint32_t position = 0;
    uint32_t second_colon = 0;
    bool compressed = false;
    for (;;) {
        uint16_t group;
        uint32_t end;
        uint32_t digits;
        if (!read_group(text, length, position, &group, &end, &digits))
            return false;
        // text[end] is the colon that ends this group, so another colon right after it makes "::".
        bool double_colon = end + 1 < length && text[end + 1] == ':';
        // An empty group stands only before a leading "::"; elsewhere it is a
        // stray colon (":1::2", "1:", "1::2:" are not addresses).
        if (digits == 0 && !(position == 0 && double_colon))
            return false;
        // A ninth group fails before store_group could write past byte 15.
        if (forward == kV6Groups)
            return false;
        // The empty group before a leading "::" is not counted: otherwise
        // "::1:2:3:4:5:6:7", this formatter's own text for 0:1:2:3:4:5:6:7,
        // would not read back.
        if (digits != 0)
            store_group(ip_address, forward++, group);
        if (end == length) {
            // Without "::" all eight groups must be given.
            return forward == kV6Groups;
        }
        if (double_colon) {
            second_colon = end + 1;
            compressed = true;
            break;
        }
        position = end + 1;
    }

    // Backward pass: the groups after the "::", stored from the end.
    uint32_t backward = 0;
    // Skipped for a trailing "::" such as "1::" or a bare "::", which leave the remaining groups
    // zero.
    if (compressed && second_colon + 1 < length) {
        uint32_t i = length;
        // Walks right to left and reads the group after each colon, down to second_colon. A second
        // "::" or a trailing colon gives an empty group here and fails; in "1::2::3" the empty
        // group lies between the colons at 4 and 5.
        while (i > second_colon) {
            --i;
            if (text[i] != ':')
                continue;
            uint16_t group;
            uint32_t end;
            uint32_t digits;
            if (!read_group(text, length, i + 1, &group, &end, &digits))
                return false;
            // backward is capped at 7, so kV6Groups - backward stays at group 1 or above. Overlap
            // with the forward groups is ruled out by the final sum check.
            if (digits == 0 || backward == kV6Groups - 1)
                return false;
            ++backward;
            store_group(ip_address, kV6Groups - backward, group);
        }
    }
    // "::" must stand for at least one zero group.
    return forward + backward < kV6Groups;
}

// Decimal digits only, checked against 65535 after each digit so the value cannot overflow. An
// empty text passes and gives 0. The port is written only on success and only when port is not
// null.
bool parse_port(uint16_t *port, const char *text, uint32_t length)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') {
            unsigned char bad = static_cast<unsigned char>(c);
            wq_printf("Bad character %c (%u)\n", bad, static_cast<uint32_t>(bad));
            return false;
        }
        value = value * 10 + static_cast<uint32_t>(c - '0');
        if (value > kPortMax) {
            wq_printf("Overflow\n");
            return false;
        }
    }
    if (port != nullptr)
        *port = static_cast<uint16_t>(value);
    return true;
}

// Writes value in decimal, most significant digit first, and returns the count. The three-digit
// buffer holds the byte values 0 to 255 it is called with. Example: 42 collects "2", "4" and
// writes "42".
uint32_t append_decimal(char *out, uint32_t value)
{
    char digits[3];
    uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    return count;
}

// Writes a 16-bit group in lower-case hexadecimal without leading zeros but always with the last
// nibble, so 0x0db8 becomes "db8" and 0 becomes "0". Returns the count.
uint32_t append_hex_group(char *out, uint32_t value)
{
    static const char kHex[] = "0123456789abcdef";
    uint32_t count = 0;
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
        uint32_t nibble = (value >> shift) & 0xf;
        if (nibble != 0 || started || shift == 0) {
            out[count++] = kHex[nibble];
            started = true;
        }
    }
    return count;
}

} // namespace

// Zeroes the 12 bytes beyond the IPv4 value so the struct carries no stale bytes.
void ipAddressInitV4(IpAddress *ip_address, const uint8_t bytes[4])
{
    std::memset(ip_address->address, 0, sizeof ip_address->address);
    std::memcpy(ip_address->address, bytes, IP_ADDRESS_V4_BYTES);
    ip_address->type = IpAddress::IP_ADDRESS_V4;
}

void ipAddressInitV6(IpAddress *ip_address, const uint8_t bytes[16])
{
    std::memcpy(ip_address->address, bytes, IP_ADDRESS_V6_BYTES);
    ip_address->type = IpAddress::IP_ADDRESS_V6;
}

void ipAddressInitAny(IpAddress *ip_address, IpAddress::Type type)
{
    WQ_ASSERT_TEXT(type != IpAddress::IP_ADDRESS_INVALID, "type != IpAddress::IP_ADDRESS_INVALID");
    std::memset(ip_address->address, 0, sizeof ip_address->address);
    ip_address->type = type;
}

void ipAddressInvalidate(IpAddress *ip_address)
{
    ip_address->type = IpAddress::IP_ADDRESS_INVALID;
}

bool ipAddressIsValid(const IpAddress *ip_address)
{
    return ip_address->type != IpAddress::IP_ADDRESS_INVALID;
}

void ipAddressGetV4(uint8_t bytes[4], const IpAddress *ip_address)
{
    WQ_ASSERT_TEXT((ip_address != nullptr) && (ip_address->type == IpAddress::IP_ADDRESS_V4),
                   "(ip_address != NULL) && (ip_address->type == IpAddress::IP_ADDRESS_V4)");
    std::memcpy(bytes, ip_address->address, IP_ADDRESS_V4_BYTES);
}

void ipAddressGetV6(uint8_t bytes[16], const IpAddress *ip_address)
{
    WQ_ASSERT_TEXT((ip_address != nullptr) && (ip_address->type == IpAddress::IP_ADDRESS_V6),
                   "(ip_address != NULL) && (ip_address->type == IpAddress::IP_ADDRESS_V6)");
    std::memcpy(bytes, ip_address->address, IP_ADDRESS_V6_BYTES);
}

void ipAddressMapV4ToV6(IpAddress *ip_address)
{
    if (ip_address->type != IpAddress::IP_ADDRESS_V4)
        return;
    uint8_t v4[IP_ADDRESS_V4_BYTES];
    std::memcpy(v4, ip_address->address, sizeof v4);
    std::memcpy(ip_address->address, kV4MappedPrefix, sizeof kV4MappedPrefix);
    std::memcpy(ip_address->address + sizeof kV4MappedPrefix, v4, sizeof v4);
    ip_address->type = IpAddress::IP_ADDRESS_V6;
}

bool ipAddressEqual(const IpAddress *a, const IpAddress *b)
{
    if (a->type != b->type)
        return false;
    return std::memcmp(a->address, b->address, address_bytes(a)) == 0;
}

bool ipAddressSameType(const IpAddress *a, const IpAddress *b)
{
    return ipAddressIsValid(a) && a->type == b->type;
}

int ipAddressCompare(const IpAddress *a, const IpAddress *b)
{
    if (a->type != b->type)
        return static_cast<int>(a->type) - static_cast<int>(b->type);
    return std::memcmp(a->address, b->address, address_bytes(a));
}

bool ipAddressIsLoopback(const IpAddress *ip_address)
{
    static const uint8_t kV6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (ip_address->type == IpAddress::IP_ADDRESS_V4)
        return ip_address->address[0] == 127;
    if (ip_address->type == IpAddress::IP_ADDRESS_V6)
        return std::memcmp(ip_address->address, kV6Loopback, sizeof kV6Loopback) == 0;
    return false;
}

bool ipAddressIsLinkLocal(const IpAddress *ip_address)
{
    // A /10 prefix: byte 0 is 0xfe and the top two bits of byte 1 are 10, so byte 1 may be 0x80 to
    // 0xbf (fe80 to febf).
    return ip_address->type == IpAddress::IP_ADDRESS_V6 && ip_address->address[0] == 0xfe &&
           (ip_address->address[1] & 0xc0) == 0x80;
}

bool ipAddressParse(IpAddress *ip_address, const char *text, uint32_t length)
{
    if (text == nullptr)
        return false;
    // Any colon selects the IPv6 parser; text without one can only be IPv4.
    if (std::memchr(text, ':', length) == nullptr)
        return parse_v4(ip_address, text, length);
    return parse_v6(ip_address, text, length);
}

bool ipAddressParseWithPort(IpAddress *ip_address, uint16_t *port, const char *text, uint32_t length)
{
    if (text == nullptr || length == 0)
        return false;

    // Bracketed form: the text between "[" and the first "]" goes to ipAddressParse, so either
    // family is accepted inside. Example "[::1]:80": close at 4, inside 3 ("::1"), after 5, port
    // read from 6.
    if (text[0] == '[') {
        const char *close = static_cast<const char *>(std::memchr(text, ']', length));
        if (close == nullptr)
            return false;
        uint32_t inside = static_cast<uint32_t>(close - text) - 1;
        if (!ipAddressParse(ip_address, text + 1, inside))
            return false;
        uint32_t after = static_cast<uint32_t>(close - text) + 1;
        if (after == length) {
            if (port != nullptr)
                *port = 0;
            return true;
        }
        // One separator character, then the port.
        return parse_port(port, text + after + 1, length - after - 1);
    }

    uint32_t colons = 0;
    uint32_t first_colon = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] == ':') {
            if (colons++ == 0)
                first_colon = i;
        }
    }
    if (colons == 1) {
        if (!parse_v4(ip_address, text, first_colon))
            return false;
        return parse_port(port, text + first_colon + 1, length - first_colon - 1);
    }
    if (!ipAddressParse(ip_address, text, length))
        return false;
    if (port != nullptr)
        *port = 0;
    return true;
}

// Builds the text in a local buffer of IP_ADDRESS_V6_TEXT_MAX bytes, the longest either form can
// reach. It copies the text out only when it fits, so out is untouched on failure.
uint32_t ipAddressToString(char *out, uint32_t capacity, const IpAddress *ip_address)
{
    char text[IP_ADDRESS_V6_TEXT_MAX];
    uint32_t length = 0;
    if (ip_address->type == IpAddress::IP_ADDRESS_V4) {
        for (uint32_t i = 0; i < IP_ADDRESS_V4_BYTES; ++i) {
            if (i != 0)
                text[length++] = '.';
            length += append_decimal(text + length, ip_address->address[i]);
        }
    } else if (ip_address->type == IpAddress::IP_ADDRESS_V6) {
        uint32_t groups[kV6Groups];
        for (uint32_t g = 0; g < kV6Groups; ++g)
            groups[g] = (static_cast<uint32_t>(ip_address->address[2 * g]) << 8) | ip_address->address[2 * g + 1];
        // The first run of zero groups, even a single one, becomes "::".
        uint32_t run_start = kV6Groups;
        uint32_t run_end = kV6Groups;
        // run_start stays 8 when no group is zero, so the output loop never writes "::". Otherwise
        // run_end is one past the last zero of the first run.
        for (uint32_t g = 0; g < kV6Groups; ++g) {
            if (groups[g] == 0) {
                run_start = g;
                run_end = g;
                while (run_end < kV6Groups && groups[run_end] == 0)
                    ++run_end;
                break;
            }
        }
        // Example 2001:db8:0:0:1:0:0:1. The run covers groups 2 to 4, so the loop writes
        // "2001:db8", then "::" while g jumps to 4, then "1:0:0:1", giving "2001:db8::1:0:0:1".
        for (uint32_t g = 0; g < kV6Groups;) {
            if (g == run_start) {
                text[length++] = ':';
                text[length++] = ':';
                g = run_end;
                continue;
            }
            // No colon goes before the first group, nor before the group right after "::", whose
            // second colon already separates it.
            if (g != 0 && g != run_end)
                text[length++] = ':';
            length += append_hex_group(text + length, groups[g]);
            ++g;
        }
    } else {
        text[length++] = '-';
    }
    if (length > capacity)
        return 0;
    std::memcpy(out, text, length);
    return length;
}

// Copies the structure into a local of the family's type before reading its fields, so
// socket_address must point to at least that many bytes. The sin_addr bytes are already in network
// order and are taken as they are; the port is converted to host order.
void ipAddressFromSockaddr(IpAddress *ip_address, uint16_t *port, const struct sockaddr *socket_address)
{
    if (socket_address->sa_family == AF_INET) {
        struct sockaddr_in v4;
        std::memcpy(&v4, socket_address, sizeof v4);
        if (ip_address != nullptr)
            ipAddressInitV4(ip_address, reinterpret_cast<const uint8_t *>(&v4.sin_addr));
        if (port != nullptr)
            *port = ntohs(v4.sin_port);
    } else if (socket_address->sa_family == AF_INET6) {
        struct sockaddr_in6 v6;
        std::memcpy(&v6, socket_address, sizeof v6);
        if (ip_address != nullptr)
            ipAddressInitV6(ip_address, v6.sin6_addr.s6_addr);
        if (port != nullptr)
            *port = ntohs(v6.sin6_port);
    } else if (ip_address != nullptr) {
        ipAddressInvalidate(ip_address);
    }
}

// Zeroes the whole sockaddr_storage before copying the family structure in, so the bytes past the
// returned length are 0 as well.
uint32_t ipAddressToSockaddr(struct sockaddr_storage *socket_address, const IpAddress *ip_address, uint16_t port)
{
    if (ip_address->type == IpAddress::IP_ADDRESS_V4) {
        struct sockaddr_in v4;
        std::memset(&v4, 0, sizeof v4);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        std::memcpy(&v4.sin_addr, ip_address->address, IP_ADDRESS_V4_BYTES);
        std::memset(socket_address, 0, sizeof *socket_address);
        std::memcpy(socket_address, &v4, sizeof v4);
        return sizeof v4;
    }
    if (ip_address->type == IpAddress::IP_ADDRESS_V6) {
        struct sockaddr_in6 v6;
        std::memset(&v6, 0, sizeof v6);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_flowinfo = 0;
        std::memcpy(v6.sin6_addr.s6_addr, ip_address->address, IP_ADDRESS_V6_BYTES);
        v6.sin6_scope_id = 0;
        std::memset(socket_address, 0, sizeof *socket_address);
        std::memcpy(socket_address, &v6, sizeof v6);
        return sizeof v6;
    }
    return 0;
}
