#pragma once
// A media environment on a manual clock for tests of video nodes: time moves
// only when the test advances it, so nothing sleeps and nothing depends on
// the machine's speed. Plus small surface helpers.
#include <cstdint>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

class VirtualMedia {
public:
    VirtualMedia()
    {
        m_env = *media_environment_get_global();
        m_clock = media_clock_create(m_env.default_block_allocator, -1);
        m_env.default_clock = m_clock;
        // Start away from zero so "older than" checks have room.
        media_clock_advance(m_clock, 10'000'000);
    }
    ~VirtualMedia() { media_clock_destroy(m_clock); }
    VirtualMedia(const VirtualMedia &) = delete;
    VirtualMedia &operator=(const VirtualMedia &) = delete;

    media_environment *env() { return &m_env; }
    media_clock *clock() { return m_clock; }
    uint64_t now90() { return media_clock_get_90khz(m_clock); }
    // Moves the clock by ticks of 90 kHz.
    void advance90(uint64_t ticks) { media_clock_advance(m_clock, ticks * 1000 / 90); }

    // A YUV420 surface filled with one colour word, stamped now.
    videosurface *surface(int w, int h, uint64_t sample_time, uint32_t ssrc = 1, uint32_t colour = 0xff808080u)
    {
        videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
        if (s == nullptr)
            return nullptr;
        videosurface_fill(s, colour);
        s->metadata.rtp_timestamp = sample_time;
        s->metadata.ssrc = ssrc;
        s->metadata.creation_time = now90();
        s->metadata.source_width = static_cast<uint16_t>(w);
        s->metadata.source_height = static_cast<uint16_t>(h);
        s->metadata.source_sar_num = 1;
        s->metadata.source_sar_den = 1;
        return s;
    }

private:
    media_environment m_env{};
    media_clock *m_clock = nullptr;
};
