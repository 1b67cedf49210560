/*
 * Reads the value of one key from a plain-text settings file, by default config.txt opened
 * relative to the working directory.
 */
#include "startup/config_txt.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr size_t kLineCharacters = 255;
}

bool config_txt_read(const char *key, char *buffer, size_t size)
{
    return config_txt_read_file("config.txt", key, buffer, size);
}

bool config_txt_read_file(const char *path, const char *key, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0 || key == nullptr)
        return false;
    FILE *file = std::fopen(path, "r");
    if (file == nullptr)
        return false;
    char line[kLineCharacters + 1];
    // Takes the first matching line; the file is closed on both the found and the not-found paths.
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // A line counts as a comment only when '#' is its very first character.
        if (line[0] == '#')
            continue;
        // The key may appear anywhere in the line, and the '=' is searched for only after it.
        const char *found = std::strstr(line, key);
        if (found == nullptr)
            continue;
        const char *equals = std::strchr(found + std::strlen(key), '=');
        if (equals == nullptr)
            continue;
        const char *value = equals + 1;
        while (*value == ' ')
            ++value;
        size_t length = 0;
        // The value stops at the line end or when only the terminator's byte is left; for example,
        // a value of "1234" with a size of 3 yields "12".
        while (value[length] != '\0' && value[length] != '\r' && value[length] != '\n' && length + 1 < size)
            ++length;
        std::memcpy(buffer, value, length);
        buffer[length] = '\0';
        std::fclose(file);
        return true;
    }
    std::fclose(file);
    return false;
}
