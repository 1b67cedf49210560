#include "media/video/decoder_node/decoder_codecs.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "media/video/decoder_node/video_decoder_fns.h"

namespace {

enum codec_family { H264, H263, H261, VPX, H265, DOCV, SVC, RTV, WB, FAMILIES };

const video_decoder_fns kEmpty = {};
std::atomic<const video_decoder_fns *> g_tables[FAMILIES];

const struct {
    const char *name;
    codec_family family;
} kNames[] = {
    {"h264", H264}, {"h264hp", H264}, {"h264uc", H264}, {"h264_tip", H264}, {"h263", H263}, {"h261", H261},
    {"webm", VPX},  {"vp8", VPX},     {"vp9", VPX},     {"h265", H265},     {"docv", DOCV}, {"svc", SVC},
    {"rtv", RTV},   {"z-wb", WB},
};

int family_of(const char *name)
{
    if (name == nullptr)
        return -1;
    for (const auto &n : kNames)
        if (strcmp(n.name, name) == 0)
            return n.family;
    return -1;
}

const video_decoder_fns *table(int family)
{
    const video_decoder_fns *t = g_tables[family].load(std::memory_order_acquire);
    return t != nullptr ? t : &kEmpty;
}

} // namespace

const video_decoder_fns *video_decoder_codec_find(const char *name)
{
    const int family = family_of(name);
    return family < 0 ? nullptr : table(family);
}

bool video_decoder_codec_register(const char *name, const video_decoder_fns *fns)
{
    const int family = family_of(name);
    if (family < 0)
        return false;
    g_tables[family].store(fns, std::memory_order_release);
    return true;
}

int video_decoder_node_codec_list(char *text, int size)
{
    if (text == nullptr || size <= 0)
        return 0;
    char list[128] = "h264 h264uc h264_tip h261 h263 ";
    const struct {
        codec_family family;
        const char *names;
    } optional[] = {{H265, "h265 "}, {VPX, "webm vp8 vp9 "}, {SVC, "svc "}};
    for (const auto &o : optional)
        if (table(o.family)->create != nullptr)
            strncat(list, o.names, sizeof list - strlen(list) - 1);
    const int n = snprintf(text, static_cast<size_t>(size), "%s", list);
    return n < size ? n : size - 1;
}
