/*
 * Converts lpu records to and from the payload laid out in lpu.h, formats them as text and finds a
 * pane by uid. Serialise and deserialise share the 2-byte header and 9-byte pane stride below, and
 * both write or read each multi-byte field high byte first.
 */
#include "media/video/layout/lpu.h"

#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"

namespace {
// Value-initialised, so every field is zero; lpu_find returns its address for an unknown uid, so
// its result can always be dereferenced.
const lpu_entry g_not_listed{};
constexpr size_t kHeaderBytes = 2;
constexpr size_t kPaneBytes = 9;
} // namespace

size_t lpu_serialize(const lpu *usage, uint8_t *buffer, size_t size)
{
    WQ_MEDIA_CHECK(usage->num_panes <= LPU_MAX_PANES);
    // Three panes give 2 + 27 = 29 bytes.
    const size_t length = kHeaderBytes + kPaneBytes * usage->num_panes;
    if (buffer == nullptr || size < length)
        return 0;
    buffer[0] = usage->flags;
    buffer[1] = usage->num_panes;
    uint8_t *p = buffer + kHeaderBytes;
    for (int i = 0; i < usage->num_panes; i++, p += kPaneBytes) {
        const lpu_entry &e = usage->panes[i];
        p[0] = static_cast<uint8_t>(e.uid >> 24);
        p[1] = static_cast<uint8_t>(e.uid >> 16);
        p[2] = static_cast<uint8_t>(e.uid >> 8);
        p[3] = static_cast<uint8_t>(e.uid);
        p[4] = static_cast<uint8_t>(e.width >> 8);
        p[5] = static_cast<uint8_t>(e.width);
        p[6] = static_cast<uint8_t>(e.height >> 8);
        p[7] = static_cast<uint8_t>(e.height);
        p[8] = e.usage;
    }
    // The pad bytes go on the wire: never leave memory contents in them.
    size_t padded = (length + 3) & ~static_cast<size_t>(3);
    // Raising 29 gives 32; with a 30-byte buffer only one zero byte is written and 30 is returned.
    if (padded > size)
        padded = size;
    memset(buffer + length, 0, padded - length);
    return padded;
}

void lpu_deserialize(const uint8_t *payload, size_t length, lpu *usage)
{
    if (payload != nullptr && length >= kHeaderBytes) {
        const uint8_t flags = payload[0];
        const uint8_t num = payload[1];
        // Both flag bits are needed; a payload with data but no pane list leaves no panes.
        const bool listed = (flags & LPU_FLAG_DATA) && (flags & LPU_FLAG_PANE_LIST);
        // More than 32 panes cannot be held by the record: refused whole.
        if (listed && num <= LPU_MAX_PANES && length >= kHeaderBytes + kPaneBytes * num) {
            usage->flags = flags;
            usage->num_panes = num;
            const uint8_t *p = payload + kHeaderBytes;
            for (int i = 0; i < num; i++, p += kPaneBytes) {
                lpu_entry &e = usage->panes[i];
                // Resetting first also zeroes the pad bytes left from an earlier record.
                e = lpu_entry{};
                e.uid = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                        static_cast<uint32_t>(p[2]) << 8 | p[3];
                e.width = static_cast<uint16_t>(p[4] << 8 | p[5]);
                e.height = static_cast<uint16_t>(p[6] << 8 | p[7]);
                e.usage = p[8];
            }
            return;
        }
        // A rejected payload of at least 2 bytes clears flags, so lpu_describe reports NO DATA;
        // with fewer bytes or no payload the old flags stay.
        usage->flags = 0;
    }
    usage->num_panes = 0;
}

size_t lpu_describe(const lpu *usage, char *text, size_t size)
{
    size_t used = 0;
    // add caps used at size - 1 (0 for an empty buffer) whatever count the formatter returns, so
    // text + used stays inside text: with size 10 and a count of 25, used becomes 9.
    auto add = [&](uint32_t n) { used = used + n >= size ? (size ? size - 1 : 0) : used + n; };
    if (size)
        text[0] = 0;
    if (!(usage->flags & LPU_FLAG_DATA)) {
        add(wq_snprintf(text, size, "lpu %p NO DATA\n", static_cast<const void *>(usage)));
        return used;
    }
    add(wq_snprintf(text, size, "lpu %p num panes %d\n", static_cast<const void *>(usage), usage->num_panes));
    // The 32 bound keeps a num_panes above 32 from reading past panes.
    for (int i = 0; i < usage->num_panes && i < LPU_MAX_PANES; i++) {
        const lpu_entry &e = usage->panes[i];
        add(wq_snprintf(text + used, size - used, "  %d uid 0x%08x %dx%d\n", i, e.uid, e.width, e.height));
    }
    return used;
}

void lpu_print(const lpu *usage)
{
    char text[2048];
    lpu_describe(usage, text, sizeof text);
    wq_printf("%s", text);
}

const lpu_entry *lpu_find(const lpu *usage, uint32_t uid)
{
    // Linear scan; with duplicate uids the first listed entry wins.
    for (int i = 0; i < usage->num_panes && i < LPU_MAX_PANES; i++)
        if (usage->panes[i].uid == uid)
            return &usage->panes[i];
    return &g_not_listed;
}
