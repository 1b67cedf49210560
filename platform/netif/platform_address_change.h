#pragma once

#include <cstdint>

// Notification of changes to the machine's addresses and links (the
// counterpart of an "address changed" wait), from an rtnetlink socket
// subscribed to IPv4 and IPv6 address and link events.
struct PlatformAddressChange;

// Results of platform_address_change_wait.
enum PlatformAddressChangeResult : int32_t {
    PLATFORM_ADDRESS_CHANGE_FAILED = -1,   // the socket failed
    PLATFORM_ADDRESS_CHANGE_TIMED_OUT = 0,
    PLATFORM_ADDRESS_CHANGE_CHANGED = 1,   // at least one address or link event
    PLATFORM_ADDRESS_CHANGE_WOKEN = 2,     // platform_address_change_wake was called
};

// Opens a subscription; null when the system refuses it. The owner
// releases it with platform_address_change_close.
PlatformAddressChange *platform_address_change_open();

// Blocks until an address or link changes, until timeout_ms has passed
// (negative: no time-out) or until woken. Events that arrive together are
// reported as one change. One waiting thread at a time.
PlatformAddressChangeResult platform_address_change_wait(PlatformAddressChange *subscription, int32_t timeout_ms);

// Makes the current (or next) wait return PLATFORM_ADDRESS_CHANGE_WOKEN.
// Any thread.
void platform_address_change_wake(PlatformAddressChange *subscription);

// Closes the subscription; no thread may be waiting on it. Null is ignored.
void platform_address_change_close(PlatformAddressChange *subscription);
