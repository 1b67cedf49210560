/*
 * Holds one atomically swapped decoder table per codec family and a small locked table of packet
 * probes keyed by exact name. Lookup of a known name always yields a table, which is empty until
 * its family registers one. The codec list text is built from these tables.
 */
#include "media/video/decoder_node/decoder_codecs.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "media/video/codec_names/codec_family.h"
#include "media/video/decoder_node/video_decoder_fns.h"

namespace {

// An all-NULL table, returned for a family with nothing registered, so a known name never yields
// NULL.
const video_decoder_fns kEmpty = {};
// Release stores and acquire loads pair, so a reader that sees a table pointer also sees that
// table's contents.
std::atomic<const video_decoder_fns *> g_tables[VIDEO_CODEC_FAMILIES];

const video_decoder_fns *table(int family)
{
    const video_decoder_fns *t = g_tables[family].load(std::memory_order_acquire);
    return t != nullptr ? t : &kEmpty;
}

// Probes by exact name; registered at start-up, read by nodes later.
constexpr int kProbes = 8;
struct probe_entry {
    char name[16];
    std::atomic<video_decoder_packet_probe> probe;
};
// Eight fixed slots; a slot whose name is empty is free. Names are never cleared, so storing a
// NULL probe keeps the slot taken.
probe_entry g_probes[kProbes];
std::mutex g_probe_lock;

} // namespace

bool video_decoder_codec_register_probe(const char *name, video_decoder_packet_probe probe)
{
    // Names of 16 or more characters are refused so the name and its terminator fit the slot.
    if (name == nullptr || video_codec_family_of(name) < 0 || strlen(name) >= sizeof g_probes[0].name)
        return false;
    std::lock_guard<std::mutex> hold(g_probe_lock);
    probe_entry *free_entry = nullptr;
    // An existing name is updated in place. Otherwise the first free slot seen during the same
    // pass is used.
    for (probe_entry &e : g_probes) {
        if (strcmp(e.name, name) == 0) {
            e.probe.store(probe, std::memory_order_release);
            return true;
        }
        if (free_entry == nullptr && e.name[0] == 0)
            free_entry = &e;
    }
    if (free_entry == nullptr)
        return false;
    free_entry->probe.store(probe, std::memory_order_release);
    snprintf(free_entry->name, sizeof free_entry->name, "%s", name);
    return true;
}

video_decoder_packet_probe video_decoder_codec_find_probe(const char *name)
{
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(g_probe_lock);
    for (probe_entry &e : g_probes)
        if (e.name[0] != 0 && strcmp(e.name, name) == 0)
            return e.probe.load(std::memory_order_acquire);
    return nullptr;
}

const video_decoder_fns *video_decoder_codec_find(const char *name)
{
    const int family = video_codec_family_of(name);
    return family < 0 ? nullptr : table(family);
}

bool video_decoder_codec_register(const char *name, const video_decoder_fns *fns)
{
    const int family = video_codec_family_of(name);
    if (family < 0)
        return false;
    g_tables[family].store(fns, std::memory_order_release);
    return true;
}

int video_decoder_node_codec_list(char *text, int size)
{
    if (text == nullptr || size <= 0)
        return 0;
    // The base names are always listed. A family's names are added only once its table has a
    // create entry.
    char list[128] = "h264 h264uc h264_tip h261 h263 ";
    const struct {
        video_codec_family family;
        const char *names;
    } optional[] = {{VIDEO_CODEC_H265, "h265 "}, {VIDEO_CODEC_VPX, "webm vp8 vp9 "}, {VIDEO_CODEC_SVC, "svc "}};
    for (const auto &o : optional)
        if (table(o.family)->create != nullptr)
            strncat(list, o.names, sizeof list - strlen(list) - 1);
    const int n = snprintf(text, static_cast<size_t>(size), "%s", list);
    // snprintf returns the untruncated length, so it is clamped. For example, size 10 with a
    // 30-character list copies 9 characters and returns 9.
    return n < size ? n : size - 1;
}
