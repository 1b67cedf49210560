/*
 * Shared parts of the wave backends: a periodic timer on the steady clock, a millisecond reading
 * of the platform counter, a fixed text for each WaveResult, and the flag steps a header goes
 * through. The timer keeps all its state under one mutex. start_periodic sets the next due time,
 * set raises a one-shot flag and wakes waiters, and wait sleeps on a condition variable until the
 * earlier of its own deadline and that due time. Headers move from prepared to queued to done
 * through the helpers, and unprepare is refused while the queued flag is up.
 */
#include "platform/wave_out_in/wave_common.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/threads/platform_clock.h"

namespace {

// Implements WaveTimer with a steady_clock due time instead of an OS timer. A pending set and a
// due tick each make wait return kSignaled, and the wait that sees either one uses it up.
class MonotonicWaveTimer : public WaveTimer {
  public:
    bool start_periodic(uint32_t period_ms) override
    {
        // A zero period would stop the catch-up loop in wait from ever moving m_due forward, so it
        // is refused and no state is touched.
        if (period_ms == 0)
            return false;
        std::lock_guard<std::mutex> guard(m_lock);
        m_period = std::chrono::milliseconds(period_ms);
        // The first tick comes one period after the call, not at once.
        m_due = std::chrono::steady_clock::now() + m_period;
        m_running = true;
        return true;
    }
    bool stop() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Only disarms the ticks. A set that is already pending stays, so the next wait still
        // returns kSignaled for it.
        m_running = false;
        return true;
    }
    bool set() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_set = true;
        }
        // Notifying after the lock is released lets a woken waiter take the mutex straight away.
        m_changed.notify_all();
        return true;
    }
    WaitResult wait(uint32_t timeout_ms) override
    {
        std::unique_lock<std::mutex> guard(m_lock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            if (m_set) {
                // Clearing the flag makes set auto-reset: notify_all wakes every waiter, but only
                // the first one to take the lock returns for it.
                m_set = false;
                return kSignaled;
            }
            const auto now = std::chrono::steady_clock::now();
            if (m_running && now >= m_due) {
                // Skips every missed period in one go. With a 10 ms period and m_due 35 ms behind
                // now, m_due moves forward four periods to 5 ms ahead, and only one kSignaled is
                // returned.
                while (m_due <= now)
                    m_due += m_period;
                return kSignaled;
            }
            if (now >= deadline)
                return kTimeout;
            auto until = deadline;
            if (m_running && m_due < until)
                until = m_due;
            // Wakes for set, for the next tick or for the deadline. A spurious wakeup just goes
            // round the loop, which checks all three again.
            m_changed.wait_until(guard, until);
        }
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::chrono::steady_clock::duration m_period{};
    std::chrono::steady_clock::time_point m_due{};
    bool m_running = false;
    bool m_set = false;
};

} // namespace

std::unique_ptr<WaveTimer> wave_timer_create_monotonic() { return std::make_unique<MonotonicWaveTimer>(); }

uint32_t wave_monotonic_ms()
{
    // Counter ticks are divided by ticks per millisecond. The cast keeps only the low 32 bits, so
    // the value wraps about every 49.7 days.
    return static_cast<uint32_t>(platform_clock_counter() / (platform_clock_frequency() / 1000));
}

std::string wave_result_text(WaveResult result)
{
    switch (result) {
    case WAVE_OK:
        return "The command completed successfully.";
    case WAVE_ERROR:
        return "Undefined external error.";
    case WAVE_BAD_DEVICE_ID:
        return "A device ID has been used that is out of range for your system.";
    case WAVE_ALLOCATED:
        return "The specified device is already in use.";
    case WAVE_INVALID_HANDLE:
        return "The device handle is invalid.";
    case WAVE_NO_DRIVER:
        return "There is no driver installed on your system.";
    case WAVE_NO_MEMORY:
        return "There is not enough memory available for this task.";
    case WAVE_NOT_SUPPORTED:
        return "This function is not supported.";
    case WAVE_INVALID_PARAMETER:
        return "An invalid parameter was passed to a system function.";
    case WAVE_BAD_FORMAT:
        return "The specified format is not supported or cannot be translated.";
    case WAVE_STILL_PLAYING:
        return "Cannot perform this operation while media data is still playing.";
    case WAVE_UNPREPARED:
        return "The wave header was not prepared.";
    }
    // Reached for values outside the enumeration, such as a result cast from another integer.
    return "Unknown error.";
}

WaveResult wave_header_prepare(WaveHeader *header)
{
    if (!header || !header->data)
        return WAVE_INVALID_PARAMETER;
    // Preparing again clears DONE, so a header that was handed back starts fresh without being
    // unprepared first.
    header->flags = (header->flags & ~WAVE_HEADER_DONE) | WAVE_HEADER_PREPARED;
    return WAVE_OK;
}

WaveResult wave_header_unprepare(WaveHeader *header)
{
    if (!header)
        return WAVE_INVALID_PARAMETER;
    if (header->flags & WAVE_HEADER_INQUEUE)
        return WAVE_STILL_PLAYING;
    header->flags &= ~WAVE_HEADER_PREPARED;
    return WAVE_OK;
}

WaveResult wave_header_check_queueable(const WaveHeader *header)
{
    if (!header)
        return WAVE_INVALID_PARAMETER;
    if (!(header->flags & WAVE_HEADER_PREPARED))
        return WAVE_UNPREPARED;
    return WAVE_OK;
}

void wave_header_mark_queued(WaveHeader *header)
{
    // Expects a non-null header that wave_header_check_queueable accepted. PREPARED is kept as it
    // is.
    header->flags = (header->flags & ~WAVE_HEADER_DONE) | WAVE_HEADER_INQUEUE;
}

void wave_header_mark_done(WaveHeader *header)
{
    // PREPARED stays set, so the header can be queued again, or unprepared now that INQUEUE no
    // longer blocks it.
    header->flags = (header->flags & ~WAVE_HEADER_INQUEUE) | WAVE_HEADER_DONE;
}
