#pragma once

// The three small facilities the receive-side estimator needs from its host:
// the field-trial lookup, a critical section and log lines.

#include <mutex>
#include <string>

#include "common/logging_hub/logging_interface.h"

namespace webrtc {

// The value installed for a field-trial name, or "" when none is. The program
// installs none; tests may install one with fieldTrialSetForTesting.
std::string fieldTrialFindFullName(const char *name);

// Installs (or with a null value removes) the single field trial that
// fieldTrialFindFullName reports. Not thread-safe: set before building
// estimators.
void fieldTrialSetForTesting(const char *name, const char *value);

// True when the adaptive-threshold trial is on: its value has at least 10
// characters and begins with "Enabled". Rate controller and detector share it.
bool adaptiveThresholdExperimentEnabled();

// The estimator's lock; not recursive.
class CriticalSection {
public:
    void enter() { m_mutex.lock(); }
    void leave() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

class CriticalSectionScope {
public:
    explicit CriticalSectionScope(CriticalSection *section) : m_section(section) { m_section->enter(); }
    ~CriticalSectionScope() { m_section->leave(); }
    CriticalSectionScope(const CriticalSectionScope &) = delete;
    CriticalSectionScope &operator=(const CriticalSectionScope &) = delete;

private:
    CriticalSection *m_section;
};

// Log levels of bweLog, the logging hub's numbering.
constexpr int32_t kBweLogError = 1;
constexpr int32_t kBweLogWarning = 2;
constexpr int32_t kBweLogInfo = 3;

// Directs the estimator's log lines to a logger (normally the hub's
// "ClientCoreMediaLogger"); null, the default, drops them. Set at start-up.
void bweSetLogger(LoggingInterface *logger);

// One line, formatted as the C library formats it, through the logger set
// above.
void bweLog(int32_t level, const char *format, ...);

} // namespace webrtc
