/*
 * Reads keys from a per-application config.txt in the media data folder and opens trace and data
 * files beside it. A one-time preparation, guarded by an atomic three-state flag, fixes the config
 * path and a trace-file prefix built from the current local time. Every key read runs that
 * preparation first and then rescans the file from the top. Boolean and integer reads go through
 * the string read with a 16-byte value buffer, and trace names join the prefix with a key that is
 * both a plain name and set true.
 */
#include "media/media_common/configfile/configfile.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/media_clock/ntp_time.h"
#include "media/media_common/media_environment/media_data_folder.h"

namespace {

constexpr size_t kPathBytes = 512;
constexpr size_t kTraceNameMax = 255;
constexpr int kLineChunk = 256;     // 255 characters and the terminator
constexpr size_t kNumberBytes = 16; // booleans and integers are read into 16 characters

// kPreparing marks the one thread building g_path and g_prefix; others wait until kReady.
enum { kNotReady = 0, kPreparing = 1, kReady = 2 };
std::atomic<int> g_state{kNotReady};
char g_path[kPathBytes];
char g_prefix[kTraceNameMax + 1];

void prepare()
{
    char folder[kPathBytes];
    char app[MEDIA_APP_NAME_MAX + 1];
    wq_media_data_path(folder, sizeof folder, "");
    wq_media_get_app_name(app, sizeof app);
    wq_snprintf(g_path, sizeof g_path, "%s%sconfig.txt", folder, app);

    char when[128];
    ntp_time_to_local_text(when, sizeof when, ntp_time_now());
    // Characters of the time text other than ASCII letters and digits become '_', so the prefix
    // keeps no separators or blanks from the date format.
    for (char *c = when; *c != '\0'; c++) {
        const bool alnum = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9');
        if (!alnum)
            *c = '_';
    }
    // g_prefix ends with '_' so that a key can be appended directly.
    wq_snprintf(g_prefix, sizeof g_prefix, "%swq_trace_%s_", folder, when);
}

// The value of key in line, or null. Matches only the whole key at the start
// of the line.
const char *match_line(const char *line, const char *key, size_t key_length)
{
    const char *p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    // Example: key aec_delay against the line aec_delay_correction=5 matches as a prefix, but the
    // next character is '_', not '=', so the result is null.
    if (strncmp(p, key, key_length) != 0)
        return nullptr;
    p += key_length;
    while (*p == ' ' || *p == '\t')
        p++;
    if (*p != '=')
        return nullptr;
    p++;
    // Only spaces are skipped after '='; a tab there stays part of the value.
    while (*p == ' ')
        p++;
    return p;
}

} // namespace

void configfile_initialise()
{
    int expected = kNotReady;
    // Only the thread whose compare-exchange moves the state from kNotReady runs prepare.
    if (g_state.compare_exchange_strong(expected, kPreparing)) {
        prepare();
        // The release store pairs with the acquire load below, so waiting threads see the finished
        // g_path and g_prefix.
        g_state.store(kReady, std::memory_order_release);
        return;
    }
    while (g_state.load(std::memory_order_acquire) != kReady)
        wq_sleep(1);
}

bool configfile_get_string(const char *key, char *buffer, size_t size)
{
    configfile_initialise();
    if (buffer == nullptr || size == 0)
        return false;
    buffer[0] = '\0';
    if (key == nullptr || key[0] == '\0')
        return false;
    FILE *file = fopen(g_path, "r");
    if (file == nullptr)
        return false;
    const size_t key_length = strlen(key);
    char line[kLineChunk];
    bool found = false;
    // fgets returns at most 255 characters, so the rest of a longer line comes back as the next
    // line and is tested like one.
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        // Only a '#' in the very first column makes a comment line.
        if (line[0] == '#')
            continue;
        const char *value = match_line(line, key, key_length);
        if (value == nullptr)
            continue;
        // The value stops before the line end, and at most size - 1 characters of it reach buffer.
        const size_t length = strcspn(value, "\r\n");
        wq_string_copy_n(buffer, static_cast<uint32_t>(size), value, static_cast<uint32_t>(length));
        found = true;
    }
    fclose(file);
    return found;
}

bool configfile_get_bool(const char *key, unsigned char *out)
{
    char value[kNumberBytes];
    // A value longer than 15 characters is cut to 15, which then matches none of the words.
    if (!configfile_get_string(key, value, sizeof value))
        return false;
    static const char *const kTrue[] = {"true", "on", "1", "yes"};
    static const char *const kFalse[] = {"false", "off", "0", "no"};
    for (const char *word : kTrue) {
        if (strcmp(value, word) == 0) {
            *out = 1;
            return true;
        }
    }
    for (const char *word : kFalse) {
        if (strcmp(value, word) == 0) {
            *out = 0;
            return true;
        }
    }
    return false;
}

bool configfile_get_int(const char *key, int *out)
{
    char value[kNumberBytes];
    // atoi gives 0 for a value without leading digits, and the read still returns true.
    if (!configfile_get_string(key, value, sizeof value))
        return false;
    *out = atoi(value);
    return true;
}

bool configfile_plain_name_ok(const char *name)
{
    if (name == nullptr || name[0] == '\0' || name[0] == '.')
        return false;
    size_t length = 0;
    for (const char *c = name; *c != '\0'; c++, length++) {
        // length is the index of c, so a 256th character (index 255) is rejected and 255
        // characters pass.
        if (*c == '/' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20 || length >= kTraceNameMax)
            return false;
    }
    return true;
}

static FILE *open_private(const char *path)
{
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link; mode 0600
    // applies only when the file is created.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, "wb");
    // When fdopen fails, the descriptor is closed here because no FILE owns it.
    if (file == nullptr)
        close(fd);
    return file;
}

size_t configfile_trace_name(const char *key, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    unsigned char on = 0;
    // configfile_get_bool runs configfile_initialise, so g_prefix is already set when it is read
    // below.
    if (!configfile_plain_name_ok(key) || !configfile_get_bool(key, &on) || on != 1)
        return 0;
    // The name is held to 255 characters even with a larger buffer, matching the 256-byte path in
    // configfile_open_trace.
    const size_t limit = size < kTraceNameMax + 1 ? size : kTraceNameMax + 1;
    const uint32_t length = wq_snprintf(buffer, limit, "%s%s", g_prefix, key);
    // The returned length is capped at limit - 1, the most the buffer can hold.
    return length < limit ? length : limit - 1;
}

FILE *configfile_open_trace(const char *key)
{
    char path[kTraceNameMax + 1];
    if (configfile_trace_name(key, path, sizeof path) == 0)
        return nullptr;
    wq_printf("configfile debug: name is %s\n", path);
    return open_private(path);
}

FILE *configfile_open_data_file(const char *name)
{
    if (!configfile_plain_name_ok(name))
        return nullptr;
    char path[kPathBytes];
    wq_media_data_path(path, sizeof path, name);
    return open_private(path);
}

void configfile_path(char *buffer, size_t size)
{
    configfile_initialise();
    if (buffer != nullptr && size > 0)
        wq_string_copy(buffer, static_cast<uint32_t>(size), g_path);
}

// Needs no initialise, since it reads no state set by prepare.
void configfile_data_folder(char *buffer, size_t size) { wq_media_data_path(buffer, size, ""); }

void configfile_trace_prefix(char *buffer, size_t size)
{
    configfile_initialise();
    if (buffer != nullptr && size > 0)
        wq_string_copy(buffer, static_cast<uint32_t>(size), g_prefix);
}
