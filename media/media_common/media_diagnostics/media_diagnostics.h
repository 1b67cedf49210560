#pragma once
// A process-wide register of current media problems ("microphone muted",
// "packet loss", ...) raised per object with a level, a value and a
// lifetime, printed as lines for the client's call-quality display.
// Times are media_time_get_ms. Threads: any thread may set; one lock.
#include <cstddef>
#include <cstdint>

enum media_diagnostics_event {
    MEDIA_DIAGNOSTICS_NONE = 0,
    MEDIA_DIAGNOSTICS_AUDIO_ECHO = 1,
    MEDIA_DIAGNOSTICS_AUDIO_LOSS = 2,
    MEDIA_DIAGNOSTICS_AUDIO_STOPPED = 3,
    MEDIA_DIAGNOSTICS_AUDIO_DEVICE_FAILED = 4,
    MEDIA_DIAGNOSTICS_NO_MICROPHONE = 10,
    MEDIA_DIAGNOSTICS_MICROPHONE_TOO_LOUD = 11,
    MEDIA_DIAGNOSTICS_MICROPHONE_MUTED = 12,
    MEDIA_DIAGNOSTICS_MICROPHONE_LOW_VOLUME = 13,
    MEDIA_DIAGNOSTICS_MICROPHONE_NOISY = 14,
    MEDIA_DIAGNOSTICS_MICROPHONE_VOLUME_CHANGED = 15,
    MEDIA_DIAGNOSTICS_MICROPHONE_INIT_FAILED = 16,
    MEDIA_DIAGNOSTICS_MICROPHONE_STOPPED = 17,
    MEDIA_DIAGNOSTICS_NO_SPEAKER = 20,
    MEDIA_DIAGNOSTICS_SPEAKER_MUTED = 21,
    MEDIA_DIAGNOSTICS_SPEAKER_LOW_VOLUME = 22,
    MEDIA_DIAGNOSTICS_SPEAKER_INIT_FAILED = 23,
    MEDIA_DIAGNOSTICS_SPEAKER_STOPPED = 24,
    MEDIA_DIAGNOSTICS_CAMERA_MUTED = 30,
    MEDIA_DIAGNOSTICS_CAMERA_LOW_FRAMERATE = 31,
    MEDIA_DIAGNOSTICS_NO_CAMERA = 32,
    MEDIA_DIAGNOSTICS_CAMERA_RUN_FAILED = 33,
    MEDIA_DIAGNOSTICS_CAMERA_STOP_FAILED = 34,
    MEDIA_DIAGNOSTICS_CAMERA_SET_FORMAT_FAILED = 35,
    MEDIA_DIAGNOSTICS_CAMERA_CREATE_FAILED = 36,
    MEDIA_DIAGNOSTICS_LOW_CPU = 40,
    MEDIA_DIAGNOSTICS_PACKET_LOSS = 50,
    MEDIA_DIAGNOSTICS_DECRYPTION_FAILURE = 52,
    MEDIA_DIAGNOSTICS_NETWORK_JITTER = 53,
    MEDIA_DIAGNOSTICS_PACKET_REORDERING = 54,
    MEDIA_DIAGNOSTICS_SHARED_WINDOW_OBSCURED = 60,
    MEDIA_DIAGNOSTICS_SCREEN_GRAB_FAILURE = 61,
    MEDIA_DIAGNOSTICS_VIDEO_LOSS = 70,
};

constexpr int MEDIA_DIAGNOSTICS_SLOTS = 8; // events kept per object

// Raises or refreshes event `code` of (object_handle, id) at level 1..3 for
// duration_ms, or with level 0 deactivates it (never creating one). A ninth
// distinct active event of one object replaces the one in the last slot.
void media_diagnostics_set(uint32_t object_handle, uint32_t id, int code, int level, uint32_t value,
                           uint32_t duration_ms);

// One line per current event: "<id << 32 | handle> <ms since start> <code>
// <level> <value> <name>\n" (name empty unless with_names). Expired events
// are printed once more, then dropped; objects untouched for 10 s are freed.
// Nothing at all before the first set call; "no messages\n" when nothing
// else was printed afterwards. Returns the length written (clipped).
size_t media_diagnostics_print(char *buffer, size_t size, bool with_names);

// The printed name of a code ("unknown" for others).
const char *media_diagnostics_event_name(int code);
