/*
 * Prints 16-bit and 8-bit blocks through wq_printf. It also parses a text report of object counts
 * into a media_object_stats record, walking the text line by line and matching each line against a
 * fixed table of key formats.
 */
#include "media/media_common/assert/media_debug_dump.h"

#include <cstdio>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"

void dump_block_s16(const char *title, const int16_t *values, int stride, int columns, int rows)
{
    wq_printf("dump_block_s16 %s [%p]\n", title, static_cast<const void *>(values));
    for (int y = 0; y < rows; y++) {
        for (int x = 0; x < columns; x++)
            wq_printf("%4d ", static_cast<int>(values[y * stride + x]));
        wq_printf("\n");
    }
    wq_printf("\n");
}

void dump_block_u8_t(const char *title, const uint8_t *bytes, int stride, int width, int height)
{
    wq_printf("dump_block_u8_t %s [%p]\n", title, static_cast<const void *>(bytes));
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++)
            wq_printf("%2.2x ", static_cast<unsigned>(bytes[y * stride + x]));
        wq_printf("\n");
    }
    wq_printf("\n");
}

void media_stats_parse(const char *text, media_object_stats *stats)
{
    constexpr size_t kLongestText = 4096;
    // strnlen stops after 4097 characters, so an over-long text is rejected without scanning all
    // of it; an empty text just zeroes stats.
    if (text == nullptr || stats == nullptr || strnlen(text, kLongestText + 1) > kLongestText)
        return;
    memset(stats, 0, sizeof *stats);
    struct Field {
        const char *format;
        int32_t *value;
    };
    const Field fields[] = {
        {"NumObjects %d", &stats->num_objects},
        {"RtpPacketsInUse %d", &stats->rtp_packets_in_use},
        {"MaxRtpPacketsInUse %d", &stats->max_rtp_packets_in_use},
        {"AudioFramesInUse %d", &stats->audio_frames_in_use},
        {"MaxAudioFramesInUse %d", &stats->max_audio_frames_in_use},
        {"VideoSurfacesInUse %d", &stats->video_surfaces_in_use},
        {"MaxVideoSurfacesInUse %d", &stats->max_video_surfaces_in_use},
        {"GPUVideoSurfacesInUse %d", &stats->gpu_video_surfaces_in_use},
        {"GPUMaxVideoSurfacesInUse %d", &stats->gpu_max_video_surfaces_in_use},
    };
    const char *line = text;
    while (*line != '\0') {
        for (const Field &field : fields) {
            int value = 0;
            // A line must begin with its key exactly, because literal characters in a sscanf
            // format match only themselves. Unmatched lines are skipped, and a repeated key keeps
            // its last value. Example: "NumObjects 12\nVideoSurfacesInUse 3" sets those two counts
            // and leaves the other seven at 0.
            if (sscanf(line, field.format, &value) == 1) {
                *field.value = value;
                break;
            }
        }
        const char *end = strchr(line, '\n');
        // A last line without a newline has already been parsed, so the loop ends here.
        if (end == nullptr)
            break;
        line = end + 1;
    }
}
