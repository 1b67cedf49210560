// RTP packets per second: building 1200-byte packets with two header
// extensions through the packet builder, and parsing received datagrams
// with an extension lookup.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"

namespace {

void BM_BuildPackets(benchmark::State &state)
{
    // The builder has no environment, a 1200-byte size limit and video mode, and adds two
    // extensions: id 1 with 3 bytes and id 2 with 2 bytes.
    rtp_packet_builder *pb = rtp_packet_builder_create(nullptr);
    rtp_packet_builder_set_max_packet_size(pb, 1200);
    rtp_packet_builder_set_is_video(pb, true);
    const uint8_t ext[3] = {1, 2, 3};
    rtp_packet_builder_set_header_extension(pb, 1, ext, 3);
    rtp_packet_builder_set_header_extension(pb, 2, ext, 2);
    size_t sent = 0;
    // Counts the packets handed to the send callback; items processed is this count.
    rtp_packet_builder_set_send_callback(pb, &sent, [](void *owner, rtp_packet *) { ++*static_cast<size_t *>(owner); });
    std::vector<uint8_t> payload(1160, 0x42);
    uint32_t ts = 0;
    for (auto _ : state) {
        // Each packet gets a timestamp 3000 higher than the last.
        rtp_packet_builder_set_timestamp(pb, ts += 3000, 1);
        // Gets a write pointer for the 1160 payload bytes, fills it, then reports how many bytes
        // were written before completing the packet.
        uint8_t *at = rtp_packet_data(pb, static_cast<int>(payload.size()));
        memcpy(at, payload.data(), payload.size());
        rtp_packet_bytes_written(pb, static_cast<int>(payload.size()));
        rtp_packet_complete(pb, true, true, nullptr, 0);
    }
    state.SetItemsProcessed(static_cast<int64_t>(sent));
    rtp_packet_builder_destroy(pb);
}
BENCHMARK(BM_BuildPackets);

void BM_ParsePackets(benchmark::State &state)
{
    // The first 24 bytes are fixed, and the rest is padded with 0x42 up to 1200 bytes.
    std::vector<uint8_t> datagram = {0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xBE, 0xDE, 0, 2,
                                     0x12, 1, 2, 3, 0x21, 4, 5, 0};
    datagram.resize(1200, 0x42);
    uint8_t out[4];
    for (auto _ : state) {
        // Every iteration parses the datagram afresh, then looks up extension id 2 into a 4-byte
        // buffer.
        rtp_packet *p = rtp_packet_create_from_data(nullptr, datagram.data(), datagram.size(), "bench", false);
        benchmark::DoNotOptimize(rtp_packet_get_header_extension(p, 2, out, sizeof out));
        rtp_packet_release(p);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePackets);

} // namespace

BENCHMARK_MAIN();
