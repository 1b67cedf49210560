#pragma once
// The decoder codec tables by name: fixed names whose tables are empty until
// their codec registers one (see encoder_codecs.h for the same rule).
struct video_decoder_fns;

// The table of name, or NULL for a name outside the list.
const video_decoder_fns *video_decoder_codec_find(const char *name);
// False for an unknown name; NULL restores the empty table.
bool video_decoder_codec_register(const char *name, const video_decoder_fns *fns);
int video_decoder_node_codec_list(char *text, int size);
