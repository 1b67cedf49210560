#pragma once
// The in-band wire forms of layout_info: versions 3, 4 and 5, bit streams
// written most significant bit first and padded with zero bits to a whole
// byte. Versions 4 and 5 predict each pane from the ones before it and end
// with a 16-bit check word over the layout hash and an optional supplement.
// The field tables are drawn above the code in layout_serialize.cpp.
//
// Reading is safe on network data: the reader never runs past the given
// bytes, a truncated or corrupt stream gives no layout, and a layout the
// writer would refuse (pane flags outside 0xFDFF, a logical pane in a layout
// without logical information) is refused as well. Threads: any.
#include <cstddef>
#include <cstdint>

struct layout_info;

constexpr int LAYOUT_MAX_SUPPLEMENT_BYTES = 256;

// Writes li in the version of its preferred_tx_version (above 4: 5; below 4:
// 3; else 4). supplement (up to 256 bytes, versions 4 and 5 only) feeds the
// check word and is written after the panes. With sort, panes are written in
// row order on a copy and dropped from the end until the layout fits
// (logged). Returns the bytes written, 0 when nothing fitted. name labels
// the log line (null: "(unknown)").
size_t layout_info_serialize(layout_info *li, uint8_t *buffer, size_t size, const uint8_t *supplement,
                             size_t supplement_length, bool sort, const char *name);

// Reads a layout (reference count 1) or null: a truncated stream, a wrong
// check word (unless skip_check) or more than 128 panes. An unknown version
// gives an empty layout with incompatible_version 1.
layout_info *layout_info_deserialize(const uint8_t *data, size_t length, bool skip_check);

// Deserialises data with skip_check and compares it with li; a mismatch is
// printed in full. True when they match.
bool layout_info_serialize_verify(layout_info *li, const uint8_t *data, size_t length);

// True when the writer accepts li: pane flags within 0xFDFF, logical panes
// only in a layout with logical information, and every field whose presence
// flag is clear zero.
bool layout_info_is_writable(const layout_info *li);

// The check word of a layout hash and supplement hash.
uint16_t layout_info_check_word(uint32_t layout_hash, uint32_t supplement_hash);
