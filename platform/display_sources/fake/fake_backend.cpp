/*
 * Keeps an in-memory desktop behind one mutex: the list calls copy from it and the test setters
 * change it. The window setters update the state under the lock, then call notify, which reads the
 * listener under the lock and calls it only after the lock is released. A listener that lists
 * again from inside the call therefore does not deadlock on the non-recursive mutex. setBroken
 * affects only the two list calls; starting and stopping the watch keeps working while broken.
 */
#include "platform/display_sources/fake/fake_backend.h"

#include <cstring>

bool FakeDisplaySources::listMonitors(std::vector<DisplayMonitor> *out)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Emptied before the broken check, so a failed list still leaves out empty as the interface
    // requires.
    out->clear();
    if (m_broken)
        return false;
    *out = m_monitors;
    return true;
}

bool FakeDisplaySources::listWindows(std::vector<DisplayWindow> *out)
{
    std::lock_guard<std::mutex> hold(m_lock);
    out->clear();
    if (m_broken)
        return false;
    *out = m_windows;
    return true;
}

bool FakeDisplaySources::startWindowWatch(DisplayChangeListener *listener)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Always succeeds; a second start simply replaces the listener, and stop just forgets it.
    m_listener = listener;
    return true;
}

void FakeDisplaySources::stopWindowWatch()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_listener = nullptr;
}

bool FakeDisplaySources::isWatching()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_listener != nullptr;
}

void FakeDisplaySources::setMonitors(const std::vector<DisplayMonitor> &monitors)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_monitors = monitors;
}

void FakeDisplaySources::addWindow(uint64_t id, const char *title, uint32_t processId)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        DisplayWindow window = {};
        window.id = id;
        window.processId = processId;
        // strlen needs a terminated title; the copy cuts it at 255 bytes on a character boundary
        // as a real backend would.
        display_title_copy(window.title, title, strlen(title));
        // Replacing in place keeps the window's stacking position; a new id is appended, which is
        // the top since lists run bottom to top.
        bool replaced = false;
        for (DisplayWindow &known : m_windows) {
            if (known.id == id) {
                known = window;
                replaced = true;
            }
        }
        if (!replaced)
            m_windows.push_back(window);
    }
    notify();
}

void FakeDisplaySources::removeWindow(uint64_t id)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (auto it = m_windows.begin(); it != m_windows.end(); ++it) {
            if (it->id == id) {
                m_windows.erase(it);
                break;
            }
        }
    }
    // Notifies even when no window had that id, so the listener may see an unchanged list.
    notify();
}

void FakeDisplaySources::setTitle(uint64_t id, const char *title)
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        for (DisplayWindow &known : m_windows) {
            if (known.id == id)
                display_title_copy(known.title, title, strlen(title));
        }
    }
    notify();
}

void FakeDisplaySources::setBroken(bool broken)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_broken = broken;
}

void FakeDisplaySources::notify()
{
    DisplayChangeListener *listener;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // Only the pointer is copied under the lock; the call itself happens unlocked.
        listener = m_listener;
    }
    // Called without the lock: the listener lists the windows again.
    if (listener)
        listener->windowsMayHaveChanged();
}
