#pragma once

#include <cstddef>
#include <cstdint>

// Events the endpoint layer signals and the audio device threads wait on,
// one or several at a time. An auto-reset event wakes one wait and clears
// itself; a manual-reset event stays signalled until reset, so one signal
// can stop several threads. Threads: any.
class EndpointEvent {
  public:
    explicit EndpointEvent(bool manual_reset);
    ~EndpointEvent();
    EndpointEvent(const EndpointEvent &) = delete;
    EndpointEvent &operator=(const EndpointEvent &) = delete;

    void signal();
    void reset();
    // True while signalled (does not consume an auto-reset signal).
    bool is_signalled() const;

    // Outcome of a wait: the index of the first signalled event of the
    // list (taken, for auto-reset ones), or ENDPOINT_WAIT_TIMEOUT.
    static constexpr int ENDPOINT_WAIT_TIMEOUT = -1;
    static constexpr uint32_t ENDPOINT_WAIT_FOREVER = 0xFFFFFFFFu;
    // Waits up to timeout_ms on the monotonic clock for any of count events;
    // the earliest listed signalled event wins.
    static int wait_any(EndpointEvent *const *events, size_t count, uint32_t timeout_ms);
    // wait_any over this event alone: true when it was signalled in time.
    bool wait(uint32_t timeout_ms);

  private:
    bool m_manualReset;
    bool m_signalled = false;
};
