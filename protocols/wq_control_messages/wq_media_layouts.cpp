/*
 * Converts between layout numbers and their names through one table indexed by number.
 */
#include "protocols/wq_control_messages/wq_media_layouts.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessages {

namespace {
// Entry 0 is null, so LAYOUT_NONE has no name.
const char *const LAYOUT_NAMES[LAYOUT_LAST + 1] = {
    nullptr, "All equal", "Speaker only", "Overlaid", "Stacked", "Presentation", "Combined",
};
} // namespace

uint32_t parseLayoutName(const char *name, uint32_t length)
{
    // Starting at LAYOUT_FIRST skips the null entry. For example, "Overlaid" returns 3.
    for (uint32_t layout = LAYOUT_FIRST; layout <= LAYOUT_LAST; ++layout) {
        if (wq_payload_name_is(name, length, LAYOUT_NAMES[layout]))
            return layout;
    }
    return LAYOUT_NONE;
}

const char *layoutName(uint32_t layout)
{
    // The range check comes before indexing, so a number past 6 never reads outside the table.
    return layout >= LAYOUT_FIRST && layout <= LAYOUT_LAST ? LAYOUT_NAMES[layout] : nullptr;
}

bool writeLayoutName(TextWriter &writer, uint32_t layout)
{
    const char *name = layoutName(layout);
    if (name == nullptr)
        return false;
    writer.writeString(name);
    return true;
}

} // namespace WqMediaMessages
