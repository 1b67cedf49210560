#pragma once
// Statistics of the video display path, per video window: source frames,
// texture uploads, rendering and presentation with their rates and average
// durations, texture counts and memory, error bits and the rendering
// throttle derived from how long a frame takes. The summary is published as
// the status text of the "display" debug module.
//
// Threads: any. Each display slot has its own lock; events normally come from
// the display thread, printing from whoever registers, renames or asks.
#include <cstdint>

constexpr int MAX_DISPLAYS = 8;

enum wq_display_debug_code : int {
    WQ_DISPLAY_DEBUG_MAIN_SOURCE = 1,
    WQ_DISPLAY_DEBUG_MAIN_UPLOAD = 2,
    WQ_DISPLAY_DEBUG_RENDER = 3,
    WQ_DISPLAY_DEBUG_PRESENT = 4,
    WQ_DISPLAY_DEBUG_TEXTURE_ALLOCATED = 5, // width_or_bytes: the texture's bytes
    WQ_DISPLAY_DEBUG_TEXTURE_FREED = 6,
    WQ_DISPLAY_DEBUG_RUNNING = 7,
    WQ_DISPLAY_DEBUG_STOPPED = 8,
    WQ_DISPLAY_DEBUG_SELF_SOURCE = 9,
    WQ_DISPLAY_DEBUG_SELF_UPLOAD = 16,
};

// Takes the first free slot (statistics zeroed, throttle 100) and prints;
// returns its index, or -1 when all MAX_DISPLAYS are in use.
int wq_display_debug_register(const char *name);
// Frees the slot *display_id (it must hold no textures: fatal otherwise),
// sets *display_id to -1 and prints. -1 is ignored.
void wq_display_debug_unregister(int *display_id);
// Records one event (a code above; any other code only brings the rates up
// to date, which happens every 2.5 s). -1 is ignored; another index outside
// the slots or a free slot is fatal.
void wq_display_debug_event(int display_id, int code, uint32_t width_or_bytes, uint32_t height,
                            uint64_t duration_us);
// ORs bits into the errors reported with the next print.
void wq_display_debug_set_error(int display_id, uint32_t bits);
// Colour-conversion text and name of a used slot (others are ignored);
// renaming prints.
void wq_display_debug_set_csc(int display_id, const char *text);
void wq_display_debug_set_name(int display_id, const char *text);
// Rendering throttle in percent, 10..100, moving slowly towards what the
// measured frame durations allow; 100 for -1.
int wq_display_debug_get_throttle(int display_id);
// Rebuilds the summary text of the "display" debug module.
void wq_display_debug_print();
// The last summary text (for diagnostics and tests); copied into buffer.
void wq_display_debug_last_text(char *buffer, int size);
