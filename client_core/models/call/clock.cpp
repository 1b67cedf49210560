/*
 * Supplies the process's one clock: monotonic milliseconds come from wq_time_get_ms, and calendar
 * seconds come from std::time.
 */
#include "client_core/models/call/clock.h"

#include <ctime>

#include "common/wq_environment/time.h"

namespace ClientCore {
namespace Models {

namespace {

class SystemClock : public CallClockInterface {
public:
    uint64_t nowMs() const override { return wq_time_get_ms(); }
    int64_t calendarSeconds() const override { return static_cast<int64_t>(std::time(nullptr)); }
};

} // namespace

const CallClockInterface *systemCallClock()
{
    // A function-local static is built once, on the first call, and lives until the process exits,
    // so every caller gets the same instance.
    static const SystemClock clock;
    return &clock;
}

} // namespace Models
} // namespace ClientCore
