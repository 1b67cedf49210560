/*
 * Keeps one encoder table pointer per codec family, so every name of a family shares its slot. An
 * unknown name yields null, while a known family with nothing registered yields a zero-filled
 * table whose create slot is null. The pointers are atomics stored with release and loaded with
 * acquire, so lookups on other threads see a table registered before them.
 */
#include "media/video/encoder_node/encoder_codecs.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "media/video/codec_names/codec_family.h"
#include "media/video/encoder_node/video_encoder_fns.h"

namespace {

const video_encoder_fns kEmpty = {};
std::atomic<const video_encoder_fns *> g_tables[VIDEO_CODEC_FAMILIES];

const video_encoder_fns *table(int family)
{
    const video_encoder_fns *t = g_tables[family].load(std::memory_order_acquire);
    return t != nullptr ? t : &kEmpty;
}

} // namespace

const video_encoder_fns *video_encoder_codec_find(const char *name)
{
    const int family = video_codec_family_of(name);
    return family < 0 ? nullptr : table(family);
}

bool video_encoder_codec_register(const char *name, const video_encoder_fns *fns)
{
    const int family = video_codec_family_of(name);
    if (family < 0)
        return false;
    g_tables[family].store(fns, std::memory_order_release);
    return true;
}

int video_encoder_node_codec_list(char *text, int size)
{
    if (text == nullptr || size <= 0)
        return 0;
    char list[128] = "h264 h264uc h264_tip h261 h263 ";
    const struct {
        video_codec_family family;
        const char *names;
    } optional[] = {{VIDEO_CODEC_H265, "h265 "}, {VIDEO_CODEC_VPX, "webm vp8 vp9 "}, {VIDEO_CODEC_SVC, "svc "}, {VIDEO_CODEC_RTV, "rtv "}};
    for (const auto &o : optional)
        if (table(o.family)->create != nullptr)
            strncat(list, o.names, sizeof list - strlen(list) - 1);
    const int n = snprintf(text, static_cast<size_t>(size), "%s", list);
    // snprintf returns the length it would have written; when text is smaller, the result is
    // clamped to the characters actually stored: size 10 gives 9.
    return n < size ? n : size - 1;
}
