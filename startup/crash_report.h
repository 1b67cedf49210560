#pragma once

#include <cstddef>
#include <cstdint>
#include <csignal>
#include <cstdio>

#include "common/text_utils/wq_printf.h"

// Crash handling: where the crash files go, what they are called, and the
// filter that writes them when the process fails (platform/crash delivers
// every failure there).
//
// Crash files are named  <folder><prefix>_<YYYYMMDD>_<HHMMSS><suffix>  with
// the UTC time when the name is made:
//   "_log.txt"       crash log, named at start-up, filled by the filter
//   "_a_xmpp.txt"    copy of the XMPP traffic log       (crash callback)
//   "_a_xml.txt"     crash description                  (crash callback)
//   "_a_xmpp2.txt"   XMPP client state                  (crash callback)
//   "_coredump.dmp"  compact crash dump                 (filter)
namespace CrashReport {

constexpr size_t DUMP_FOLDER_BYTES = 512;
constexpr size_t FILE_PREFIX_BYTES = 64;
constexpr size_t PRINT_BYTES = 512;

typedef void (*CrashCallback)(uint32_t value);

// A TextWriter over a file descriptor (write(2), usable in the crash
// filter) that closes it when destroyed. A negative descriptor discards
// what it is given.
class CrashTextWriter : public TextWriter {
public:
    explicit CrashTextWriter(int descriptor) : m_descriptor(descriptor) {}
    ~CrashTextWriter() override;
    void write(const char *data, uint32_t length) override;

private:
    int m_descriptor;
};

// With a folder: creates it (mode 0700; an existing one is fine) and keeps
// at most 511 characters of it and 63 of prefix. Null folder: back to the
// default (the folder "Zelto/" in the user's data folder, prefix
// "zeltodump"). Main thread at start-up.
void setDumpFolder(const char *folder, const char *prefix);

// The callback the filter calls with value after the dumps. Start-up.
void setCrashCallback(CrashCallback callback, uint32_t value);

// Opens the crash log (once; its name has the start time) and installs the
// failure hooks. When the process ends normally an empty crash log is
// removed again. Main thread at start-up.
void installHandlers();

// Copies the crash folder (ending with "/", or empty when no folder could be
// found) into buffer (size bytes, terminated). Any thread.
void getDumpFolder(char *buffer, size_t size);

// Copies the name of this run's crash log (empty before installHandlers)
// into buffer (size bytes, terminated). Any thread.
void getCrashLogName(char *buffer, size_t size);

// Builds the crash file name with suffix and the current UTC time into
// buffer (size bytes, cut and terminated). Any thread.
void makeFileName(char *buffer, size_t size, const char *suffix);

// The names of this run's crash files, made by installHandlers with the
// start time: the filter runs in signal context, where neither the clock's
// time zone code nor the heap may be used. suffix is one of "_a_xmpp.txt",
// "_a_xml.txt", "_a_xmpp2.txt" and "_coredump.dmp"; "" for another one or
// before installHandlers. Any thread, the filter included.
const char *preparedFileName(const char *suffix);

// Print callback of the dump functions: formats into 512 bytes, writes the
// text to standard output when echo is set and to the crash log when it is
// open, with write(2) and no stdio (a crashed thread may hold a stdio lock).
// file is not used.
void print(FILE *file, int echo, const char *format, ...);

// The crash filter: dumps the trace rings and media logs into the crash log,
// runs the crash callback and writes the crash dump, to names made in
// advance and with open/write only. Crash context only.
void exceptionFilter(const char *exitMessage, int signalNumber, const siginfo_t *info, const void *context);

} // namespace CrashReport
