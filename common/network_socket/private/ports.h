#pragma once

#include <cstdint>

// The UDP port-usage map and pair-allocation range of the socket layer.
// Internal to the socket layer.

// Binds the 65536-bit map and creates "network_socket_udp_port_usage_mutex"
// (once).
void network_socket_ports_initialise();
