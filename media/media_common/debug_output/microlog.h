#pragma once
// A small ring of a component's last 16 messages (191 characters each),
// printed into diagnostics dumps. Stamps and ages are milliseconds of the
// environment's default clock. Threads: any; one lock per microlog.
#include <cstddef>

struct media_environment;
struct microlog;

// A new, empty microlog named name ("noname" for null); environment null
// means the global one. Owned by the caller until microlog_destroy.
microlog *microlog_create(const char *name, media_environment *environment);
void microlog_destroy(microlog *log);
// While on, each message is also printed as "ul:[%12s] %s".
void microlog_set_print(microlog *log, bool on);
// Forgets every message.
void microlog_clear(microlog *log);
// Adds one message (printf engine); null does nothing. With the media trace
// on it also goes there as "ul: [%s] %s".
void microlog_printf(microlog *log, const char *format, ...);
// "<name>\n" then, oldest first, the last min(count, 16) messages as
// "<sequence %08x> <age %08x> <text>"; 0 for null or an empty log. Returns the
// length written, clipped to the buffer.
size_t microlog_print(char *buffer, size_t size, microlog *log);
