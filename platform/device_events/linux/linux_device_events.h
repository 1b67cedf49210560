#pragma once

// Device events of a Linux desktop: libudev's monitor of the "sound" and
// "video4linux" subsystems for interface watches (events as udevd passes
// them on, after its rules ran), and a PulseAudio subscription to sinks,
// sources and the server for endpoint watches. The endpoint watch connects
// to the server PULSE_SERVER names, or the user's own; it never starts one.

#include "platform/device_events/device_events.h"

class LinuxDeviceEvents : public DeviceEventSystem {
  public:
    std::unique_ptr<DeviceInterfaceWatch> openInterfaceWatch(DeviceClass device_class) override;
    std::unique_ptr<DeviceEndpointWatch> openEndpointWatch(DeviceEndpointListener *listener) override;

    // One system for the process (it holds no state of its own).
    static LinuxDeviceEvents *instance();
};

// The two halves (udev_watch.cpp, pulse_watch.cpp).
std::unique_ptr<DeviceInterfaceWatch> udev_interface_watch_open(DeviceClass device_class);
std::unique_ptr<DeviceEndpointWatch> pulse_endpoint_watch_open(DeviceEndpointListener *listener);
