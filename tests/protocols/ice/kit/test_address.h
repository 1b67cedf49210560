#pragma once

// IpAddress values from text, for tests.

#include "common/ip_address/ip_address.h"

namespace IceTestKit {

// "192.0.2.1" or "2001:db8::1"; an invalid address for anything else.
IpAddress makeAddress(const char *text);

bool sameAddress(const IpAddress &a, const IpAddress &b);

}  // namespace IceTestKit
