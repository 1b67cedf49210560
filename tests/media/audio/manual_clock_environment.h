#pragma once

// A media environment like the global one whose default clock is a manual
// clock, for tests that move time themselves. Modules created with it (the
// audio FIFO, resync FIFO, WAV reader) read and arm that clock.

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"

class ManualClockEnvironment {
public:
    ManualClockEnvironment()
    {
        m_environment = *media_environment_get_global();
        m_clock = media_clock_create(m_environment.default_block_allocator, -1);
        m_environment.default_clock = m_clock;
    }
    ~ManualClockEnvironment() { media_clock_destroy(m_clock); }
    ManualClockEnvironment(const ManualClockEnvironment &) = delete;
    ManualClockEnvironment &operator=(const ManualClockEnvironment &) = delete;

    media_environment *environment() { return &m_environment; }
    media_clock *clock() { return m_clock; }
    void advance_us(uint64_t us) { media_clock_advance(m_clock, us); }

private:
    media_environment m_environment;
    media_clock *m_clock;
};
