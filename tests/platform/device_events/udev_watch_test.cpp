// The libudev interface watch: it opens for both device classes and its
// wait ends on a wake-up, whether that came before or during the wait.
// (No device comes or goes in a test machine; the peer test covers the
// events of the sound server.)

#include <gtest/gtest.h>

#include <atomic>

#include "platform/device_events/linux/linux_device_events.h"
#include "platform/threads/platform_thread.h"

namespace {

TEST(UdevInterfaceWatch, WakeEndsTheWaitForEitherClass)
{
    for (DeviceClass device_class : {DEVICE_CLASS_AUDIO, DEVICE_CLASS_VIDEO_CAPTURE}) {
        SCOPED_TRACE(device_class);
        std::unique_ptr<DeviceInterfaceWatch> watch = LinuxDeviceEvents::instance()->openInterfaceWatch(device_class);
        ASSERT_NE(watch, nullptr);
        DeviceInterfaceChange change = DEVICE_INTERFACE_CHANGED;

        // A wake-up before the wait is kept for it.
        watch->wake();
        EXPECT_EQ(watch->wait(&change), DEVICE_WATCH_WOKEN);

        // A wake-up from another thread ends a running wait.
        std::atomic<int> result{-1};
        PlatformJoinableThread *waiter =
            platform_thread_start_joinable([&] { result = watch->wait(&change); });
        ASSERT_NE(waiter, nullptr);
        watch->wake();
        platform_thread_join(waiter);
        EXPECT_EQ(result.load(), DEVICE_WATCH_WOKEN);
    }
}

TEST(UdevInterfaceWatch, EndpointWatchNeedsAListener)
{
    EXPECT_EQ(LinuxDeviceEvents::instance()->openEndpointWatch(nullptr), nullptr);
}

} // namespace
