#pragma once
// The drawing library of the video pipeline: copies of rectangles between
// surfaces with clipping and alpha, fills, constant-colour blends through
// masks, label backgrounds (plaques), lines, named colours, picture hashes
// and frame-number marks. Works on YUV420 (with optional alpha plane), NV12,
// NV21, RGB32 and, for fills, RGB565.
//
// Colour words: for YUV surfaces Y in bits 0-7, U 8-15, V 16-23, alpha
// 24-31; for RGB32 the pixel itself (0xAARRGGBB); RGB565 fills take the low
// 16 bits. Positions and sizes travel packed in 32-bit words: low half x (or
// w), high half y (or h), both signed 16-bit.
//
// Rectangles and positions of copies and blends must be multiples of the
// format alignment (2 for YUV formats); a violation is fatal. Everything is
// clipped to the surfaces (and the optional clip rectangle) first.
//
// Threads: all operations run on the caller's thread; a destination has one
// writer at a time. The colour registry has its own lock.
#include <cstdint>

#include "media/video/videosurface/videosurface.h"

struct videoutils_rect {
    int16_t x, y, w, h;
};

inline uint32_t videoutils_pack(int x, int y)
{
    return (static_cast<uint32_t>(static_cast<uint16_t>(x))) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}
inline int videoutils_low(uint32_t packed) { return static_cast<int16_t>(packed & 0xFFFF); }
inline int videoutils_high(uint32_t packed) { return static_cast<int16_t>(packed >> 16); }

constexpr uint32_t VIDEOUTILS_YUV_BLACK = 0xff808000u;
constexpr uint32_t VIDEOUTILS_RGB_BLACK = 0xff000000u;
constexpr int VIDEOUTILS_REGISTRY_BASE = 256; // palette index of registry entry 0

// --- copies ---------------------------------------------------------------
void videosurface_blit(videosurface *dst, int dst_x, int dst_y, videosurface *src, int src_x, int src_y, int w, int h);
// Copies src_rect of src to dst_position of dst, compositing alpha: both
// with alpha (YUV420) -> "over" with the destination's alpha; only the
// source -> blended by the source alpha; none -> copied (a destination alpha
// plane becomes 255 there). A source of another format is converted first.
void videosurface_clipped_copy(videosurface *dst, uint32_t dst_position, videosurface *src,
                               const videoutils_rect *src_rect, const videoutils_rect *clip);
// alpha 255: the plain copy; otherwise src over dst at that constant alpha
// (YUV420 destination, neither surface with alpha).
void videosurface_clipped_copy_constant_alpha(videosurface *dst, uint32_t dst_position, videosurface *src,
                                              const videoutils_rect *src_rect, const videoutils_rect *clip,
                                              uint8_t alpha);
// A deep copy (alpha plane, metadata, pane data and hints carried).
videosurface *videosurface_copy(videosurface *s);

// --- fills ----------------------------------------------------------------
void videosurface_set(videosurface *s, uint32_t position, uint32_t size, uint32_t colour, const videoutils_rect *clip);
void videosurface_set_packed(videosurface *s, uint32_t position, uint32_t size, uint32_t colour);
void videosurface_set_alpha(videosurface *s, uint32_t position, uint32_t size, uint8_t alpha,
                            const videoutils_rect *clip);
void videosurface_fill_black(videosurface *s);
void videosurface_fill(videosurface *s, uint32_t colour);
void videosurface_fill_alpha(videosurface *s, uint8_t alpha);

// --- blends through masks ---------------------------------------------------
void videosurface_constant_source_blend(videosurface *dst, uint32_t dst_position, uint32_t colour, videosurface *mask,
                                        const videoutils_rect *mask_rect, const videoutils_rect *clip);
void videosurface_greyscale_blend(videosurface *dst, int x, int y, videosurface *mask);

// --- plaques ----------------------------------------------------------------
// A YUV420 surface with alpha behind a text of text_w x text_h: type 0
// transparent, 1 rounded (a = x radius, b = y radius, c = colour word), 2 a
// bar (a = bar width, b = colour word, c = pad y). *text_x, *text_y get
// where the text goes. Null for an unknown type is not possible: fatal.
videosurface *videosurface_plaque(int text_w, int text_h, int type, uint32_t a, uint32_t b, uint32_t c, int pad_x,
                                  int pad_y, int *text_x, int *text_y);

// --- lines ------------------------------------------------------------------
void videosurface_draw_line(videosurface *s, int x, int y, int dx, int dy, int palette_index);
void videosurface_draw_rect_outline(videosurface *s, int x, int y, int w, int h, int palette_index);
void videosurface_draw_cross(videosurface *s, int x, int y, int size, int palette_index);

// --- colours ----------------------------------------------------------------
// The colour word of a palette index (1..7) or registry entry (256 + n) for
// a surface format (the RGB word for RGB32 and RGB24). Unknown indexes are
// fatal ("unknown colour %d\n").
uint32_t videoutils_colour(uint32_t fmt, int palette_index);
// Index of an entry with this RGB word (made with its BT.709 YUV word).
int videoutils_register_colour(uint32_t rgb);
int videoutils_registry_capacity(); // for tests

// --- hashes and marks ---------------------------------------------------------
uint32_t videosurface_hash(videosurface *s, bool with_chroma);
// Stamps value at (16, 16) and (width - 96, height - 32); a YUV420 surface
// too small for both marks is left as it is.
void videosurface_write_frame_number(videosurface *s, uint16_t value);
// The stamped value, or -1 when the two marks disagree or do not fit.
int videosurface_read_frame_number(videosurface *s);
videosurface *videosurface_random(int width, int height);
