#pragma once
// The encoder codec tables by name. The names are fixed; each name's table
// is empty (no create slot) until its codec registers one, so a build
// without a codec configures no instance for it rather than failing.
//
// Threads: register at start-up (or in a test's set-up) before nodes use
// the tables; lookups from any thread.

struct video_encoder_fns;

// The table of name, or NULL for a name outside the list.
const video_encoder_fns *video_encoder_codec_find(const char *name);
// Installs fns for every name that shares the table of name (the four H.264
// modes share one, so do "webm", "vp8" and "vp9"). NULL restores the empty
// table. False for an unknown name.
bool video_encoder_codec_register(const char *name, const video_encoder_fns *fns);
// "h264 h264uc h264_tip h261 h263 " and the optional codecs that exist.
int video_encoder_node_codec_list(char *text, int size);
