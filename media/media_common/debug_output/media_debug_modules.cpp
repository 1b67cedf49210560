/*
 * Keeps one status text and one optional microlog per media module in static slots under a single
 * mutex, and renders every slot that has either into a caller's buffer for diagnostics dumps. The
 * setters and the printer take the same lock, so a dump never sees a half-copied text. Once
 * set_microlog with null returns, no print still uses the old log.
 */
#include "media/media_common/debug_output/media_debug_modules.h"

#include <mutex>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "media/media_common/debug_output/microlog.h"

namespace {

constexpr size_t kTextBytes = 3840;

struct Slot {
    char text[kTextBytes];
    microlog *log;
};

std::mutex g_lock;
Slot g_slots[MEDIA_DEBUG_MODULE_NUM];

// There is one more name than slots, so index MEDIA_DEBUG_MODULE_NUM names "num" while the setters
// reject it.
const char *const kNames[MEDIA_DEBUG_MODULE_NUM + 1] = {
    "audio io", "speaker", "microphone", "echo cancellation", "noise suppression",
    "camera reselect", "camera microlog", "camera", "video io", "display",
    "bitmapifier", "audio decoder", "hotswap", "webrtc", "num",
};

} // namespace

const char *media_debug_module_name(int index)
{
    if (index < 0 || index > MEDIA_DEBUG_MODULE_NUM)
        return "unknown";
    return kNames[index];
}

void media_debug_module_set_text(int index, const char *text)
{
    if (index < 0 || index >= MEDIA_DEBUG_MODULE_NUM)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    wq_string_copy(g_slots[index].text, sizeof g_slots[index].text, text != nullptr ? text : "");
}

void media_debug_module_set_microlog(int index, microlog *log)
{
    if (index < 0 || index >= MEDIA_DEBUG_MODULE_NUM)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    g_slots[index].log = log;
}

size_t media_debug_modules_print(char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    size_t used = 0;
    // Adds the written length, but never beyond size - 1, which leaves room for the terminator.
    // With size 100, used 90 and a 20-character write, used becomes 99 and each later write gets
    // one byte.
    auto append = [&](size_t length) { used += length < size - used ? length : size - used - 1; };
    // The slot lock is held while microlog_print takes each log's own lock.
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; i < MEDIA_DEBUG_MODULE_NUM; i++) {
        const Slot &slot = g_slots[i];
        if (slot.text[0] == '\0' && slot.log == nullptr)
            continue;
        append(wq_snprintf(buffer + used, size - used, "%s--------------- %s ---------------\n",
                           used == 0 ? "" : "\n", kNames[i]));
        // Verbatim: a "%" in a status text is not a conversion.
        append(wq_string_copy(buffer + used, static_cast<uint32_t>(size - used), slot.text));
        if (slot.log != nullptr)
            append(microlog_print(buffer + used, size - used, slot.log));
    }
    return used;
}
