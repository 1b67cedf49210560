#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/common/h264_bit_writer.h"

// Stand-in for the media layer's media-control container until the media
// common module provides it: a reference-counted queue of whole
// media-control messages (8-byte header, then the payload), appended at
// the back and taken from the front.
//
//   byte 0      version 0x12
//   byte 1      type
//   bytes 2..3  payload length, big-endian, below 1000
//   bytes 4..7  identifier

#define WQ_MEDIA_CONTROL_VERSION 0x12
#define WQ_MEDIA_CONTROL_HEADER_LENGTH 8
#define WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH 1000

// The 16 bytes that open a serialised container (in-band SEI payload).
extern const uint8_t h264_media_control_uuid[16];

struct h264_mc_container;

// A new container holding nothing, with one reference; null when memory is
// short. name labels log lines.
h264_mc_container *h264_mc_container_create(const char *name, size_t initial_capacity);
void h264_mc_container_add_ref(h264_mc_container *c);
// Drops one reference; the last frees the container.
void h264_mc_container_release(h264_mc_container *c);
// True for null or a container holding no bytes.
bool h264_mc_container_is_empty(const h264_mc_container *c);
// Appends serialised messages after checking every header and length.
// False, and nothing appended, when they are not whole valid messages.
bool h264_mc_container_append_raw(h264_mc_container *c, const uint8_t *bytes, size_t length);
// Bytes queued.
size_t h264_mc_container_size(const h264_mc_container *c);
// Writes the 16 identifier bytes and then whole messages from the front
// while they fit in (max_bits - 128) / 8 bytes, stopping at the first that
// does not, and removes the written ones. False (nothing written) when
// max_bits is 135 or less or not even the first message fits.
bool h264_mc_container_serialise(h264_mc_container *c, h264_bit_writer *w, size_t max_bits);

// The four header bytes of a message (version, type, big-endian length);
// a length of 1000 or more stops the process.
void wq_media_control_write_header(uint8_t *buffer, uint8_t type, size_t length);
