/*
 * Forwards each request to the udev or PulseAudio half, refusing a null listener first. Hands out
 * a single process-wide instance that is never freed.
 */
#include "platform/device_events/linux/linux_device_events.h"

std::unique_ptr<DeviceInterfaceWatch> LinuxDeviceEvents::openInterfaceWatch(DeviceClass device_class)
{
    return udev_interface_watch_open(device_class);
}

std::unique_ptr<DeviceEndpointWatch> LinuxDeviceEvents::openEndpointWatch(DeviceEndpointListener *listener)
{
    if (!listener)
        return nullptr;
    return pulse_endpoint_watch_open(listener);
}

LinuxDeviceEvents *LinuxDeviceEvents::instance()
{
    static LinuxDeviceEvents *system = new LinuxDeviceEvents();
    return system;
}
