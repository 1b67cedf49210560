#pragma once

#include <cstdint>

class TextWriter;

namespace WqMediaMessages {

// Layout numbers shared by the media families and the resource information:
// 1 "All equal", 2 "Speaker only", 3 "Overlaid", 4 "Stacked",
// 5 "Presentation", 6 "Combined"; 0 means none or not recognised.
constexpr uint32_t LAYOUT_NONE = 0;
constexpr uint32_t LAYOUT_FIRST = 1;
constexpr uint32_t LAYOUT_LAST = 6;

// A set of layouts: bit n (1 << n) stands for layout n. Readers set bit 0 for
// a name they do not recognise; writers never write bit 0.
constexpr uint32_t layoutBit(uint32_t layout) { return 1u << layout; }

// The layout number of a counted name (exact comparison), 0 when none matches.
uint32_t parseLayoutName(const char *name, uint32_t length);

// The name of layout 1..6; null otherwise.
const char *layoutName(uint32_t layout);

// Writes the name of layout 1..6 and returns true; writes nothing and
// returns false for any other number.
bool writeLayoutName(TextWriter &writer, uint32_t layout);

} // namespace WqMediaMessages
