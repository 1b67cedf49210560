// Monitors on the desktop's own device events.

#include "media/media_common/device_hotswap/hotswap_notify.h"
#include "platform/device_events/linux/linux_device_events.h"

hotswap_notify *hotswap_notify_create(void *owner, hotswap_callback callback, int video)
{
    return hotswap_notify_create_on(LinuxDeviceEvents::instance(), owner, callback, video);
}
