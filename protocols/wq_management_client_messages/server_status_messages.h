#pragma once

#include <cstdint>

class TextWriter;

namespace WqManagementClientMessages {

// Why the management server is going down (the reason type word).
enum ServerDownReason : uint32_t {
    SERVER_DOWN_REASON_UNKNOWN = 0,   // "unknown"
    SERVER_DOWN_REASON_UPGRADE = 1,   // "upgrade"
    SERVER_DOWN_REASON_SHUTDOWN = 2,  // "shutdown"
};

// The serverUp item carries nothing.
struct ServerUp {
};

// The word of a reason; "" for a number outside the table.
const char *serverDownReasonWord(uint32_t reason);

// Reads a reason word (exact comparison); anything else is UNKNOWN.
uint32_t serverDownReasonFromWord(const char *word, uint32_t length);

// <serverUp xmlns=".." />
void writeServerUp(TextWriter &writer);

// <serverDown xmlns=".."><reason type=".."/></serverDown>
void writeServerDown(TextWriter &writer, uint32_t reason);

} // namespace WqManagementClientMessages
