#pragma once

// The decoder node's steps shared between its source files.

#include <cstdint>

struct audio_decoder;
struct rtp_packet;

// Makes payload_type current for stream index (codec from the table); false
// when the table does not name it (the packet is dropped).
bool audio_decoder_change_codec(audio_decoder *node, int index, uint8_t payload_type);
// The payload after the header (and before a clear trailer); NULL when the
// lengths do not fit.
const uint8_t *audio_decoder_payload(const rtp_packet *packet, uint32_t *bytes);
// One audio packet: codec change, timestamp check with concealment, level,
// decode and push.
void audio_decoder_audio_packet(audio_decoder *node, rtp_packet *packet);
// Decodes payload (NULL: conceals) into a frame and, with push, hands it to
// the outputs. frame_type is used for concealment. Returns the samples made.
uint32_t audio_decoder_decode(audio_decoder *node, const uint8_t *payload, uint32_t bytes, bool push,
                              int32_t frame_type);
// RTP ticks of samples at the node's rate.
uint32_t audio_decoder_span(const audio_decoder *node, uint32_t samples);
// One 20 ms comfort-noise frame to the outputs; false when none was made.
bool audio_decoder_comfort_noise_frame(audio_decoder *node);
