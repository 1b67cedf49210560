/*
 * Maps stanza error condition codes to and from their element names through one table indexed from
 * the first condition, and maps error type names to type codes. The type written for a condition
 * is stored as text and turned back into a code through stanzaErrorTypeFromName, so the spellings
 * in the table and in TYPE_NAMES must agree. Codes below 3 have no row.
 */
#include "protocols/xmpp/stanza_error.h"

#include <cstring>

#include "common/text_utils/wq_printf/text_writer.h"

namespace Xmpp {

const char XMPP_STANZAS_NAMESPACE[] = "urn:ietf:params:xml:ns:xmpp-stanzas";

namespace {

struct ConditionRow {
    const char *name;
    const char *typeWritten; // null: never written
};

// Codes 0 to 2 are statuses rather than conditions, so the table starts at bad-request and its
// rows must follow the enum order.
constexpr uint32_t FIRST_CONDITION = STANZA_ERROR_BAD_REQUEST;

// Indexed by condition - FIRST_CONDITION.
const ConditionRow CONDITION_TABLE[] = {
    {"bad-request", "modify"},
    {"conflict", "cancel"},
    {"feature-not-implemented", "cancel"},
    {"forbidden", "auth"},
    {"gone", "modify"},
    {"internal-server-error", "wait"},
    {"item-not-found", "cancel"},
    {"jid-malformed", "modify"},
    {"not-acceptable", "modify"},
    {"not-allowed", "cancel"},
    {"not-authorized", "auth"},
    {"policy-violation", "auth"},
    {"recipient-unavailable", "wait"},
    {"redirect", "modify"},
    {"registration-required", "auth"},
    {"remote-server-not-found", "cancel"},
    {"remote-server-timeout", "wait"},
    {"resource-constraint", "wait"},
    {"service-unavailable", "cancel"},
    {"subscription-required", "auth"},
    {"undefined-condition", nullptr},
    {"unexpected-request", "wait"},
};

// Twenty-two rows, covering codes 3 to 24.
constexpr uint32_t CONDITION_COUNT = sizeof(CONDITION_TABLE) / sizeof(CONDITION_TABLE[0]);

// Listed in enum order from auth, so index i maps to STANZA_ERROR_TYPE_AUTH + i; for example
// "modify" at index 3 gives 4.
const char *const TYPE_NAMES[] = {"auth", "cancel", "continue", "modify", "wait"};

// a is length-bounded and need not be terminated; checking the length of b first keeps "conf" from
// matching "conflict".
bool sameName(const char *a, uint32_t aLength, const char *b)
{
    return std::strlen(b) == aLength && std::memcmp(a, b, aLength) == 0;
}

} // namespace

const char *stanzaErrorConditionName(uint32_t condition)
{
    // For example, 2 fails the first test, 24 gives row 21 (the last row), and 25 gives 22 and is
    // refused.
    if (condition < FIRST_CONDITION || condition - FIRST_CONDITION >= CONDITION_COUNT)
        return nullptr;
    return CONDITION_TABLE[condition - FIRST_CONDITION].name;
}

uint32_t stanzaErrorConditionFromName(const char *name, uint32_t length)
{
    // A linear scan; for example "gone" with length 4 matches row 4 and returns 7.
    for (uint32_t i = 0; i < CONDITION_COUNT; ++i) {
        if (sameName(name, length, CONDITION_TABLE[i].name))
            return FIRST_CONDITION + i;
    }
    return STANZA_ERROR_NONE;
}

uint32_t stanzaErrorWrittenType(uint32_t condition)
{
    if (condition < FIRST_CONDITION || condition - FIRST_CONDITION >= CONDITION_COUNT)
        return STANZA_ERROR_TYPE_NONE;
    const char *type = CONDITION_TABLE[condition - FIRST_CONDITION].typeWritten;
    // For example, forbidden (6) reads row 3, "auth", which becomes type 1.
    return type == nullptr ? STANZA_ERROR_TYPE_NONE : stanzaErrorTypeFromName(type, static_cast<uint32_t>(std::strlen(type)));
}

uint32_t stanzaErrorTypeFromName(const char *name, uint32_t length)
{
    for (uint32_t i = 0; i < sizeof(TYPE_NAMES) / sizeof(TYPE_NAMES[0]); ++i) {
        if (sameName(name, length, TYPE_NAMES[i]))
            return STANZA_ERROR_TYPE_AUTH + i;
    }
    return STANZA_ERROR_TYPE_NONE;
}

bool stanzaErrorWrite(TextWriter &writer, uint32_t condition)
{
    if (condition < FIRST_CONDITION || condition - FIRST_CONDITION >= CONDITION_COUNT)
        return false;
    const ConditionRow &row = CONDITION_TABLE[condition - FIRST_CONDITION];
    // Only undefined-condition has no written type, so it is refused here with nothing written.
    if (row.typeWritten == nullptr)
        return false;
    writer.printf("<error type=\"%s\"><%s xmlns=\"%s\"/></error>", row.typeWritten, row.name, XMPP_STANZAS_NAMESPACE);
    return true;
}

} // namespace Xmpp
