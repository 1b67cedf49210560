#pragma once

// A call clock that tests move by hand. Header only.

#include <cstdint>

#include "client_core/models/call/clock.h"

namespace CallFake {

class FakeClock : public ClientCore::Models::CallClockInterface {
public:
    uint64_t nowMs() const override { return ms; }
    int64_t calendarSeconds() const override { return seconds; }
    void advanceMs(uint64_t delta)
    {
        ms += delta;
        seconds += static_cast<int64_t>(delta / 1000);
    }
    uint64_t ms = 50000;
    int64_t seconds = 1700000000;
};

} // namespace CallFake
