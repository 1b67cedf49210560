/*
 * Helpers shared by the encoder tests. NalCollector and ManualClock each hand the encoder a
 * callback table whose user pointer is the object itself, so the encoder reports NAL units and
 * reads time through them. make_encoder builds an encoder from zeroed create parameters.
 * take_media_control and media_control_message read and build media-control messages framed by an
 * 8-byte header whose bytes 2 and 3 hold the big-endian payload length.
 */
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "media/video/h264/common/h264_bit_writer.h"
#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"

// Collects the NAL units an encoder emits.
struct NalCollector {
    struct Nal {
        uint8_t header;
        std::vector<uint8_t> rbsp;
    };
    std::vector<Nal> nals;
    // The sink's user pointer is this collector, so the collector must stay at one address while
    // the encoder holds the sink; a copy would still point at the original.
    h264_nal_sink sink{&NalCollector::emit, this};

    // Copies each RBSP into the collector so tests can read it after the call returns.
    static void emit(void *user, uint8_t header, const uint8_t *rbsp, size_t length)
    {
        ((NalCollector *)user)->nals.push_back({header, std::vector<uint8_t>(rbsp, rbsp + length)});
    }
};

// A manual clock for the encoder's owner.
struct ManualClock {
    // Starts at 900000 ticks, ten seconds of the 90 kHz clock, rather than at zero.
    uint64_t ticks_90khz = 900000;
    h264_encoder_owner owner{&ManualClock::now_90khz, &ManualClock::now_us, this};
    static uint64_t now_90khz(void *user) { return ((ManualClock *)user)->ticks_90khz; }
    // Converts ticks to microseconds: 1,000,000 / 90,000 = 100 / 9, so 900000 ticks give
    // 10,000,000 us; multiplying before dividing keeps sub-tick precision.
    static uint64_t now_us(void *user) { return ((ManualClock *)user)->ticks_90khz * 100 / 9; }
};

inline h264_encoder *make_encoder(const char *codec, const h264_encoder_owner *owner = nullptr,
                                  const h264_packet_builder *builder = nullptr, uint8_t tip_restricted = 0)
{
    h264_encoder_create_params p;
    // Zeroing first leaves every field not set below at 0 or null.
    memset(&p, 0, sizeof(p));
    p.codec_name = codec;
    p.name = "test";
    p.owner = owner;
    p.packet_builder = builder;
    p.use_discardable_frames = 1;
    p.frame_skipping = 1;
    p.packetization_mode = 1;
    p.tip_restricted_media = tip_restricted;
    return h264_encoder_create(&p);
}

// Drains the encoder's outgoing media-control queue: the whole messages.
inline std::vector<std::vector<uint8_t>> take_media_control(h264_encoder *enc)
{
    std::vector<std::vector<uint8_t>> out;
    if (wq_media_control_container_is_empty(enc->mc_out))
        return out;
    std::vector<uint8_t> buffer(65536);
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer.data(), buffer.size());
    // The limit passed to the serialiser is in bits, eight per byte of the 64 KiB buffer.
    wq_media_control_container_serialise(enc->mc_out, &w.bits, buffer.size() * 8);
    h264_bit_writer_flush(&w);
    // Skips the first 16 bytes written ahead of the messages, then walks messages while a full
    // 8-byte header remains; each spans 8 bytes plus its length, so a 10-byte payload gives 18
    // bytes.
    size_t at = 16;
    while (at + 8 <= h264_bit_writer_bytes(&w)) {
        size_t n = 8 + (((size_t)buffer[at + 2] << 8) | buffer[at + 3]);
        out.emplace_back(buffer.begin() + (long)at, buffer.begin() + (long)(at + n));
        at += n;
    }
    return out;
}

inline std::vector<uint8_t> media_control_message(uint8_t type, size_t payload_length, uint8_t fill = 0)
{
    // Payload bytes take fill; the length goes big-endian into bytes 2 and 3, so 300 gives 0x01
    // 0x2C, and bytes 4 to 7 stay zero.
    std::vector<uint8_t> m(8 + payload_length, fill);
    m[0] = 0x12;
    m[1] = type;
    m[2] = (uint8_t)(payload_length >> 8);
    m[3] = (uint8_t)payload_length;
    m[4] = m[5] = m[6] = m[7] = 0;
    return m;
}
