#pragma once

#include <cstdint>

// The machine's network adapters with their unicast addresses, as the
// operating system reports them: on Linux from getifaddrs(3) and the
// per-interface attributes under /sys/class/net. A synthetic table can be
// installed in place of the system's, so that selection rules can be tested
// on adapters this machine does not have.

// Interface types (IANA ifType numbers, as the adapter records carry them).
enum PlatformAdapterType : uint32_t {
    PLATFORM_ADAPTER_TYPE_OTHER = 1,
    PLATFORM_ADAPTER_TYPE_ETHERNET = 6,
    PLATFORM_ADAPTER_TYPE_PPP = 23,
    PLATFORM_ADAPTER_TYPE_LOOPBACK = 24,
    PLATFORM_ADAPTER_TYPE_WIRELESS = 71,
    PLATFORM_ADAPTER_TYPE_TUNNEL = 131,
};

// Operational status values (RFC 2863 ifOperStatus numbering).
enum PlatformAdapterStatus : uint32_t {
    PLATFORM_ADAPTER_STATUS_UP = 1,
    PLATFORM_ADAPTER_STATUS_DOWN = 2,
    PLATFORM_ADAPTER_STATUS_TESTING = 3,
    PLATFORM_ADAPTER_STATUS_UNKNOWN = 4,
    PLATFORM_ADAPTER_STATUS_DORMANT = 5,
    PLATFORM_ADAPTER_STATUS_NOT_PRESENT = 6,
    PLATFORM_ADAPTER_STATUS_LOWER_LAYER_DOWN = 7,
};

constexpr uint32_t PLATFORM_ADAPTER_NAME_BYTES = 256;
constexpr uint32_t PLATFORM_ADAPTER_FRIENDLY_NAME_BYTES = 128;
constexpr uint32_t PLATFORM_ADAPTER_DESCRIPTION_BYTES = 256;
// Unicast addresses kept per adapter; further ones are left out.
constexpr uint32_t PLATFORM_ADAPTER_ADDRESSES_MAX = 32;

// One unicast address: family 4 or 6, bytes in network order.
struct PlatformAdapterAddress {
    uint32_t family;
    uint8_t address[16];
};

// One adapter. Texts are terminated UTF-8.
struct PlatformAdapter {
    char name[PLATFORM_ADAPTER_NAME_BYTES];                  // the system's identifier
    char friendlyName[PLATFORM_ADAPTER_FRIENDLY_NAME_BYTES]; // the name shown to people
    char description[PLATFORM_ADAPTER_DESCRIPTION_BYTES];    // driver or device text
    uint32_t type;       // PlatformAdapterType (or another IANA number)
    uint32_t operStatus; // PlatformAdapterStatus
    uint32_t mtu;
    uint32_t addressCount;
    PlatformAdapterAddress addresses[PLATFORM_ADAPTER_ADDRESSES_MAX];
};

// Results of platform_adapters_read besides a count.
constexpr int32_t PLATFORM_ADAPTERS_FAILED = -1;
constexpr int32_t PLATFORM_ADAPTERS_BUFFER_OVERFLOW = -2;

// Reads the adapter table in the system's order (interface index order)
// into adapters[0 .. capacity). Returns the number of adapters;
// PLATFORM_ADAPTERS_BUFFER_OVERFLOW with *needed set to the number there
// are when capacity is too small (needed may be null); PLATFORM_ADAPTERS_FAILED
// when the system cannot report them. Any thread.
int32_t platform_adapters_read(PlatformAdapter *adapters, uint32_t capacity, uint32_t *needed);

// Installs a copy of count adapters as the table platform_adapters_read
// reports from now on; a later call replaces it. Any thread.
void platform_adapters_set_synthetic(const PlatformAdapter *adapters, uint32_t count);

// Makes platform_adapters_read fail (PLATFORM_ADAPTERS_FAILED) until the next
// set call, as a system that cannot report adapters.
void platform_adapters_set_synthetic_failure();

// Returns to the system's table.
void platform_adapters_clear_synthetic();

// Fills a record with zeros and the given texts (cut to fit), type, status
// and MTU, without addresses. A helper for synthetic tables.
void platform_adapter_init(PlatformAdapter *adapter, const char *name, const char *friendlyName,
                           const char *description, uint32_t type, uint32_t operStatus, uint32_t mtu);

// Appends an address given as text (IPv4 dotted quad or IPv6); false when the
// text is not an address or the adapter has no room left.
bool platform_adapter_add_address(PlatformAdapter *adapter, const char *text);
