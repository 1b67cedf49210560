#pragma once

#include <cstdio>

// The log targets behind the logging options: a table of four named files
// plus one shared standard-output target. A target is a pointer to the FILE
// pointer of its entry, so options naming the same file share one open file;
// a null FILE means the file could not be created and its users write
// nothing. Main thread during start-up; the targets live for the process.

constexpr int LOG_TARGET_TABLE_ENTRIES = 4;

// The target for the text after an option name: "" gives standard output;
// "=name" gives the entry already named name, else the first free entry,
// which opens name for writing (truncated; created readable by the user
// only, since traffic logs carry private data), also when the open fails.
// Null when text does not begin with "=" or no entry is free. text must
// outlive the entry (the name is not copied).
FILE **log_file_open(const char *text);

// Forgets every entry (open files are left open, as they may be in use).
void log_targets_reset();
