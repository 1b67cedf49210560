#pragma once

#include <cstdint>

#include "protocols/xmpp/types.h"

class TextWriter;

namespace Xmpp {

// The namespace of stanza error conditions.
extern const char XMPP_STANZAS_NAMESPACE[];

// The element name of a condition (3 to 24), or null for the others.
const char *stanzaErrorConditionName(uint32_t condition);

// The condition named by an element of the stanzas namespace (3 to 24,
// undefined-condition included), or STANZA_ERROR_NONE for unknown names.
uint32_t stanzaErrorConditionFromName(const char *name, uint32_t length);

// The error type this client writes for a condition; STANZA_ERROR_TYPE_NONE
// for conditions it never writes (undefined-condition and those below 3).
uint32_t stanzaErrorWrittenType(uint32_t condition);

// The error type named by a type attribute value, or STANZA_ERROR_TYPE_NONE.
uint32_t stanzaErrorTypeFromName(const char *name, uint32_t length);

// Writes '<error type="T"><COND xmlns="urn:ietf:params:xml:ns:xmpp-stanzas"/></error>'
// for a writable condition. False (nothing written) for the others.
bool stanzaErrorWrite(TextWriter &writer, uint32_t condition);

} // namespace Xmpp
