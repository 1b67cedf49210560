// Process-wide registry of WAV writers for debug taps and recordings.

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/wq_media_log/wq_media_log.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/audio/wav/wq_wav_file_writer.h"

namespace {
// One writer per distinct key, name, sample rate and sample type: a change of rate or type for the
// same tap opens a new file instead of mixing formats.
struct registry_entry {
    registry_entry *next;
    const void *key;
    char *name;
    uint32_t sample_rate;
    uint32_t sample_type;
    wq_wav_file_writer *writer;
};

// Guards the list only; writers are written outside it.
std::mutex g_lock;
registry_entry *g_entries = nullptr;
// Numbers generated file names across the process, so two taps with the same name and format get
// different paths.
std::atomic<uint32_t> g_file_number{0};

void close_at_exit()
{
    wq_wav_file_close_all();
}

wq_wav_file_writer *writer_for(const void *key, const char *name, audioframe *frame, bool name_is_path)
{
    // Registers the exit hook once, on first use, so files opened through the registry are closed
    // at exit.
    static const bool registered = std::atexit(close_at_exit) == 0;
    (void)registered;
    const uint32_t rate = frame->metadata.sample_rate;
    const uint32_t type = frame->sample_type;
    std::lock_guard<std::mutex> held(g_lock);
    // The key is compared by pointer identity, the name by content.
    for (registry_entry *e = g_entries; e != nullptr; e = e->next)
        if (e->key == key && e->sample_rate == rate && e->sample_type == type && std::strcmp(e->name, name) == 0)
            return e->writer;

    char folder[512];
    wq_media_data_path(folder, sizeof folder, nullptr);
    // An empty data path makes no file and no entry, so the next frame tries again.
    if (folder[0] == 0)
        return nullptr;
    ::mkdir(folder, 0700); // the folder may not exist yet; failure shows at open
    char path[1024];
    int n;
    if (name_is_path)
        n = std::snprintf(path, sizeof path, "%s%s", folder, name);
    else
        n = std::snprintf(path, sizeof path, "%s%s_%d_%d_%d_%p.wav", folder, name, static_cast<int>(type),
                          static_cast<int>(rate), static_cast<int>(g_file_number.fetch_add(1)), key);
    // Failed or truncated formatting refuses the file rather than opening a shortened path; no
    // entry is made.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
        return nullptr;
    std::printf("Creating wav file %s sample_rate=%d sample_type=%d\n", path, static_cast<int>(rate),
                static_cast<int>(type));
    auto *e = static_cast<registry_entry *>(wq_calloc(sizeof(registry_entry), "wav registry entry"));
    e->key = key;
    const size_t name_bytes = std::strlen(name) + 1;
    e->name = static_cast<char *>(wq_calloc(name_bytes, "wav registry name"));
    std::memcpy(e->name, name, name_bytes);
    e->sample_rate = rate;
    e->sample_type = type;
    // The entry is kept even when the writer cannot open its file; writes through it then return
    // false.
    e->writer = wq_wav_file_writer_create(path);
    e->next = g_entries;
    g_entries = e;
    return e->writer;
}
} // namespace

// Accepts only a single path component: no separators, no "..", no leading dot, no control
// characters, and at most 200 bytes. With name_is_path the name is appended straight to the data
// folder, so this keeps the path inside that folder.
bool wav_file_name_is_plain(const char *name)
{
    if (name == nullptr || name[0] == 0 || name[0] == '.')
        return false;
    if (std::strchr(name, '/') != nullptr || std::strchr(name, '\\') != nullptr || std::strstr(name, "..") != nullptr)
        return false;
    for (const char *p = name; *p != 0; ++p)
        if (static_cast<unsigned char>(*p) < 0x20)
            return false;
    return std::strlen(name) <= 200;
}

bool wq_wav_file_write(const void *key, const char *name, audioframe *frame, bool name_is_path)
{
    if (frame == nullptr || name == nullptr)
        return false;
    if (!wav_file_name_is_plain(name)) {
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_WARNING, "wav file name refused: not a plain name\n");
        return false;
    }
    wq_wav_file_writer *writer = writer_for(key, name, frame, name_is_path);
    // Writers are used by one tap (one thread) each; the write runs unlocked.
    return writer != nullptr && wq_wav_file_writer_write(writer, frame);
}

// Frees every entry and its writer under the lock; later writes open fresh files.
void wq_wav_file_close_all()
{
    std::lock_guard<std::mutex> held(g_lock);
    while (g_entries != nullptr) {
        registry_entry *e = g_entries;
        g_entries = e->next;
        wq_wav_file_writer_destroy(e->writer);
        wq_free(e->name);
        wq_free(e);
    }
}
