/*
 * Table-driven size and rate rules that keep no state. video_bitrate_for_resolution maps a pixel
 * area to a stepped rate. video_resolution_for_bitrate uses that rate to decide whether to shrink,
 * then takes the target area from kReferences. The throttle caps index kThrottle by level, and
 * video_resolution_penalty sums a pixel term and two shortfall terms.
 */
#include "media/video/rate_rules/resolution_bitrate.h"

#include <algorithm>
#include <cmath>

namespace {

struct reference_size {
    uint32_t bitrate; // the rate of the row: sizes up to it use this area
    int width, height;
};
// Rows ascend by bitrate; the first row whose bitrate is at least the given rate supplies the
// target area, and rates above 10000000 keep the last row.
const reference_size kReferences[] = {{250000, 352, 288},   {400000, 640, 360},    {550000, 864, 488},
                                      {750000, 1024, 576},  {1400000, 1280, 720},  {2200000, 1920, 1088},
                                      {10000000, 3840, 2160}};

struct throttle_level {
    uint32_t mbps, bitrate;
};
// The index is the throttle level; level 0's zeros mean no cap.
const throttle_level kThrottle[7] = {{0, 0},         {270000, 4000000}, {135000, 2000000}, {69120, 1500000},
                                     {47700, 1200000}, {27000, 1000000}, {17280, 750000}};

int clamp_level(int level) { return level < 0 ? -1 : std::min(level, 6); }

} // namespace

uint32_t video_bitrate_for_resolution(int width, int height)
{
    const int64_t p = static_cast<int64_t>(width) * height;
    // Areas below 101377 pixels need nothing; 1280x720 = 921600 is not above 921600 and gets
    // 750000, while 1920x1080 = 2073600 gets 1400000.
    if (p < 101377)
        return 0;
    uint32_t rate = p <= 230400 ? 250000 : 400000;
    if (p > 421632)
        rate = 550000;
    if (p > 589824)
        rate = 750000;
    if (p > 921600)
        rate = 1400000;
    if (p > 2088960)
        rate = 2200000;
    if (p > 8294400)
        rate = 10000000;
    return rate;
}

void video_resolution_for_bitrate(int *width, int *height, uint32_t bitrate)
{
    if (bitrate >= video_bitrate_for_resolution(*width, *height))
        return;
    const reference_size *ref = &kReferences[6];
    for (const reference_size &r : kReferences)
        if (bitrate <= r.bitrate) {
            ref = &r;
            break;
        }
    const double area = static_cast<double>(*width) * *height;
    if (area <= 0)
        return;
    // The square root of the area ratio scales both sides, keeping the aspect and never enlarging;
    // 1920x1080 at 500000 takes the 864x488 row, factor about 0.451, giving 865x486, and odd
    // results are possible.
    const double factor = std::sqrt(std::min(1.0, static_cast<double>(ref->width) * ref->height / area));
    *width = static_cast<int>(*width * factor);
    *height = static_cast<int>(*height * factor);
}

float video_estimate_bitrate(int width, int height, float fps)
{
    // 1280x720 at 30 fps gives 5760.
    return static_cast<float>(width) * static_cast<float>(height) * 0.00625f * fps / 30.0f;
}

uint32_t video_bitrate_for_pixel_rate(float pixels_per_second)
{
    if (pixels_per_second < 122880)
        return 50000;
    if (pixels_per_second < 760320)
        return 100000;
    if (pixels_per_second < 3041280)
        return 250000;
    if (pixels_per_second < 6912000)
        return 400000;
    if (pixels_per_second < 12648960)
        return 600000;
    if (pixels_per_second < 17694720)
        return 800000;
    if (pixels_per_second < 27648000)
        return 1400000;
    return 2000000;
}

uint32_t video_throttle_mbps_cap(int level)
{
    const int l = clamp_level(level);
    return l < 0 ? 0 : kThrottle[l].mbps;
}

uint32_t video_throttle_bitrate_cap(int level)
{
    const int l = clamp_level(level);
    return l < 0 ? 0 : kThrottle[l].bitrate;
}

float video_resolution_penalty(int width, int height, uint32_t bitrate, float frame_rate, float reference_frame_rate,
                               uint32_t target_bitrate, float target_frame_rate)
{
    // The target frame rate is scaled by reference_frame_rate/30, so a target of 30 at reference
    // 15 becomes 15.
    if (reference_frame_rate != 0 && reference_frame_rate != 30)
        target_frame_rate = target_frame_rate * reference_frame_rate / 30;
    // Each pixel short of 3840x2160 adds one, so 1280x720 adds 7372800; each shortfall below its
    // target adds up to 5000000 in proportion, so a bit rate at half its target adds 2500000.
    float score = static_cast<float>(std::max<int64_t>(0, 8294400 - static_cast<int64_t>(width) * height));
    if (bitrate < target_bitrate && target_bitrate != 0)
        score += static_cast<float>(target_bitrate - bitrate) * 5000000.0f / static_cast<float>(target_bitrate);
    if (frame_rate < target_frame_rate && target_frame_rate != 0)
        score += (target_frame_rate - frame_rate) * 5000000.0f / target_frame_rate;
    return score;
}
