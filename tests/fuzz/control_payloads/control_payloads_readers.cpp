/*
 * Defines driveMore with an empty body that ignores all four arguments.
 */
#include "tests/fuzz/control_payloads/control_payloads_readers.h"

namespace ControlPayloadsFuzz {

void driveMore(uint32_t, const uint8_t *, size_t, size_t) {}

} // namespace ControlPayloadsFuzz
