#pragma once

// Device hot-swap monitor: tells the owner of an audio or video device set
// that devices came or went, so that it can enumerate them again. A video
// monitor watches the video capture device nodes; an audio monitor watches
// the sound card nodes and also the sound server's endpoints (sinks and
// sources added, removed, unplugged, or a new default). Each notification
// calls the owner's callback with the owner's value and is written to the
// "hotswap" microlog, which the "hotswap" debug module slot shows.
//
// Threads: the device-node watch runs on a thread of the monitor, endpoint
// notifications on the endpoint watch's thread; the callback must be safe
// on both and must not destroy its monitor. Create and destroy from any
// other thread.

class DeviceEventSystem;
struct hotswap_notify;
struct microlog;

typedef void (*hotswap_callback)(void *owner);

// Starts a monitor on the desktop's device events (libudev, PulseAudio).
// NULL when its watch thread or its device-node watch cannot start; a
// sound server that cannot be watched is only logged.
hotswap_notify *hotswap_notify_create(void *owner, hotswap_callback callback, int video);
// The same on another event system (not owned; it outlives the monitor).
hotswap_notify *hotswap_notify_create_on(DeviceEventSystem *events, void *owner, hotswap_callback callback,
                                         int video);
// Stops the monitor's watches and frees it. When it returns the callback is
// not running and never called again. NULL does nothing.
void hotswap_notify_destroy(hotswap_notify *monitor);

// The process's "hotswap" microlog, made on first use.
microlog *hotswap_microlog();
