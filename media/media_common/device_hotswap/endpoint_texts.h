#pragma once

// How the hot-swap microlog names endpoint states, flows and roles, and the
// friendly name it prints. Internal to the monitor.

#include <cstddef>
#include <cstdint>
#include <string>

// Longest friendly name printed, in bytes.
constexpr size_t HOTSWAP_NAME_MAX = 60;

// "ACTIVE", "DISABLED", "NOTPRESENT", "UNPLUGGED"; "?????" otherwise.
const char *hotswap_state_text(uint32_t state);
// "eRender", "eCapture"; "?????" otherwise.
const char *hotswap_flow_text(int32_t flow);
// "eConsole", "eMultimedia", "eCommunications"; "?????" otherwise.
const char *hotswap_role_text(int32_t role);
// The name cut to HOTSWAP_NAME_MAX bytes on a UTF-8 character boundary;
// "null device" when it is empty.
std::string hotswap_device_name(const std::string &name);
