#pragma once
// The records of the capture file: a pcap file (all pcap header fields
// little-endian) of Ethernet frames carrying IPv4/UDP from 10.1.1.1 to
// 10.1.1.1, so that an analyser shows the received streams as one SIP call.
//
// File header (24 bytes): magic 0xA1B2C3D4, version 2.4, zone 0, accuracy 0,
// snapshot length 65535, link type 1 (Ethernet).
// Record:
//   offset  size  field
//   0       4     seconds  } of t + 250000 us, t = time since the file
//   4       4     micro-   } was opened (0 for the SIP record)
//   8       4     captured length = n + 42
//   12      4     full length = n + 42
//   16      14    Ethernet: 00 50 60 06 48 E8, 00 10 F3 23 72 26, 08 00
//   30      20    IPv4: 45 00, total n + 28, id 47 D5, 00 00, TTL 64,
//                 protocol 17, header checksum (computed), 10.1.1.1 twice
//   50      8     UDP: port, same port, length n + 8, checksum 0 (none)
//   58      n     the datagram
// Threads: pure functions.
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint16_t PCAP_VIDEO_PORT = 1000;
constexpr uint16_t PCAP_AUDIO_PORT = 1002;
constexpr uint16_t PCAP_SIP_PORT = 800;
constexpr uint8_t PCAP_VIDEO_PAYLOAD_TYPE = 96;
constexpr uint8_t PCAP_AUDIO_PAYLOAD_TYPE = 98;
constexpr size_t PCAP_FILE_HEADER_BYTES = 24;
constexpr size_t PCAP_RECORD_OVERHEAD = 16 + 42; // record header + frame headers
constexpr size_t PCAP_MAX_DATAGRAM = 65535 - 28; // what an IPv4 total length can carry
constexpr uint64_t PCAP_TIME_OFFSET_US = 250000;

enum pcap_stream { PCAP_STREAM_AUDIO = 0, PCAP_STREAM_VIDEO = 1 };

// The standard one's-complement checksum of an IPv4 header.
uint16_t pcap_ipv4_checksum(const uint8_t *header, size_t length);

void pcap_file_header(uint8_t out[PCAP_FILE_HEADER_BYTES]);

// Writes the record headers of an n-byte datagram on port at t_us into out
// (PCAP_RECORD_OVERHEAD bytes); false when n exceeds PCAP_MAX_DATAGRAM.
bool pcap_record_header(uint8_t out[PCAP_RECORD_OVERHEAD], uint64_t t_us, uint16_t port, size_t n);

// The SDP lines of codec name for a stream, each ending in CR LF, with
// payload type pt; false (nothing written) for a name the table lacks.
bool pcap_codec_lines(pcap_stream stream, const char *name, uint8_t pt, char *out, size_t size);

// The SIP INVITE with its SDP body (audio codec on the audio port, video
// codec on the video port) and the body's real Content-Length; its length,
// or 0 when a codec is unknown or the buffer too small.
size_t pcap_sip_invite(char *out, size_t size, const char *audio_codec, const char *video_codec);

// Writes one record (headers and bytes); with rewrite_pt >= 0 the low seven
// bits of datagram byte 1 become rewrite_pt (the marker bit stays). False
// when the datagram is too long or the write fails.
bool pcap_write_record(FILE *file, uint64_t t_us, uint16_t port, const uint8_t *data, size_t n, int rewrite_pt);
