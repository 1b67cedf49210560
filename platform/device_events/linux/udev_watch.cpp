// Interface watch on a libudev monitor. The wait polls the monitor's socket
// and an eventfd that wake() writes, so a stop never has to wait for a
// device to come or go.

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_events/linux/linux_device_events.h"

namespace {

// Any class other than video capture filters on the sound subsystem.
const char *subsystem_of(DeviceClass device_class)
{
    return device_class == DEVICE_CLASS_VIDEO_CAPTURE ? "video4linux" : "sound";
}

// Owns the udev context, the monitor and the eventfd from construction on; the destructor releases
// all three.
class UdevInterfaceWatch : public DeviceInterfaceWatch {
  public:
    UdevInterfaceWatch(udev *context, udev_monitor *monitor, int wake_fd)
        : m_udev(context), m_monitor(monitor), m_wake(wake_fd)
    {
    }
    ~UdevInterfaceWatch() override
    {
        udev_monitor_unref(m_monitor);
        udev_unref(m_udev);
        close(m_wake);
    }

    DeviceWatchWait wait(DeviceInterfaceChange *change) override
    {
        // The monitor socket is index 0 and the wake eventfd index 1; the checks below rely on
        // that order.
        pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_wake, POLLIN, 0}};
        for (;;) {
            // A failure is sticky: once broken, every later wait fails at once without polling.
            if (m_broken)
                return DEVICE_WATCH_FAILED;
            // No timeout, so only a device message, a wake or an error ends the wait; a signal
            // interruption retries.
            const int ready = poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                m_broken = true;
                return DEVICE_WATCH_FAILED;
            }
            // The wake is checked first, so a stop wins even when a device message arrived in the
            // same poll. Reading resets the counter to zero, so several wake calls before one wait
            // give one woken result; EAGAIN means the counter was already zero and still counts as
            // woken.
            if (fds[1].revents & POLLIN) {
                uint64_t count = 0;
                if (read(m_wake, &count, sizeof count) < 0 && errno != EAGAIN) {
                    m_broken = true;
                    return DEVICE_WATCH_FAILED;
                }
                return DEVICE_WATCH_WOKEN;
            }
            // An error or hang-up on the monitor socket cannot be recovered, so the watch is
            // marked broken.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                m_broken = true;
                return DEVICE_WATCH_FAILED;
            }
            if (!(fds[0].revents & POLLIN))
                continue;
            // A message the monitor drops (foreign sender, filtered out, cut
            // short) gives null: wait on.
            udev_device *device = udev_monitor_receive_device(m_monitor);
            if (!device)
                continue;
            // The action may be null; null and any action other than add or remove are reported as
            // changed. Only the kind of change leaves this method, so the device is released
            // before returning.
            const char *action = udev_device_get_action(device);
            if (action && std::strcmp(action, "add") == 0)
                *change = DEVICE_INTERFACE_ARRIVED;
            else if (action && std::strcmp(action, "remove") == 0)
                *change = DEVICE_INTERFACE_REMOVED;
            else
                *change = DEVICE_INTERFACE_CHANGED;
            udev_device_unref(device);
            return DEVICE_WATCH_CHANGE;
        }
    }

    void wake() override
    {
        // An eventfd write must be exactly eight bytes; each one adds one to the counter that wait
        // reads.
        const uint64_t one = 1;
        // Cannot fail short of a counter at its maximum, which still wakes.
        ssize_t written = write(m_wake, &one, sizeof one);
        (void)written;
    }

  private:
    udev *m_udev;
    udev_monitor *m_monitor;
    int m_wake;
    bool m_broken = false;
};

} // namespace

// Builds context, monitor and eventfd in that order; on any failure it releases what already
// exists and returns null.
std::unique_ptr<DeviceInterfaceWatch> udev_interface_watch_open(DeviceClass device_class)
{
    udev *context = udev_new();
    if (!context)
        return nullptr;
    // The "udev" source delivers events after udev has processed the device, rather than raw
    // kernel events.
    udev_monitor *monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor) {
        udev_unref(context);
        return nullptr;
    }
    // Nonblocking so the read in wait never blocks; close-on-exec keeps the descriptor out of
    // child processes.
    const int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The conditions short-circuit, so the filter is added only once the eventfd exists, and it is
    // in place before receiving is enabled.
    if (wake_fd < 0 || udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem_of(device_class), nullptr) < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        if (wake_fd >= 0)
            close(wake_fd);
        udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::unique_ptr<DeviceInterfaceWatch>(new UdevInterfaceWatch(context, monitor, wake_fd));
}
