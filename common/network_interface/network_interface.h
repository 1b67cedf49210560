#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"

class LoggingInterface;
class TextWriter;

// The machine's own network: the local unicast addresses usable for media
// with the preferred one, the operational-status history of each adapter,
// and a readable adapter report. The adapter table is read from the system
// on every call; only the status history is kept.

constexpr uint32_t NETWORK_INTERFACE_FRIENDLY_NAME_BYTES = 128;
// Adapters with a status history, and entries per adapter.
constexpr uint32_t NETWORK_INTERFACE_HISTORY_ADAPTERS = 16;
constexpr uint32_t NETWORK_INTERFACE_HISTORY_ENTRIES = 8;

// Interface types that decide the flags below (IANA ifType numbers).
constexpr uint32_t NETWORK_INTERFACE_TYPE_ETHERNET = 6;
constexpr uint32_t NETWORK_INTERFACE_TYPE_WIRELESS = 71;
constexpr uint32_t NETWORK_INTERFACE_TYPE_TUNNEL = 131;
// Operational status of an adapter that is left out of the address list.
constexpr uint32_t NETWORK_INTERFACE_STATUS_DOWN = 2;

// One local address.
struct NetworkInterfaceAddress {
    char friendlyName[NETWORK_INTERFACE_FRIENDLY_NAME_BYTES]; // UTF-8, terminated
    IpAddress address;
    uint8_t isEthernet; // interface type 6
    uint8_t isWireless; // interface type 71 (IEEE 802.11)
    uint8_t isTunnel;   // interface type 131, or "TAP" in the adapter description
};

// Fills at most capacity records with the unicast addresses of every adapter
// that is not down, in the system's order. *preferred (optional) receives the
// index of the first IPv4 address that is not loopback, not a tunnel and on
// an Ethernet or wireless adapter, or 0 when there is none. reserved is not
// used; logger (optional) is not used either and may be null. Returns the
// number of records filled (0 after "unable to get local addresses..." when
// the system cannot report its adapters). Any thread.
uint32_t network_interface_get_local_addresses(NetworkInterfaceAddress *addresses, uint32_t capacity,
                                               uint32_t *preferred, void *reserved, LoggingInterface *logger);

// Records the operational status of every adapter: a changed status becomes
// the newest entry of the adapter's ring of 8; an adapter seen for the first
// time gets its first entry while fewer than 16 are known. Any thread.
void network_interface_update_status_history();

// Forgets the whole status history (for tests). Any thread.
void network_interface_reset_status_history();

// Writes the report of every adapter: names, description, type, status,
// the status history newest first, addresses and MTU. Any thread.
void network_interface_report(TextWriter *writer);

// Writes the name of an operational status ("Up", "Down", "Testing",
// "Unknown", "Dormant", "Not present", "Lower layer down"); nothing for any
// other value.
void network_interface_oper_status_name(TextWriter *writer, uint32_t status);

// Debug switch: while set, IPv4 addresses in 10.0.0.0/8 are left out of the
// address list (off at start). Any thread.
void network_interface_set_disable_next(bool enabled);
bool network_interface_get_disable_next();
