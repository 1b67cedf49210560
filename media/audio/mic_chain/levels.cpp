/*
 * Each call updates four statistics under levels_lock: the raw level, a slow average, a peak that
 * jumps up and then decays, and a floor that jumps down and then creeps up.
 */
#include "media/audio/mic_chain/levels.h"

#include "media/audio/device_thread/audio_io_record.h"

void webrtc_io_wrapper_update_levels(webrtc_io_wrapper *w, float energy)
{
    std::lock_guard<std::mutex> guard(w->levels_lock);
    w->current_level = energy;
    w->smoothed_level = 0.02f * energy + 0.98f * w->smoothed_level;
    if (energy > w->peak_level)
        w->peak_level = energy;
    else
        w->peak_level = 0.9995f * w->peak_level + 0.0005f * energy;
    // A reading of -44, the bottom of the scale, never moves the floor.
    if (energy != -44.0f) {
        if (energy < w->floor_level)
            w->floor_level = energy;
        else
            w->floor_level = 0.995f * w->floor_level + 0.005f * energy;
    }
}
