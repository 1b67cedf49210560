// Arbitrary bytes as raw media-control messages and, behind the marker GUID,
// as a serialised bit stream; accepted containers are walked, filtered,
// described and serialised again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/media_common/bitstream/bitstream.h"
#include "media/media_common/media_control/wq_media_control.h"

namespace {
const uint8_t kGuid[16] = {0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                           0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};

void exercise(wq_media_control_container *c)
{
    size_t count = 0;
    wq_media_control_container_iterate(c, &count, [](void *user, const uint8_t *) { ++*static_cast<size_t *>(user); });
    char names[512];
    wq_media_control_container_describe_names(c, 0, names, sizeof names);
    wq_media_control_container_release(wq_media_control_container_without(c, 1, 0));
    std::vector<uint8_t> buffer(WQ_MEDIA_CONTROL_CONTAINER_MAX + 64);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer.data(), buffer.size());
    wq_media_control_container_serialise(c, &w, 8 * (WQ_MEDIA_CONTROL_CONTAINER_MAX + 16));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    wq_media_control_container *raw = wq_media_control_container_create(nullptr, "fuzz raw", 2048);
    if (wq_media_control_container_append_raw(raw, data, size))
        exercise(raw);
    wq_media_control_container_release(raw);

    // The same bytes behind the GUID, read through an exactly sized buffer.
    std::vector<uint8_t> stream(kGuid, kGuid + sizeof kGuid);
    stream.insert(stream.end(), data, data + size);
    bitstream_reader r;
    bitstream_reader_init(&r, stream.data(), 8 * static_cast<uint64_t>(stream.size()));
    wq_media_control_container *rx = wq_media_control_container_create(nullptr, "fuzz rx", 64);
    if (wq_media_control_container_deserialise(rx, &r, stream.size()))
        exercise(rx);
    wq_media_control_container_release(rx);
    return 0;
}
