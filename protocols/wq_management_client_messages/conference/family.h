#pragma once

#include <cstdint>

#include "protocols/control_payload_values/control_payload_values.h"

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
    return wq_payload_attribute_is(attribute, expected);
}

// Writes the start of a family top element: "<element xmlns=\"ns\"".
void writeFamilyElementStart(TextWriter &writer, const char *element);

} // namespace WqManagementClientMessages
