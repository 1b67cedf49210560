#pragma once
// The decoder codec tables by name: fixed names whose tables are empty until
// their codec registers one (see encoder_codecs.h for the same rule).
#include <cstdint>

struct rtp_packet;
struct video_decoder_fns;

// The table of name, or NULL for a name outside the list.
const video_decoder_fns *video_decoder_codec_find(const char *name);
// False for an unknown name; NULL restores the empty table.
bool video_decoder_codec_register(const char *name, const video_decoder_fns *fns);
int video_decoder_node_codec_list(char *text, int size);

// A codec's look at each received packet of its payload type before the
// packet is ordered and depacketised (the RTP receiver's payload callback:
// 6 info bytes, a switch point in bytes 0, 2, 3 and 4). Kept for the exact
// name, not for the names that share its table ("h264uc" has one, "h264"
// has none); the decoder node installs it for a payload type of that
// codec. NULL removes it; false for an unknown name or a full table.
typedef void (*video_decoder_packet_probe)(struct rtp_packet *packet, uint8_t info[6]);
bool video_decoder_codec_register_probe(const char *name, video_decoder_packet_probe probe);
// The probe of exactly this name, or NULL.
video_decoder_packet_probe video_decoder_codec_find_probe(const char *name);
