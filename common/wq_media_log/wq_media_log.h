#pragma once

// Media logs: ten named rings of the last 32 short lines each, kept in
// static memory for the crash log. Every stored line is also echoed to
// standard output. A level mask per level says which logs store lines of
// that level; at start DEBUG is off everywhere and the other levels are on.
// The logs initialise on first use and freeze (store nothing more) once the
// crash dump has started, so that threads still running cannot disturb it.

#include <cstdint>

#include "common/wq_debugout/wq_debugout.h"

// Number of logs; valid indices are 0 .. WQ_MEDIA_NUM_LOGS - 1.
constexpr int WQ_MEDIA_NUM_LOGS = 10;
// Lines kept per log.
constexpr int WQ_MEDIA_LOG_LINES = 32;
// Longest stored text of a line (the echo prints the whole line).
constexpr int WQ_MEDIA_LOG_MAX_STORED = 127;
// Marker of the initialised log state.
constexpr uint32_t WQ_MEDIA_LOG_MARKER = 0x12562345u;

// Log indices.
enum WqMediaLogIndex {
    WQ_MEDIA_LOG_GENERAL = 0,
    WQ_MEDIA_LOG_PIPE = 1,
    WQ_MEDIA_LOG_H264 = 2,
    WQ_MEDIA_LOG_MF = 3,
    WQ_MEDIA_LOG_VIDEO = 4,
    WQ_MEDIA_LOG_GPU = 5,
    WQ_MEDIA_LOG_AUDIO = 6,
    WQ_MEDIA_LOG_RTP = 7,
    WQ_MEDIA_LOG_CAMERA = 8,
    WQ_MEDIA_LOG_RDP = 9,
    // Applies wq_media_log_enable to every log.
    WQ_MEDIA_LOG_ALL = -1,
};

// Levels; values outside 0..3 are limited to that range.
enum WqMediaLogLevel {
    WQ_MEDIA_LOG_LEVEL_DEBUG = 0,
    WQ_MEDIA_LOG_LEVEL_INFO = 1,
    WQ_MEDIA_LOG_LEVEL_WARNING = 2,
    WQ_MEDIA_LOG_LEVEL_ERROR = 3,
};

// Adds one line to log `log` at `level` when that level's mask admits the
// log: formats it with the program's printf engine (at most 1023
// characters), strips trailing line feeds, stores its first 127 characters
// with the time and the level, and echoes "wq_media_log [<log> <level>]:
// <text>\n" in full on standard output. A disabled level returns before
// formatting; after a dump has started nothing is stored or echoed. A log
// index outside 0..9 fails the assertion "log>=0 && log<WQ_MEDIA_NUM_LOGS".
// Any thread; one lock is taken per stored line.
void wq_media_log(int log, int level, const char *format, ...);

// Lets `log` (or every log for WQ_MEDIA_LOG_ALL) store lines of the levels
// from DEBUG up to `level` (limited to 0..3). Nothing is ever disabled. An
// index that is neither a log nor WQ_MEDIA_LOG_ALL is ignored. Any thread.
void wq_media_log_enable(int log, int level);

// The name of a log ("GENERAL", "PIPE", "H264", "MF", "VIDEO", "GPU",
// "AUDIO", "RTP", "CAMERA", "RDP"), or "UNKNOWN" for any other index.
const char *wq_media_log_name(int log);

// The name of a level ("DEBUG", "INFO", "WARNING", "ERROR"), or "UNKNOWN".
const char *wq_media_log_level_name(int level);

// Freezes the logs and prints every stored line, oldest first per log,
// through print with echo on (see WqDebugoutPrintFunction). Prints nothing
// when no line was ever logged. Meant for the crash handler; any thread.
void wq_media_log_dump(WqDebugoutPrintFunction print, FILE *file);
