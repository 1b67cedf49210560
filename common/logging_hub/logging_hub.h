#pragma once

#include <cstdint>

#include "common/data_structures/linked_list.h"
#include "common/logging_hub/logging_interface.h"
#include "common/wq_environment/wq_environment.h"

class MemoryAllocator;

// One log line as the sinks see it. Built on the logging thread's stack and
// valid only during the sink call.
struct LogRecord {
    uint64_t time;    // wq_time_get_ms() when the line was logged
    int32_t level;    // WqLogLevel, 0 to 4
    int32_t flag;     // 0, or 1 from wq_log_flagged; passed on unchanged
    const char *text; // the formatted line, terminated, at most 511 characters
};

// Receives every record of a hub. Runs on the logging thread with the hub
// mutex held: records arrive one at a time, and the sink must neither log
// through the same hub nor add sinks or loggers to it.
typedef void (*LogSinkFunction)(void *user, const LogRecord *record);

// Fans log lines out to sinks. Code logs through named loggers made on the
// hub; each line is formatted into 512 bytes, stamped with the millisecond
// clock and handed to every sink in the order the sinks were added. One
// native mutex guards both lists and every dispatch. The hub, its loggers
// and its sinks come from the allocator given at creation.
class LoggingHub {
public:
    class WqLogger;

    // Longest text of a record; longer lines are cut.
    static constexpr uint32_t kMaxTextLength = 511;
    // Longest logger name; longer names are cut.
    static constexpr uint32_t kMaxNameLength = 63;

private:
    friend LoggingHub *wq_logging_hub_create(MemoryAllocator *provider, const char *allocationName);
    friend LoggingHub::WqLogger *wq_logging_hub_create_logger(LoggingHub *hub, const char *name);
    friend bool wq_logging_hub_add_sink(LoggingHub *hub, void *user, LogSinkFunction callback);
    friend void wq_logging_hub_destroy(LoggingHub *hub);

    struct Sink;

    LoggingHub(MemoryAllocator *provider, WqNativeMutex mutex);
    ~LoggingHub() = default;

    // Stamps the text and calls every sink under the hub mutex.
    void dispatch(int32_t level, int32_t flag, const char *text);
    static void callSink(void *record, void *sink);

    LinkedList m_sinks;
    LinkedList m_loggers;
    MemoryAllocator *m_provider;
    WqNativeMutex m_mutex;
};

// A named logger of a hub; made only by wq_logging_hub_create_logger.
class LoggingHub::WqLogger final : public LoggingInterface {
public:
    void log(int32_t level, int32_t flag, const char *format, va_list args) override;

    // The name given at creation, cut to kMaxNameLength characters.
    const char *name() const { return m_name; }

private:
    friend LoggingHub::WqLogger *wq_logging_hub_create_logger(LoggingHub *hub, const char *name);
    friend void wq_logging_hub_destroy(LoggingHub *hub);

    WqLogger(LoggingHub *hub, const char *name);
    ~WqLogger() = default;

    LinkedListLink m_link;
    char m_name[kMaxNameLength + 1];
    LoggingHub *m_hub;
};

// A new hub with no sinks and no loggers, allocated from provider under
// allocationName; the hub keeps provider (which must outlive it) for its
// loggers and sinks. Null when memory or the mutex cannot be had. Any
// thread.
LoggingHub *wq_logging_hub_create(MemoryAllocator *provider, const char *allocationName);

// A new logger named name (copied, cut to 63 characters), allocated from the
// hub's provider under that name and owned by the hub. Null when memory
// fails. Any thread.
LoggingHub::WqLogger *wq_logging_hub_create_logger(LoggingHub *hub, const char *name);

// Appends a sink: callback(user, record) is called for every later record.
// The caller keeps ownership of user, which must outlive the hub. False
// (nothing registered) when memory fails. Any thread, but not from a sink.
bool wq_logging_hub_add_sink(LoggingHub *hub, void *user, LogSinkFunction callback);

// Frees the hub with its loggers and sinks; null is ignored. Every logger of
// the hub is invalid afterwards, and no thread may be logging through it.
// The program itself keeps its hub until exit; this is for owners with a
// shorter life, such as tests.
void wq_logging_hub_destroy(LoggingHub *hub);
