/*
 * Fans formatted log lines out to registered sink callbacks. A hub owns a mutex and two intrusive
 * lists, loggers and sinks, all allocated from its MemoryAllocator. A logger formats its message
 * into a stack buffer and hands it to dispatch, which calls every sink under the mutex.
 * wq_logging_hub_destroy frees each sink and logger before the hub itself, so no logger may be
 * used after it.
 */
#include "common/logging_hub/logging_hub.h"

#include <new>

#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"

namespace {

constexpr uint32_t kLineBytes = LoggingHub::kMaxTextLength + 1; // formatted line and terminator
constexpr const char kSinkAllocationName[] = "sink_fn";

} // namespace

// List element for one callback; the lists hand back the Sink itself, which callSink and destroy
// cast to.
struct LoggingHub::Sink {
    Sink(void *user, LogSinkFunction callback) : m_link(this), m_callback(callback), m_user(user) {}

    LinkedListLink m_link;
    LogSinkFunction m_callback;
    void *m_user;
};

LoggingHub::LoggingHub(MemoryAllocator *provider, WqNativeMutex mutex) : m_provider(provider), m_mutex(mutex) {}

LoggingHub::WqLogger::WqLogger(LoggingHub *hub, const char *name) : m_link(this), m_hub(hub)
{
    wq_string_copy(m_name, sizeof m_name, name != nullptr ? name : "");
}

// The record points at this stack buffer, so a sink that keeps the text beyond its call must copy
// it.
void LoggingHub::WqLogger::log(int32_t level, int32_t flag, const char *format, va_list args)
{
    char text[kLineBytes];
    wq_vsnprintf(text, sizeof text, format, args);
    m_hub->dispatch(level, flag, text);
}

void LoggingHub::callSink(void *record, void *sink)
{
    const Sink *s = static_cast<const Sink *>(sink);
    s->m_callback(s->m_user, static_cast<const LogRecord *>(record));
}

// Every sink runs with m_mutex held, so logging or registering from another thread waits until the
// sinks have returned.
void LoggingHub::dispatch(int32_t level, int32_t flag, const char *text)
{
    const LogRecord record = {wq_time_get_ms(), level, flag, text};
    wq_native_mutex_lock(m_mutex);
    // forEach reads the next link before each call, as the sinks expect.
    m_sinks.forEach(&LoggingHub::callSink, const_cast<LogRecord *>(&record), true);
    wq_native_mutex_unlock(m_mutex);
}

// The mutex is created only after the allocation succeeds, and a mutex failure frees that memory
// again, so a null result leaves nothing allocated.
LoggingHub *wq_logging_hub_create(MemoryAllocator *provider, const char *allocationName)
{
    if (provider == nullptr)
        return nullptr;
    void *memory = provider->allocate(sizeof(LoggingHub), allocationName);
    if (memory == nullptr)
        return nullptr;
    WqNativeMutex mutex = wq_native_mutex_create();
    if (mutex == nullptr) {
        provider->free(memory);
        return nullptr;
    }
    return new (memory) LoggingHub(provider, mutex);
}

LoggingHub::WqLogger *wq_logging_hub_create_logger(LoggingHub *hub, const char *name)
{
    if (hub == nullptr)
        return nullptr;
    // The logger's name doubles as its allocation name. Linking it into m_loggers under the mutex
    // lets destroy free it.
    void *memory = hub->m_provider->allocate(sizeof(LoggingHub::WqLogger), name != nullptr ? name : "");
    if (memory == nullptr)
        return nullptr;
    auto *logger = new (memory) LoggingHub::WqLogger(hub, name);
    wq_native_mutex_lock(hub->m_mutex);
    logger->m_link.addAtEnd(&hub->m_loggers);
    wq_native_mutex_unlock(hub->m_mutex);
    return logger;
}

bool wq_logging_hub_add_sink(LoggingHub *hub, void *user, LogSinkFunction callback)
{
    if (hub == nullptr || callback == nullptr)
        return false;
    void *memory = hub->m_provider->allocate(sizeof(LoggingHub::Sink), kSinkAllocationName);
    if (memory == nullptr)
        return false;
    auto *sink = new (memory) LoggingHub::Sink(user, callback);
    wq_native_mutex_lock(hub->m_mutex);
    sink->m_link.addAtEnd(&hub->m_sinks);
    wq_native_mutex_unlock(hub->m_mutex);
    return true;
}

// Takes no lock, so no other thread may log or register through the hub meanwhile. provider is
// read out first because the hub's own memory is freed through it last.
void wq_logging_hub_destroy(LoggingHub *hub)
{
    if (hub == nullptr)
        return;
    MemoryAllocator *provider = hub->m_provider;
    while (auto *sink = static_cast<LoggingHub::Sink *>(hub->m_sinks.popFirst())) {
        sink->~Sink();
        provider->free(sink);
    }
    while (auto *logger = static_cast<LoggingHub::WqLogger *>(hub->m_loggers.popFirst())) {
        logger->~WqLogger();
        provider->free(logger);
    }
    wq_native_mutex_destroy(hub->m_mutex);
    hub->~LoggingHub();
    provider->free(hub);
}
