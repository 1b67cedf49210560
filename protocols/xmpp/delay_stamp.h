#pragma once

#include <cstdint>

namespace Xmpp {

// Reads a XEP-0082 date-time stamp of a delay element, such as
// "2002-09-10T23:08:25Z", "2002-09-10T23:08:25.123+02:00" or
// "...-05:00": seconds since 1970 UTC (the local time minus its offset).
// A stamp without zone designator or of any other form gives 0.
int64_t xmppParseDelayStamp(const char *stamp, uint32_t length);

} // namespace Xmpp
