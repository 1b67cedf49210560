/*
 * Turns a frame's energy into two header bytes: an RFC 6464 level, and an activity score measured
 * against a running noise floor.
 */
#include "media/audio/encoder/audio_level.h"

#include "media/audio/frame/audioframe.h"

uint8_t audio_level_rfc6464_byte(float energy, uint32_t flags)
{
    if ((flags & AUDIOFRAME_METADATA_LEVEL_FROM_SENDER) && (flags & AUDIOFRAME_METADATA_SILENT))
        return 127;
    // An energy of -30.5 truncates to 30 and doubles to 60.
    return uint8_t(int32_t(-energy) * 2);
}

uint8_t audio_activity_byte(float e, float *noise_floor)
{
    float f = *noise_floor;
    // The floor drops at once to a lower energy but rises by only 1% of the difference per call.
    f = e < f ? e : 0.99f * f + 0.01f * e;
    *noise_floor = f;
    float d = e - f;
    if (d < 1.0f)
        return 0;
    // A margin of 10 over the floor gives (9 / 19) * 89 + 1, which truncates to 43.
    if (d < 20.0f)
        return uint8_t((d - 1.0f) / 19.0f * 89.0f + 1.0f);
    if (d < 40.0f)
        return uint8_t((d - 20.0f) * 0.05f * 9.0f + 90.0f);
    return 99;
}
