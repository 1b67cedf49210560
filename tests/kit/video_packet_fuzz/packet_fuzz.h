#pragma once

// The body shared by the fuzz targets of the packet-fed video decoders: the
// input is a sequence of packets, each a flags byte (bit 0 the marker; the
// target maps the flags to a payload type), a big-endian 16-bit length and
// the payload, cut to what is left of the input. Each packet goes to the
// decoder as an RTP packet with the next sequence number.

#include <cstddef>
#include <cstdint>

struct rtp_packet;
struct video_decoder_create_params;

struct video_packet_fuzz_decoder {
    void *(*create)(const video_decoder_create_params *params);
    void (*decode_packet)(void *decoder, rtp_packet *packet);
    void (*destroy)(void *decoder);
    uint8_t (*payload_type)(uint8_t flags);
};

// Creates the decoder, feeds it every packet of the input and destroys it.
void video_packet_fuzz_run(const video_packet_fuzz_decoder &decoder, const uint8_t *data, size_t size);
