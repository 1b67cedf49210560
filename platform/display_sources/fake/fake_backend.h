#pragma once

// A desktop whose monitors and windows a test sets. Window changes made
// while watching call the listener at once, on the test's thread, the way
// the real watch thread would call it later.

#include <mutex>
#include <vector>

#include "platform/display_sources/backend.h"

class FakeDisplaySources : public DisplaySourceBackend {
public:
    bool listMonitors(std::vector<DisplayMonitor> *out) override;
    bool listWindows(std::vector<DisplayWindow> *out) override;
    bool startWindowWatch(DisplayChangeListener *listener) override;
    void stopWindowWatch() override;

    void setMonitors(const std::vector<DisplayMonitor> &monitors);
    // Adds (or replaces by id) a window; title is cut as a real one is.
    void addWindow(uint64_t id, const char *title, uint32_t processId = 0);
    void removeWindow(uint64_t id);
    void setTitle(uint64_t id, const char *title);
    // Lists fail from now on (an unreachable desktop).
    void setBroken(bool broken);
    bool isWatching();

private:
    void notify();

    std::mutex m_lock;
    std::vector<DisplayMonitor> m_monitors;
    std::vector<DisplayWindow> m_windows;
    DisplayChangeListener *m_listener = nullptr;
    bool m_broken = false;
};
