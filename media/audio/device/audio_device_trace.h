#pragma once

// Diagnostics of the sound-device classes: trace lines of (level, module,
// device id, text) and log lines of a severity.
//
// Routing: every trace line goes, while the media trace is on, to the media
// trace with CR LF appended; warning and error lines also go to the
// installed microlog (the audio I/O wrapper's "webrtc_internal" log) as
// "WARNING:<text>\n" / "ERROR:<text>\n". Log lines go to the media trace
// and, at warning or error severity, to the microlog the same way. An
// observer installed by a test sees every line before the routing.
// Threads: any.

#include <cstdint>

struct microlog;

namespace webrtc {

enum TraceLevel : int32_t {
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceMemory = 0x0100,
    kTraceStream = 0x0400,
    kTraceDebug = 0x0800,
    kTraceInfo = 0x1000,
};

enum TraceModule : int32_t {
    kTraceVoice = 0x0003,
    kTraceAudioDevice = 0x0012,
};

enum LoggingSeverity : int32_t {
    LS_INFO = 1,
    LS_WARNING = 2,
    LS_ERROR = 3,
};

// What an observer is told: a trace line (severity 0) or a log line
// (level 0). The text is the formatted line without any routing prefix.
struct TraceLine {
    int32_t level;
    int32_t module;
    int32_t id;
    int32_t severity;
    const char *text;
};
typedef void (*TraceObserver)(const TraceLine &line, void *user);

// One trace line, formatted with the C library's printf rules into 1024
// bytes (longer texts are cut).
void Trace(int32_t level, int32_t module, int32_t id, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

// One log line at a severity.
void Log(int32_t severity, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// An invariant the caller found broken and recovers from by failing the
// operation: a critical trace line "assertion failed: <expression>".
void ReportAssertion(int32_t id, const char *expression);

// The microlog that receives warning and error lines (null for none). The
// log must outlive its installation.
void TraceSetMicrolog(microlog *log);
// The test observer (null removes it).
void TraceSetObserver(TraceObserver observer, void *user);

} // namespace webrtc

#define WEBRTC_TRACE(level, module, id, ...) ::webrtc::Trace((level), (module), (id), __VA_ARGS__)
