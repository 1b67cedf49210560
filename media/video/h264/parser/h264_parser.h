#pragma once

// The parse-only H.264 parser: reads the received RTP packets of a stream
// that the video passthrough forwards without re-encoding, to learn each
// picture's macroblock hints (kinds, QPs, intra modes, first motion vector)
// and whether the stream lacks its parameter sets. It parses parameter
// sets, slice headers and the whole macroblock layer (CAVLC or CABAC) with
// the decoder's own code, but keeps no reference pictures and reconstructs
// nothing. Only a picture that parsed without any error yields hints.
//
// One parser belongs to one passthrough source; it takes no lock, and
// overlapping calls stop the process.

#include <cstddef>
#include <cstdint>

struct media_environment;
struct mhint;
struct videosurface;
struct h264_parser;

// owner: whose media clock stamps the parameter sets; null = the global
// media environment.
h264_parser *h264_parser_create(media_environment *owner);
void h264_parser_destroy(h264_parser *parser);

// surface: an RTP surface without hints (its packets in order). Afterwards
// it carries the hints of the last picture that finished clean during its
// packets, and *missing_flag is 1 when a slice found no parameter set.
void h264_parser_parse_surface(h264_parser *parser, videosurface *surface, uint8_t *missing_flag);

// One packet without a surface (tests and benchmarks): the payload after
// the RTP header with the fields the parser reads from the packet.
struct h264_parser_packet {
    const uint8_t *payload;
    size_t size;
    uint16_t sequence;
    uint32_t ssrc;
    uint64_t timestamp;  // extended RTP timestamp
    uint64_t arrival;    // 90 kHz
    uint32_t flags;      // RTP_PACKET_* (sub-stream 0x2000)
};
void h264_parser_parse_packet(h264_parser *parser, const h264_parser_packet *packet);
// The held hints of the last clean picture, handed over (the caller owns
// the reference), or null.
mhint *h264_parser_take_hints(h264_parser *parser);
// Reads and clears the missing-parameter-set mark.
bool h264_parser_take_missing(h264_parser *parser);

struct h264_parser_stats {
    uint32_t pictures;      // pictures finished, clean or not
    uint32_t error_status;  // the parser's own word since the last surface
    uint32_t resets;        // new SSRC or arrival jump
};
void h264_parser_get_stats(const h264_parser *parser, h264_parser_stats *stats);

// Installs this parser in the video passthrough in place of its stand-in.
void h264_parser_register_passthrough();
// The parser's table for the video passthrough.
const struct video_passthrough_parser_ops *h264_parser_passthrough_ops();
