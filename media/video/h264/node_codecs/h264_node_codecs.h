#pragma once
// The H.264 codec in the video nodes' codec tables: one encoder row and one
// decoder row serve "h264", "h264hp", "h264uc" and "h264_tip"; "h264uc"
// streams get the PACSI probe on their RTP receiver; the parse-only parser
// takes the place of the video passthrough's stand-in. The media framework
// calls h264_node_codecs_register once at start-up, before nodes are made;
// calling it again changes nothing.

struct video_decoder_fns;
struct video_encoder_fns;

const video_encoder_fns *h264_node_encoder_fns();
const video_decoder_fns *h264_node_decoder_fns();
void h264_node_codecs_register();
