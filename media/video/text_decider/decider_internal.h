#pragma once
// Records of the text decider.
#include <cstdint>

#include "media/video/text_decider/font_service.h"
#include "media/video/text_decider/text_decider.h"

struct text_group;

struct text_element {
    uint32_t marker;
    uint32_t code_points[TEXT_ELEMENT_MAX_CODE_POINTS];
    uint8_t count;
    uint8_t font;
    uint8_t second_font;
    int8_t vertical;
    int8_t horizontal;
    int16_t pane_width, pane_height, max_text_height, margin_x, margin_y;
    text_element *next;
    wq_font_job *font_job;
    int current_job; // wq_font_job_data
    text_group *group;
    videosurface *bitmap;
    int16_t bitmap_x, bitmap_y;
    uint8_t background;
    video_compose_text_decider *decider;
};

struct text_group {
    uint32_t marker;
    uint32_t id;
    int scaled_size;
    int size;
    int state;
    text_element *elements;
    text_group *next;
};

struct video_compose_text_decider {
    uint32_t marker;
    text_group *ungrouped;
    text_group *grouped;
    media_block_allocator *allocator;
    const wq_font_service *fonts;
};

// The state machine's pass over one group.
void text_group_process(video_compose_text_decider *d, text_group *g, int aspect_num, int aspect_den);
// Drops every element's job and bitmap; returns the smallest of size (when
// not 0) and each element's min(pane height, maximum text height).
int text_group_clear(video_compose_text_decider *d, text_group *g, int size);
// Makes (or finds in the cache) the element's finished bitmap.
void text_element_render(video_compose_text_decider *d, text_element *e, int aspect_num, int aspect_den);
