/*
 * Keeps one field-trial name and value in process-wide strings and the logger in an atomic
 * pointer. The trial lookup answers only an exact name match, and each log line is formatted into
 * a local buffer before it reaches the logger.
 */
#include "media/bandwidth_estimation/bwe_support.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "common/logging_hub/wq_log.h"

namespace webrtc {

namespace {

std::string g_trialName;
std::string g_trialValue;
std::atomic<LoggingInterface *> g_logger{nullptr};

} // namespace

std::string fieldTrialFindFullName(const char *name)
{
    if (name != nullptr && !g_trialName.empty() && g_trialName == name)
        return g_trialValue;
    return std::string();
}

void fieldTrialSetForTesting(const char *name, const char *value)
{
    if (name == nullptr || value == nullptr) {
        g_trialName.clear();
        g_trialValue.clear();
        return;
    }
    g_trialName = name;
    g_trialValue = value;
}

bool adaptiveThresholdExperimentEnabled()
{
    const std::string value = fieldTrialFindFullName("WebRTC-AdaptiveBweThreshold");
    // "Enabled" fills only 7 characters, so the length test needs at least three more: the bare
    // value "Enabled" reads as off.
    return value.size() >= 10 && value.compare(0, 7, "Enabled") == 0;
}

void bweSetLogger(LoggingInterface *logger)
{
    g_logger.store(logger);
}

void bweLog(int32_t level, const char *format, ...)
{
    LoggingInterface *logger = g_logger.load();
    if (logger == nullptr)
        return;
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    // Passing the finished line through "%s" keeps a percent sign inside it from being read as a
    // format again.
    wq_log(logger, level, "%s", line);
}

} // namespace webrtc
