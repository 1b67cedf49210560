#pragma once
// The compose queue's record and its operation buffer.
//
// Operations follow one another in one byte buffer. Each starts with a code
// byte at the current used offset (bits 0-6: 1 solid, 2 copy; bit 7:
// disabled); its body starts at the next multiple of 8 strictly above the
// code byte:
//   solid body, 12 bytes: x, y, width, height (int16 each), colour (uint32)
//   copy body, 16 bytes:  src x, src y, width, height, dst x, dst y,
//                         source index (int16 each), alpha, spare (uint8)
#include <cstddef>
#include <cstdint>

#include "media/video/compose_queue/compose_queue.h"

constexpr uint8_t COMPOSE_QUEUE_OP_SOLID = 1;
constexpr uint8_t COMPOSE_QUEUE_OP_COPY = 2;
constexpr uint8_t COMPOSE_QUEUE_OP_DISABLED = 0x80;
constexpr uint8_t COMPOSE_QUEUE_OP_CODE_MASK = 0x7F;

struct compose_queue_op_solid_t {
    int16_t x, y, width, height;
    uint32_t colour;
};
struct compose_queue_op_surface_copy_t {
    int16_t src_x, src_y, width, height, dst_x, dst_y, src_index;
    uint8_t alpha;
    uint8_t spare;
};
static_assert(sizeof(compose_queue_op_solid_t) == 12, "solid body");
static_assert(sizeof(compose_queue_op_surface_copy_t) == 16, "copy body");

constexpr int COMPOSE_QUEUE_BUF_STEP = 256;
constexpr int COMPOSE_QUEUE_MAX_BUF = 1024 * 1024 * static_cast<int>(sizeof(compose_queue_op_surface_copy_t));
constexpr int COMPOSE_QUEUE_SRC_STEP = 16;
constexpr int COMPOSE_QUEUE_MAX_SRC = 1024 * 1024;

struct cq_rect {
    int16_t x, y, width, height;
};

struct compose_queue {
    videosurface *dst;
    videosurface **src;
    int num_src;
    int max_src;
    uint8_t *buf;
    int buf_used;
    int buf_size;
    int flush_start;
    cq_rect clip;
    cq_rect extent;
    uint32_t fmt;
    int32_t width, height;
    uint32_t marker;
    uint8_t started_frame;
    videosurface *passthrough_parent;
    int32_t passthrough_x, passthrough_y;
    uint32_t reasons;
    uint32_t flags;
};

inline int cq_body_offset(int code_offset) { return (code_offset + 8) & ~7; }

void compose_queue_check(const compose_queue *q);
// Performs the frame (filter and draw passes) and resets the queue.
videosurface *compose_queue_flush(compose_queue *q, int *out_x, int *out_y);
