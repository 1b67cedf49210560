#pragma once

#include <cstdint>

#include "client_core/branding/config_records.h"

namespace ClientCore {
namespace Branding {

// Largest brand document read, in bytes; a larger one is refused.
constexpr uint32_t BRAND_CONFIG_MAX_LENGTH = 4u << 20;

// Reads a brand's config.xml (length bytes of data). True after a complete,
// well-formed document, with *output replaced by what it says (defaults for
// what it leaves out; all defaults when its root is not
// "brandingConfiguration"). False on an XML error or an over-long document,
// with *output untouched. Any thread; keeps nothing.
bool loadBrandingData(const char *data, uint32_t length, BrandingData *output);

// The same into the one process-wide record; a failed read leaves it as it
// was. Thread-safe.
bool loadBrandingData(const char *data, uint32_t length);

// A copy of the process-wide record (all defaults until a read succeeded).
BrandingData processBrandingData();

} // namespace Branding
} // namespace ClientCore
