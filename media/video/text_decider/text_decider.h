#pragma once
// Captions over compose panes. Texts are gathered in groups; every text of a
// group gets the same font size, the largest that lets each fit its pane's
// width, so the captions of a row of panes look alike. Glyphs come from a
// font service (font_service.h) through jobs: first the extent, then the
// bitmap. Finished bitmaps on their background shape are kept in a
// process-wide cache keyed by content, so the same caption is rendered once.
// Each group is a small state machine advanced once per compose run.
//
// Threads: owned by one compose and called on its run (the cache has its own
// locks).
#include <cstdint>

struct media_block_allocator;
struct videosurface;
struct wq_font_service;
struct video_compose_text_decider;
struct text_element;

enum text_group_state : int {
    TEXT_GROUP_IDLE = 0,
    TEXT_GROUP_PRECHARGING_EXTENT = 1,
    TEXT_GROUP_DECIDING = 2,
    TEXT_GROUP_PRECHARGING_BITMAP = 3,
    TEXT_GROUP_DECIDED = 4,
    TEXT_GROUP_RENDERED_TEXT = 5,
    TEXT_GROUP_DONE = 6,
};

enum text_background : uint8_t {
    TEXT_BACKGROUND_NONE = 0,
    TEXT_BACKGROUND_CARTOUCHE = 1,
    TEXT_BACKGROUND_STRIP = 2,
    TEXT_BACKGROUND_LIGHT_STRIP = 3,
};

constexpr int TEXT_ELEMENT_MAX_CODE_POINTS = 64;
constexpr uint8_t TEXT_NO_SECOND_FONT = 255;

video_compose_text_decider *video_compose_text_decider_create(media_block_allocator *allocator);
// Every text must have been removed first.
void video_compose_text_decider_destroy(video_compose_text_decider *decider);
// The service used from now on (null: the empty service).
void video_compose_text_decider_set_fonts(video_compose_text_decider *decider, const wq_font_service *fonts);

// A text of count UCS-4 code points (more than 64 are cut to 64) at vertical
// (-1 top, 0 centre, +1 bottom) and horizontal (-1 left, 0 centre, +1 right)
// position; group_id 0: a group of its own. background: text_background.
text_element *decider_add_text(video_compose_text_decider *decider, const uint32_t *code_points, int count,
                               uint8_t font, uint8_t second_font, int8_t vertical, int8_t horizontal,
                               uint32_t group_id, uint8_t background);
// Removes and frees the element (*element is cleared).
void decider_remove_text(video_compose_text_decider *decider, text_element **element);
// The pane the text goes on; a change restarts the element's group.
void decider_set_pane(text_element *element, int pane_width, int pane_height, int margin_x, int margin_y,
                      int max_text_height);
// Advances every group with a sized pane by one pass; (aspect_num,
// aspect_den) is the output's pixel aspect ratio (0 den: square pixels).
void text_decider_decide(video_compose_text_decider *decider, int aspect_num, int aspect_den);

// A new reference to the element's bitmap and its position in the pane, or
// null while its group is not finished.
videosurface *video_compose_text_decider_get_bitmap(text_element *element, int *x, int *y);

// For tests and the HUD.
int text_element_group_state(const text_element *element);
int text_element_font_size(const text_element *element);
