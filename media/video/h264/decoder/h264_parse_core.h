#pragma once

// The decoder's parameter-set store, slice layer and macroblock layers run
// without reconstruction: what the passthrough's parser uses to learn the
// macroblock hints of a received stream it forwards. The core keeps the
// parameter sets and the open picture; its caller walks the packets and
// NAL units. One caller at a time.

#include <cstddef>
#include <cstdint>

struct h264_decoder;
struct h264_fu_state;
struct mhint;

h264_decoder *h264_parse_core_create();
void h264_parse_core_destroy(h264_decoder *core);

// Emulation prevention removed, NAL unit types 1 and 5 (slices), 7 and 8
// (parameter sets) parsed; every other type is passed over. Returns true
// when a slice found no picture or no sequence parameter set (the slice
// is dropped and error 1 or 2 recorded).
bool h264_parse_core_nal(h264_decoder *core, const uint8_t *nal, size_t length);
// The extended RTP timestamp of the packet being parsed.
void h264_parse_core_set_timestamp(h264_decoder *core, uint64_t timestamp);
// Ends (drops) the open picture and forgets the parameter sets.
void h264_parse_core_reset(h264_decoder *core);
// The open picture's error word, else the core's own.
uint32_t *h264_parse_core_current_word(h264_decoder *core);
// The core's own error word (errors outside any picture).
uint32_t *h264_parse_core_status_word(h264_decoder *core);
// The hint map of the last picture that finished clean, handed over (the
// caller owns the reference), or null.
mhint *h264_parse_core_take_hints(h264_decoder *core);
bool h264_parse_core_picture_open(const h264_decoder *core);
uint32_t h264_parse_core_pictures(const h264_decoder *core);
