#pragma once

#include <cstdint>

#include "protocols/wq_management_client_messages/wq_payload_values.h"

class TextWriter;

// Small helpers shared by the conference-family readers and writers of the
// management-client namespace. Re-entrant.
namespace WqManagementClientMessages {

// The family namespace, terminated.
inline const char *familyNamespace()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// True when the element is `expected` in the family namespace.
inline bool isFamilyElement(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                            const char *expected)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, expected);
}

// True when the attribute's local name is `expected`.
inline bool isAttribute(const Xml::XmlAttribute &attribute, const char *expected)
{
    return wq_payload_name_is(attribute.name, attribute.nameLength, expected);
}

// Prints the attribute name alone on one line (readers whose unknown
// attributes are reported without further words).
void reportAttributeName(const Xml::XmlAttribute &attribute);

// Writes ` name="` + escaped text + `"`, always (also when empty).
void writeEscapedAttribute(TextWriter &writer, const char *name, const char *value);

// Writes the start of a family top element: "<element xmlns=\"ns\"".
void writeFamilyElementStart(TextWriter &writer, const char *element);

} // namespace WqManagementClientMessages
