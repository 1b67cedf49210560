#pragma once
// Status texts of the media components printed into diagnostics dumps: 14
// slots, each a text of at most 3839 characters and an optional microlog.
// Threads: any; one lock for all slots.
#include <cstddef>

struct microlog;

enum media_debug_module {
    MEDIA_DEBUG_MODULE_AUDIO_IO = 0,
    MEDIA_DEBUG_MODULE_SPEAKER = 1,
    MEDIA_DEBUG_MODULE_MICROPHONE = 2,
    MEDIA_DEBUG_MODULE_ECHO_CANCELLATION = 3,
    MEDIA_DEBUG_MODULE_NOISE_SUPPRESSION = 4,
    MEDIA_DEBUG_MODULE_CAMERA_RESELECT = 5,
    MEDIA_DEBUG_MODULE_CAMERA_MICROLOG = 6,
    MEDIA_DEBUG_MODULE_CAMERA = 7,
    MEDIA_DEBUG_MODULE_VIDEO_IO = 8,
    MEDIA_DEBUG_MODULE_DISPLAY = 9,
    MEDIA_DEBUG_MODULE_BITMAPIFIER = 10,
    MEDIA_DEBUG_MODULE_AUDIO_DECODER = 11,
    MEDIA_DEBUG_MODULE_HOTSWAP = 12,
    MEDIA_DEBUG_MODULE_WEBRTC = 13,
    MEDIA_DEBUG_MODULE_NUM = 14,
};

// Copies at most 3839 characters into the slot; an index outside 0..13 is
// ignored.
void media_debug_module_set_text(int index, const char *text);
// Attaches a microlog (null detaches); it must stay alive while attached.
void media_debug_module_set_microlog(int index, microlog *log);
// For each slot with a text or microlog: "%s--------------- <name>
// ---------------\n" (the first field "\n" unless it is the first output),
// the text verbatim, then the microlog. Returns the length written.
size_t media_debug_modules_print(char *buffer, size_t size);
// "audio io", "speaker", ..., "num" for 14, "unknown" otherwise.
const char *media_debug_module_name(int index);
