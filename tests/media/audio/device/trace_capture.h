/*
 * Registers a static callback as the trace observer for as long as the object lives, and stores
 * each delivered line (level, severity, text) under a mutex. Tests query the stored lines from
 * their own thread while other threads keep tracing. The destructor registers a null observer
 * whatever was set after this one.
 */
#pragma once

// Collects the sound-device trace and log lines while alive, for tests that
// check which lines a step wrote.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/device/audio_device_trace.h"

class TraceCapture {
  public:
    struct Line {
        int32_t level;
        int32_t severity;
        std::string text;
    };
    // Passes this as the user pointer so the static observe can reach the instance's lock and
    // lines.
    TraceCapture() { webrtc::TraceSetObserver(&TraceCapture::observe, this); }
    ~TraceCapture() { webrtc::TraceSetObserver(nullptr, nullptr); }

    std::vector<Line> lines()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Returns a copy, so the caller can iterate while new lines keep arriving.
        return m_lines;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
    }
    // How many lines read exactly text.
    int count(const std::string &text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                              [&](const Line &line) { return line.text == text; }));
    }
    // The level of the first line reading text (-1 when absent).
    int32_t level_of(const std::string &text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Line &line : m_lines)
            if (line.text == text)
                return line.level;
        return -1;
    }
    // Matches a substring, unlike count and level_of, which need the whole text to be equal.
    bool contains(const std::string &part)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Line &line : m_lines)
            if (line.text.find(part) != std::string::npos)
                return true;
        return false;
    }

  private:
    // Runs on whichever thread traces; the lock serialises it against the queries.
    static void observe(const webrtc::TraceLine &line, void *user)
    {
        auto *self = static_cast<TraceCapture *>(user);
        std::lock_guard<std::mutex> guard(self->m_lock);
        self->m_lines.push_back({line.level, line.severity, line.text});
    }
    std::mutex m_lock;
    std::vector<Line> m_lines;
};
