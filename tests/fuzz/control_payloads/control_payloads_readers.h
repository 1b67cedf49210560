#pragma once

#include <cstddef>
#include <cstdint>

namespace ControlPayloadsFuzz {

// Readers of the media and control families; selector is the fuzzer's first
// byte.
void driveMore(uint32_t selector, const uint8_t *data, size_t size, size_t chunk);

} // namespace ControlPayloadsFuzz
