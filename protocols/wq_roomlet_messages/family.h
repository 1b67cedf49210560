#pragma once

#include <cstdint>

#include "protocols/control_payload_values/control_payload_values.h"

// Helper shared by the roomlet-family readers. Re-entrant.
namespace WqRoomletMessages {

// True when the element is `expected` in the roomlet namespace.
inline bool inRoomletNamespace(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                               const char *expected)
{
    return wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, expected);
}

} // namespace WqRoomletMessages
