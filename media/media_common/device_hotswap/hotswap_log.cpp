// The "hotswap" microlog, made once per process and attached to the
// "hotswap" debug module slot.

#include <atomic>
#include <mutex>

#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/device_hotswap/hotswap_notify.h"

namespace {

std::once_flag g_once;
std::atomic<microlog *> g_log{nullptr};

} // namespace

microlog *hotswap_microlog()
{
    std::call_once(g_once, [] {
        microlog *log = microlog_create("hotswap", nullptr);
        microlog_set_print(log, true);
        media_debug_module_set_microlog(MEDIA_DEBUG_MODULE_HOTSWAP, log);
        microlog_printf(log, "hotswap_microlog microlog start\n");
        g_log = log;
    });
    return g_log.load();
}
