#pragma once

#include <cstddef>

// Reads the value of key from "config.txt" in the current directory: the
// first line (at most 255 characters, lines beginning with "#" skipped) that
// contains key anywhere, then "=" after it; blanks after "=" are skipped and
// the rest of the line up to CR/LF is copied into buffer (size bytes,
// terminated, cut to size - 1). False, with buffer unchanged, for a null
// buffer, a zero size, a missing file or no matching line. Main thread.
bool config_txt_read(const char *key, char *buffer, size_t size);

// config_txt_read on the file at path (for tests and other folders).
bool config_txt_read_file(const char *path, const char *key, char *buffer, size_t size);
