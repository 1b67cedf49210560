#pragma once

// Device arrival and removal as the hot-swap monitor sees them. Two kinds of
// source stand side by side:
//
// - an interface watch tells that a device node of one class (sound cards,
//   video capture devices) came, went or changed; its owner waits on it from
//   a thread of its own and wakes that wait to stop it;
// - an endpoint watch tells of the sound server's sinks and sources: added,
//   removed, state changed, default changed, properties changed. It runs on
//   a thread of the backend and calls its listener there.
//
// Backends live in linux/ (libudev for the interface watch, a PulseAudio
// subscription for the endpoint watch) and fake/ (injected events, for
// tests).

#include <cstdint>
#include <memory>
#include <string>

enum DeviceClass {
    DEVICE_CLASS_AUDIO = 0,         // sound cards
    DEVICE_CLASS_VIDEO_CAPTURE = 1, // cameras and grabbers
};

enum DeviceInterfaceChange {
    DEVICE_INTERFACE_ARRIVED = 0,
    DEVICE_INTERFACE_REMOVED = 1,
    DEVICE_INTERFACE_CHANGED = 2,
};

// What one wait on an interface watch ended with.
enum DeviceWatchWait {
    DEVICE_WATCH_CHANGE = 0, // *change was filled
    DEVICE_WATCH_WOKEN = 1,  // wake() was called
    DEVICE_WATCH_FAILED = 2, // the source broke; waiting again fails too
};

enum DeviceEndpointEventKind {
    DEVICE_ENDPOINT_EVENT_STATE_CHANGED = 0,
    DEVICE_ENDPOINT_EVENT_ADDED = 1,
    DEVICE_ENDPOINT_EVENT_REMOVED = 2,
    DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED = 3,
    DEVICE_ENDPOINT_EVENT_PROPERTY_CHANGED = 4,
};

// Endpoint state bits, one set at a time.
constexpr uint32_t DEVICE_ENDPOINT_STATE_ACTIVE = 0x1;
constexpr uint32_t DEVICE_ENDPOINT_STATE_DISABLED = 0x2;
constexpr uint32_t DEVICE_ENDPOINT_STATE_NOTPRESENT = 0x4;
constexpr uint32_t DEVICE_ENDPOINT_STATE_UNPLUGGED = 0x8;

enum DeviceEndpointFlow {
    DEVICE_ENDPOINT_FLOW_RENDER = 0,
    DEVICE_ENDPOINT_FLOW_CAPTURE = 1,
};

enum DeviceEndpointRole {
    DEVICE_ENDPOINT_ROLE_CONSOLE = 0,
    DEVICE_ENDPOINT_ROLE_MULTIMEDIA = 1,
    DEVICE_ENDPOINT_ROLE_COMMUNICATIONS = 2,
};

// One endpoint notification. flow and role are plain integers because a
// backend may hand on values this layer has no name for.
struct DeviceEndpointEvent {
    DeviceEndpointEventKind kind = DEVICE_ENDPOINT_EVENT_ADDED;
    int32_t flow = DEVICE_ENDPOINT_FLOW_RENDER;   // every kind
    int32_t role = DEVICE_ENDPOINT_ROLE_CONSOLE;  // DEVICE_ENDPOINT_EVENT_DEFAULT_CHANGED
    uint32_t state = 0;                    // DEVICE_ENDPOINT_EVENT_STATE_CHANGED: the new state
    std::string name; // the device's friendly name; empty when it is not known
};

class DeviceEndpointListener {
  public:
    virtual ~DeviceEndpointListener() = default;
    // Called on the endpoint watch's thread, one call at a time.
    virtual void endpointEvent(const DeviceEndpointEvent &event) = 0;
};

class DeviceInterfaceWatch {
  public:
    // Closes the source. No wait may be running.
    virtual ~DeviceInterfaceWatch() = default;
    // Blocks until a change arrives (filled into *change) or wake() is
    // called. One thread waits at a time.
    virtual DeviceWatchWait wait(DeviceInterfaceChange *change) = 0;
    // Makes the running wait, or the next one, return DEVICE_WATCH_WOKEN.
    // Any thread.
    virtual void wake() = 0;
};

class DeviceEndpointWatch {
  public:
    // Stops the watch: when the destructor returns the listener is not
    // running and never called again. Never from the listener itself.
    virtual ~DeviceEndpointWatch() = default;
};

class DeviceEventSystem {
  public:
    virtual ~DeviceEventSystem() = default;
    // A watch of the device nodes of that class; null when none can be set
    // up. Any thread.
    virtual std::unique_ptr<DeviceInterfaceWatch> openInterfaceWatch(DeviceClass device_class) = 0;
    // Starts telling listener (not owned; it outlives the watch) of endpoint
    // changes; null when the sound server cannot be watched. Any thread.
    virtual std::unique_ptr<DeviceEndpointWatch> openEndpointWatch(DeviceEndpointListener *listener) = 0;
};
