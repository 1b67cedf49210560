#pragma once
// Reader of the media tuning file config.txt.
//
// The file is the media data folder, the application name and "config.txt"
// joined with nothing between them (see media_data_folder.h); the path is
// fixed at the first read of any key. It is optional and hand-written; every
// key has its default in the code that reads it.
//
// Syntax, line by line (lines are read 255 characters at a time; a longer
// line counts as several):
//   - a line whose first character is "#" is a comment;
//   - a key is found in the first other line that starts with the key's
//     whole name (leading blanks allowed) followed by blanks and "=";
//     "aec_delay" therefore never matches an "aec_delay_correction=" line;
//   - the value starts after the "=" with leading blanks skipped and ends
//     before the first carriage return or line feed; trailing blanks belong
//     to it. There are no sections, quotes or escapes.
// Every read opens, scans and closes the file, so an edit takes effect at the
// next read: do not read keys per frame. A missing file reads as every key
// absent. Threads: any, concurrently.
#include <cstddef>
#include <cstdio>

// Runs the one-time set-up (path and trace prefix); every reader calls it.
void configfile_initialise();

// Copies at most size - 1 characters of the value (terminated). False when
// the key, the file or the buffer is missing; a given buffer is then empty.
bool configfile_get_string(const char *key, char *buffer, size_t size);

// "true", "on", "1", "yes" store 1 and "false", "off", "0", "no" store 0
// (exact, case-sensitive). Any other value or a missing key returns false
// and leaves *out as it was, so the caller's initial value is the default.
bool configfile_get_bool(const char *key, unsigned char *out);

// The value's leading decimal digits as atoi reads the first 15 characters.
// A missing key returns false and leaves *out unchanged.
bool configfile_get_int(const char *key, int *out);

// True when name is a plain file name: not empty, at most 255 characters, no
// "/" or "\\", not starting with ".", no control characters. Files named by
// configuration keys or values are only ever opened as plain names inside the
// media data folder.
bool configfile_plain_name_ok(const char *name);

// When the boolean key is true and a plain name: opens (truncating, mode
// 0600, never through a symbolic link) the file "<trace prefix><key>", prints
// "configfile debug: name is %s\n" and returns it; otherwise null.
FILE *configfile_open_trace(const char *key);

// When the boolean key is true and a plain name, writes "<trace
// prefix><key>" and returns its length; otherwise 0 (and an empty buffer).
size_t configfile_trace_name(const char *key, char *buffer, size_t size);

// Opens the plain name inside the media data folder for writing (truncating,
// mode 0600, never through a symbolic link); null for a name that is not
// plain or a file that cannot be created.
FILE *configfile_open_data_file(const char *name);

// The configuration file's path and the media data folder.
void configfile_path(char *buffer, size_t size);
void configfile_data_folder(char *buffer, size_t size);

// "<data folder>wq_trace_<local date and time, every character other than
// A-Z, a-z, 0-9 made "_">_", computed once (at most 255 characters).
void configfile_trace_prefix(char *buffer, size_t size);
