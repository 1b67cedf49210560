// Text groups and elements: adding, removing, pane sizes and the per-run
// pass over all groups.
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/video/text_decider/decider_internal.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// A zeroed allocation, so new records start with null links, no job and zero counts; returns null
// when the allocator has no block.
template <typename T> T *alloc_zeroed(media_block_allocator *a)
{
    void *p = media_block_alloc(a, sizeof(T));
    if (p == nullptr)
        return nullptr;
    std::memset(p, 0, sizeof(T));
    return static_cast<T *>(p);
}

// Calls the service only when a handle is held, and always leaves the element at no job.
void release_job(video_compose_text_decider *d, text_element *e)
{
    if (e->font_job != nullptr)
        d->fonts->fns->release_job(d->fonts->user, e->font_job);
    e->font_job = nullptr;
    e->current_job = WQ_FONT_JOB_DATA_NONE;
}

// A group is processed only when at least one of its elements has a pane with positive width and
// height.
bool group_has_sized_pane(const text_group *g)
{
    for (const text_element *e = g->elements; e != nullptr; e = e->next)
        if (e->pane_width > 0 && e->pane_height > 0)
            return true;
    return false;
}

// Walking a pointer to each link handles the head and the middle alike; a group not in the list is
// left untouched.
void unlink_group(text_group **list, text_group *g)
{
    for (text_group **p = list; *p != nullptr; p = &(*p)->next) {
        if (*p == g) {
            *p = g->next;
            g->next = nullptr;
            return;
        }
    }
}

} // namespace

int text_group_clear(video_compose_text_decider *d, text_group *g, int size)
{
    wq_debugout("clear_group");
    int result = size;
    for (text_element *e = g->elements; e != nullptr; e = e->next) {
        release_job(d, e);
        if (e->bitmap != nullptr)
            videosurface_destroy(e->bitmap);
        e->bitmap = nullptr;
        int s = e->pane_height < e->max_text_height ? e->pane_height : e->max_text_height;
        // A result of 0 means unset, so the first element's value is taken: size 20 with elements
        // at 30 and 25 stays 20, and size 0 with the same elements gives 25.
        if (result == 0 || s < result)
            result = s;
    }
    return result;
}

// The decider starts on the empty font service, so no caption renders until set_fonts supplies
// another.
video_compose_text_decider *video_compose_text_decider_create(media_block_allocator *allocator)
{
    wq_media_assert(allocator != nullptr, "block_allocator!=0");
    video_compose_text_decider *d = alloc_zeroed<video_compose_text_decider>(allocator);
    if (d == nullptr)
        return nullptr;
    wq_media_marker_set(&d->marker);
    d->allocator = allocator;
    d->fonts = wq_font_service_empty();
    return d;
}

void video_compose_text_decider_destroy(video_compose_text_decider *d)
{
    if (d == nullptr)
        return;
    wq_media_marker_check(&d->marker, "text decider");
    // Every text must have been removed first; destroying frees only the decider itself.
    wq_media_assert(d->ungrouped == 0, "text_decider->ungrouped == 0");
    wq_media_assert(d->grouped == 0, "text_decider->grouped == 0");
    wq_media_marker_destroy(&d->marker, "text decider");
    media_block_free(d->allocator, d);
}

void video_compose_text_decider_set_fonts(video_compose_text_decider *d, const wq_font_service *fonts)
{
    wq_media_marker_check(&d->marker, "text decider");
    // A null service falls back to the empty one, so d->fonts is never null.
    d->fonts = fonts != nullptr ? fonts : wq_font_service_empty();
}

text_element *decider_add_text(video_compose_text_decider *d, const uint32_t *code_points, int count, uint8_t font,
                               uint8_t second_font, int8_t vertical, int8_t horizontal, uint32_t group_id,
                               uint8_t background)
{
    wq_debugout("decider_add_text");
    wq_media_marker_check(&d->marker, "text decider");
    text_element *e = alloc_zeroed<text_element>(d->allocator);
    wq_media_assert(e != nullptr, "text_element");
    wq_media_marker_set(&e->marker);
    // A negative count becomes 0, an empty text.
    if (count < 0)
        count = 0;
    // The element holds at most 64 code points; a longer text is cut here.
    if (count > TEXT_ELEMENT_MAX_CODE_POINTS)
        count = TEXT_ELEMENT_MAX_CODE_POINTS;
    // With null code_points the slots stay zero, while count keeps its clamped value.
    if (code_points != nullptr)
        std::memcpy(e->code_points, code_points, sizeof(uint32_t) * static_cast<size_t>(count));
    e->count = static_cast<uint8_t>(count);
    e->font = font;
    e->second_font = second_font;
    e->vertical = vertical;
    e->horizontal = horizontal;
    // Unknown background values fall back to none.
    e->background = background <= TEXT_BACKGROUND_LIGHT_STRIP ? background : static_cast<uint8_t>(TEXT_BACKGROUND_NONE);
    e->decider = d;

    // A nonzero group_id joins the grouped group with that id, so those texts share one size.
    text_group *g = nullptr;
    if (group_id != 0)
        for (text_group *p = d->grouped; p != nullptr; p = p->next)
            if (p->id == group_id)
                g = p;
    if (g == nullptr) {
        g = alloc_zeroed<text_group>(d->allocator);
        wq_media_assert(g != nullptr, "group");
        wq_media_marker_set(&g->marker);
        g->id = group_id;
        // Id 0 always gets a fresh group of its own, in the ungrouped list.
        text_group **list = group_id != 0 ? &d->grouped : &d->ungrouped;
        g->next = *list;
        *list = g;
    }
    // New elements go to the front of the group's list.
    e->next = g->elements;
    g->elements = e;
    e->group = g;
    // Any addition restarts the whole group, since the common size may now have to shrink.
    g->state = TEXT_GROUP_IDLE;
    wq_debugout("decider_add_text done");
    return e;
}

void decider_remove_text(video_compose_text_decider *d, text_element **element_ptr)
{
    wq_media_marker_check(&d->marker, "text decider");
    wq_media_assert(element_ptr != nullptr && *element_ptr != nullptr, "*text_element_ptr");
    text_element *e = *element_ptr;
    wq_media_marker_check(&e->marker, "text element");
    text_group *g = e->group;
    wq_media_assert(g != nullptr, "*text_group_ptr");
    wq_media_marker_check(&g->marker, "text group");
    // A grouped element is unlinked from its group, and the group is freed with its last element.
    if (g->id != 0) {
        for (text_element **p = &g->elements; *p != nullptr; p = &(*p)->next) {
            if (*p == e) {
                *p = e->next;
                break;
            }
        }
        if (g->elements == nullptr) {
            unlink_group(&d->grouped, g);
            wq_media_marker_destroy(&g->marker, "text group");
            media_block_free(d->allocator, g);
        }
    } else {
        // An ungrouped group holds exactly this one element, so the group is freed along with it.
        wq_media_assert(g->elements == e, "text_group->elements == text_element");
        wq_media_assert(e->next == 0, "text_element->next == 0");
        unlink_group(&d->ungrouped, g);
        wq_media_marker_destroy(&g->marker, "text group");
        media_block_free(d->allocator, g);
    }
    // The job and bitmap are dropped before the element's memory goes back to the allocator, and
    // the caller's pointer is set to null.
    release_job(d, e);
    if (e->bitmap != nullptr)
        videosurface_destroy(e->bitmap);
    e->bitmap = nullptr;
    wq_media_marker_destroy(&e->marker, "text element");
    media_block_free(d->allocator, e);
    *element_ptr = nullptr;
}

void decider_set_pane(text_element *e, int pane_width, int pane_height, int margin_x, int margin_y,
                      int max_text_height)
{
    wq_debugout("decider_set_pane");
    wq_media_marker_check(&e->marker, "text element");
    // Unchanged values are ignored only while the element has a job kind; an element with no job
    // always restarts its group, even when the values match.
    if (e->current_job != WQ_FONT_JOB_DATA_NONE && e->pane_width == pane_width && e->pane_height == pane_height &&
        e->margin_x == margin_x && e->margin_y == margin_y && e->max_text_height == max_text_height)
        return;
    wq_debugout("new size");
    e->pane_width = static_cast<int16_t>(pane_width);
    e->pane_height = static_cast<int16_t>(pane_height);
    e->margin_x = static_cast<int16_t>(margin_x);
    e->margin_y = static_cast<int16_t>(margin_y);
    e->max_text_height = static_cast<int16_t>(max_text_height);
    // Any change restarts the element's whole group, so every element of the group is measured
    // again.
    e->group->state = TEXT_GROUP_IDLE;
}

void text_decider_decide(video_compose_text_decider *d, int aspect_num, int aspect_den)
{
    wq_debugout("text_decider_decide");
    wq_media_marker_check(&d->marker, "text decider");
    // Ungrouped groups run before grouped ones; a group with no sized pane is skipped and keeps
    // its state.
    for (text_group *g = d->ungrouped; g != nullptr; g = g->next)
        if (group_has_sized_pane(g))
            text_group_process(d, g, aspect_num, aspect_den);
    for (text_group *g = d->grouped; g != nullptr; g = g->next)
        if (group_has_sized_pane(g))
            text_group_process(d, g, aspect_num, aspect_den);
}

videosurface *video_compose_text_decider_get_bitmap(text_element *e, int *x, int *y)
{
    wq_debugout("text decider get bitmap1");
    wq_media_marker_check(&e->marker, "text element");
    // Nothing is returned until the whole group is done, so the captions of a group appear
    // together.
    if (e->group->state != TEXT_GROUP_DONE)
        return nullptr;
    wq_debugout("text decider get bitmap2");
    wq_media_assert(e->bitmap != nullptr, "text_element->bitmap");
    int bw = e->bitmap->width, bh = e->bitmap->height;
    int px, py;
    // Horizontal below 0 places the bitmap by the left edge, above 0 by the right edge, and 0
    // centres it; offset and margin apply only to the aligned side. With pane 320, bitmap 100,
    // margin 10 and offset 2, the right case gives 208 and the centre case gives 110.
    if (e->horizontal < 0)
        px = e->bitmap_x + e->margin_x;
    else if (e->horizontal > 0)
        px = e->pane_width - bw - e->bitmap_x - e->margin_x;
    else
        px = (e->pane_width - bw) / 2;
    // Vertical works the same way, with the top edge for below 0 and the bottom edge for above 0.
    if (e->vertical < 0)
        py = e->bitmap_y + e->margin_y;
    else if (e->vertical > 0)
        py = e->pane_height - bh - e->bitmap_y - e->margin_y;
    else
        py = (e->pane_height - bh) / 2;
    if (x != nullptr)
        *x = px;
    if (y != nullptr)
        *y = py;
    // The caller gets a reference of its own, while the element keeps its own.
    return videosurface_reference(e->bitmap);
}

// Both values are read from the group, so every element of a group reports the same state and
// size.
int text_element_group_state(const text_element *e) { return e->group->state; }
int text_element_font_size(const text_element *e) { return e->group->size; }
