#include "platform/audio_processing/legacy_processing.h"

#include <cstring>

extern "C" int WebRtcAec_GetMetrics(void *aec, void *metrics);

int audio_aec_get_metrics(void *aec, audio_aec_metrics *metrics)
{
    // Four levels and room for the trailing fields newer versions add.
    struct {
        audio_aec_metrics levels;
        float spare[16];
    } room;
    std::memset(&room, 0, sizeof(room));
    const int result = WebRtcAec_GetMetrics(aec, &room);
    std::memcpy(metrics, &room.levels, sizeof(*metrics));
    return result;
}
