// The compose record: creation and destruction, the 64 pane slots and every
// pane and output setting.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/video/compose/compose_internal.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/resolution_chooser/resolution_chooser.h"
#include "media/video/retiming_fifo/surface_retiming_fifo.h"
#include "media/video/text_decider/text_decider.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Periods are in 90 kHz ticks, as video_compose_set_max_fps computes 90000 / fps, so 3000 ticks is
// 30 fps.
constexpr int kDefaultFramePeriod = 3000;
constexpr int kDefaultBorderColour = 2;
constexpr int kDefaultHighlightColour = 3;
constexpr int kDefaultBackgroundColour = 1;
constexpr int32_t kDefaultThreshold60 = 1200000;
constexpr int32_t kDefaultResumeDelay = 2700;  // 30 ms
constexpr int32_t kDefaultSwitchUpDelay = 9000; // 100 ms
constexpr uint64_t kSuspendHold = 180000;       // 2 s
constexpr int kDefaultHighlightThickness = 6;   // at 1080 lines
constexpr int kDefaultConsumerVersion = 4;
// Buffer size for the server-name container, which video_compose_set_pane_server_name creates
// lazily.
constexpr size_t kServerNameContainerBytes = 2048;

// Switched from the framework's thread, read by every compose's run.
std::atomic<bool> g_auto_crop{true};
// Starts off; video_compose_set_hud writes it and video_compose_hud_switch reads it.
std::atomic<bool> g_hud{false};

// Connect callback handed to every pane's input connection; it ignores the event.
void input_connect_notify(void *, int, int) {}

// Push callback for a pane's input; owner is the pane registered in video_compose_create_pane. A
// surface enters the pane's retiming fifo only while the compose's output is connected. The return
// value is 1 in both cases.
int input_push(void *owner, videosurface *s)
{
    compose_pane *pane = static_cast<compose_pane *>(owner);
    wq_debugout("comp add");
    wq_media_assert(pane->marker == VIDEO_COMPOSE_PANE_MARKER, "pane->marker==0xba1dba1d");
    if (video_output_connection_is_connected(&pane->comp->output))
        surface_retiming_fifo_add(pane->fifo, s);
    return 1;
}

// Copies the pane's backchannel under the compose lock, so the caller gets a copy taken under the
// same lock that writers of the backchannel use. A null answer returns before the lock is taken.
void input_query(void *owner, video_backchannel *answer)
{
    compose_pane *pane = static_cast<compose_pane *>(owner);
    if (answer == nullptr)
        return;
    std::lock_guard<std::mutex> guard(pane->comp->lock);
    *answer = pane->backchannel;
}

// Frees one pane and everything it holds, but does not touch its slot or pane_count; callers clear
// the slot first. The marker is set dead first, so any later marker assert on this pane fails.
void destroy_pane_sub(video_compose *comp, compose_pane *pane)
{
    wq_debugout("compose_destroy_pane_sub");
    pane->marker = VIDEO_COMPOSE_PANE_MARKER_DEAD;
    // The input connection is torn down before the fifo that input_push feeds.
    video_input_connection_destroy(&pane->input);
    if (pane->surf != nullptr)
        videosurface_destroy(pane->surf);
    pane->surf = nullptr;
    surface_retiming_fifo_destroy(pane->fifo);
    // Rebuilds the shared name container without this pane's uid entry and replaces the old one,
    // which is then released.
    if (comp->server_names != nullptr && pane->has_uid) {
        wq_media_control_container *rest =
            wq_media_control_container_without(comp->server_names, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, pane->uid);
        wq_media_control_container_release(comp->server_names);
        comp->server_names = rest;
    }
    compose_blob_free_all(comp, &pane->input_blobs);
    compose_blob_free_all(comp, &pane->pane_blobs);
    media_block_free(comp->allocator, pane);
    wq_debugout("compose_destroy_pane_sub ok");
}

// Removes the pane's text element from the decider and destroys its rendered bitmap.
void drop_text(video_compose *comp, compose_pane *pane)
{
    if (pane->text != nullptr)
        decider_remove_text(comp->text_decider, &pane->text);
    if (pane->text_bitmap != nullptr)
        videosurface_destroy(pane->text_bitmap);
    // Cleared so a later flush or destroy cannot destroy the bitmap twice.
    pane->text_bitmap = nullptr;
}

} // namespace

bool video_compose_auto_crop_switch() { return g_auto_crop.load(); }
bool video_compose_hud_switch() { return g_hud.load(); }

// Draws again until the value is nonzero, so 0 is never returned.
uint32_t compose_random_ssrc()
{
    uint32_t v;
    do
        v = wq_random();
    while (v == 0);
    return v;
}

void compose_check(const video_compose *comp)
{
    wq_media_assert(comp != nullptr, "comp");
    wq_media_assert(comp->marker == VIDEO_COMPOSE_MARKER, "comp->marker==0xba1dee");
}

// Probes slots starting at input_index masked to the table size, so the slot count must stay a
// power of two. For example, with 64 slots, index 70 starts at slot 6, then 7, and so on, wrapping
// round. Empty slots are skipped rather than ending the search, because destroyed panes leave
// holes. All slots are visited before null is returned. With remove set, the found slot is
// cleared.
compose_pane *compose_find_pane(video_compose *comp, int input_index, bool remove)
{
    for (int k = 0; k < VIDEO_COMPOSE_MAX_PANES; k++) {
        int slot = (input_index + k) & (VIDEO_COMPOSE_MAX_PANES - 1);
        compose_pane *p = comp->panes[slot];
        if (p == nullptr)
            continue;
        wq_media_assert(p->marker == VIDEO_COMPOSE_PANE_MARKER, "pane->marker==0xba1dba1d");
        if (p->input_index == input_index) {
            if (remove)
                comp->panes[slot] = nullptr;
            return p;
        }
    }
    return nullptr;
}

// For setters that require the pane to exist; a missing pane fails the assert.
compose_pane *compose_pane_or_assert(video_compose *comp, int input_index)
{
    compose_check(comp);
    compose_pane *p = compose_find_pane(comp, input_index, false);
    wq_media_assert(p != nullptr, "pane!=0");
    return p;
}

// Linear scan from slot 0 rather than a probe; returns the slot index or -1.
int video_compose_pane_slot(video_compose *comp, int input_index)
{
    compose_check(comp);
    for (int s = 0; s < VIDEO_COMPOSE_MAX_PANES; s++)
        if (comp->panes[s] != nullptr && comp->panes[s]->input_index == input_index)
            return s;
    return -1;
}

// Count kept by video_compose_create_pane and video_compose_destroy_pane.
int video_compose_pane_count(video_compose *comp)
{
    compose_check(comp);
    return comp->pane_count;
}

// Uses the global environment when none is given. Returns null if the block cannot be allocated.
video_compose *video_compose_create(media_environment *environment, uint32_t format_mask, const char *name)
{
    wq_debugout("compose create");
    if (environment == nullptr)
        environment = media_environment_get_global();
    wq_media_assert(environment->default_block_allocator != nullptr, "media_environment->block_allocator!=0");
    void *block = media_block_alloc(environment->default_block_allocator, sizeof(video_compose));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, sizeof(video_compose));
    // The block is zeroed and then constructed in place, so video_compose_destroy must call the
    // destructor explicitly before freeing it.
    video_compose *comp = new (block) video_compose();
    comp->environment = environment;
    comp->allocator = environment->default_block_allocator;
    comp->clock = environment->default_clock;
    comp->marker = VIDEO_COMPOSE_MARKER;
    // A null name becomes empty; longer names are truncated to the name buffer.
    std::snprintf(comp->name, sizeof comp->name, "%s", name != nullptr ? name : "");
    comp->chooser = video_compose_chooser_create(comp->allocator, comp->name);
    video_output_connection_init(&comp->output, comp, nullptr);
    comp->format_mask = format_mask;
    comp->output_timestamp = wq_random();
    // Unlike the timestamp, the SSRC goes through compose_random_ssrc, so it is never 0.
    comp->output_ssrc = compose_random_ssrc();
    comp->text_decider = video_compose_text_decider_create(comp->allocator);
    comp->frame_period = kDefaultFramePeriod;
    comp->border_colour = kDefaultBorderColour;
    comp->highlight_colour = kDefaultHighlightColour;
    comp->bitrate_threshold_60fps = kDefaultThreshold60;
    comp->min_frame_period = kDefaultFramePeriod;
    comp->background_colour = kDefaultBackgroundColour;
    // zero_delay_main starts at -1, distinct from any slot index.
    comp->zero_delay_main = -1;
    comp->resume_delay = kDefaultResumeDelay;
    comp->hints.switch_up_delay = kDefaultSwitchUpDelay;
    comp->report_period_start_ms = media_clock_get_ms(comp->clock);
    comp->queue = compose_queue_create();
    wq_media_assert(comp->queue != nullptr, "comp->compose_queue");
    comp->consumer_version = kDefaultConsumerVersion;
    comp->dock_colour = kDefaultBorderColour;
    comp->highlight_thickness_1080 = kDefaultHighlightThickness;
    comp->highlight_thickness = kDefaultHighlightThickness;
    return comp;
}

// Tears down in dependency order. A pending snapshot is answered with a null surface. Panes are
// destroyed before the server-name container is released, because destroy_pane_sub edits that
// container. The allocator is saved before the destructor runs, because comp's fields may not be
// read afterwards.
void video_compose_destroy(video_compose *comp)
{
    compose_check(comp);
    wq_debugout("video_compose_destroy");
    if (comp->snapshot.active && comp->snapshot.callback != nullptr)
        comp->snapshot.callback(comp->snapshot.user, nullptr);
    comp->snapshot = video_compose_snapshot{};
    for (int s = 0; s < VIDEO_COMPOSE_MAX_PANES; s++) {
        compose_pane *p = comp->panes[s];
        if (p == nullptr)
            continue;
        comp->panes[s] = nullptr;
        drop_text(comp, p);
        destroy_pane_sub(comp, p);
    }
    comp->pane_count = 0;
    wq_media_control_container_release(comp->server_names);
    comp->server_names = nullptr;
    compose_blob_free_all(comp, &comp->compose_blobs);
    video_output_connection_destroy(&comp->output);
    if (comp->previous_output != nullptr)
        videosurface_destroy(comp->previous_output);
    comp->previous_output = nullptr;
    video_compose_chooser_destroy(comp->chooser);
    video_compose_text_decider_destroy(comp->text_decider);
    compose_queue_destroy(comp->queue);
    comp->marker = VIDEO_COMPOSE_MARKER_DEAD;
    media_block_allocator *allocator = comp->allocator;
    comp->~video_compose();
    media_block_free(allocator, comp);
    wq_debugout("video_compose_destroy ok");
}

// Asserts that the pane exists.
video_input_connection *video_compose_get_input(video_compose *comp, int input_index)
{
    wq_debugout("video compose get input");
    return &compose_pane_or_assert(comp, input_index)->input;
}

video_output_connection *video_compose_get_output(video_compose *comp)
{
    compose_check(comp);
    return &comp->output;
}

// Does nothing but print an error message.
void video_compose_set_size(video_compose *, int, int)
{
    std::printf("video_compose: ERROR video_compose_set_size should no longer be called!\n");
}

// Only prints the message pointer and length.
void video_compose_backchannel_message(video_compose *comp, const uint8_t *data, int length)
{
    std::printf("comp %p backchannel message %p %d\n", static_cast<void *>(comp), static_cast<const void *>(data),
                length);
}

// Asserts that no pane has this index. It then takes the first free slot in the same probe order
// that compose_find_pane uses, so lookups start where the pane was placed. If all slots are full
// or allocation fails, it returns silently and pane_count is unchanged.
void video_compose_create_pane(video_compose *comp, int input_index)
{
    compose_check(comp);
    wq_media_assert(0 == compose_find_pane(comp, input_index, false), "0==compose_find_pane(comp, input_index)");
    int slot = -1;
    for (int k = 0; k < VIDEO_COMPOSE_MAX_PANES && slot < 0; k++) {
        int s = (input_index + k) & (VIDEO_COMPOSE_MAX_PANES - 1);
        if (comp->panes[s] == nullptr)
            slot = s;
    }
    if (slot < 0)
        return;
    void *block = media_block_alloc(comp->allocator, sizeof(compose_pane));
    if (block == nullptr)
        return;
    std::memset(block, 0, sizeof(compose_pane));
    compose_pane *p = static_cast<compose_pane *>(block);
    p->input_index = input_index;
    p->significant = 1;
    // 0.5 is the midpoint of the 0.0 to 1.0 range that video_compose_set_pane_mismatch produces.
    p->mismatch = 0.5f;
    // Set so the pane's first location is treated as changed.
    p->location_changed = 1;
    p->last_new_surface = media_clock_get_90khz(comp->clock);
    p->comp = comp;
    video_input_connection_init(&p->input, p, input_push, input_query, input_connect_notify);
    char fifo_name[96];
    // For example, compose "main" and index 3 give the fifo name "main_input_3".
    std::snprintf(fifo_name, sizeof fifo_name, "%s_input_%d", comp->name, input_index);
    p->fifo = surface_retiming_fifo_create(comp->environment, fifo_name);
    surface_retiming_fifo_set_trace(p->fifo, &comp->trace);
    // The live marker is set only after every field is ready, just before the pane is published in
    // its slot.
    p->marker = VIDEO_COMPOSE_PANE_MARKER;
    comp->panes[slot] = p;
    comp->pane_count++;
}

// compose_find_pane with remove set clears the slot before the pane is freed; a missing pane fails
// the assert.
void video_compose_destroy_pane(video_compose *comp, int input_index)
{
    compose_check(comp);
    wq_debugout("compose destroy pane");
    compose_pane *p = compose_find_pane(comp, input_index, true);
    wq_media_assert(p != nullptr, "pane!=0");
    drop_text(comp, p);
    destroy_pane_sub(comp, p);
    comp->pane_count--;
    wq_debugout("compose destroy pane ok");
}

// An unknown index is ignored here, whereas the setters assert. Queued surfaces, the text bitmap
// and the current surface are dropped, but the text element stays.
void video_compose_flush_pane(video_compose *comp, int input_index)
{
    compose_check(comp);
    compose_pane *p = compose_find_pane(comp, input_index, false);
    if (p == nullptr)
        return;
    surface_retiming_fifo_flush(p->fifo);
    if (p->text_bitmap != nullptr)
        videosurface_destroy(p->text_bitmap);
    p->text_bitmap = nullptr;
    if (p->surf != nullptr)
        videosurface_destroy(p->surf);
    p->surf = nullptr;
}

void video_compose_set_pane_geometry(video_compose *comp, int i, int xden, int yden, int x, int y, int w, int h)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    p->xden = static_cast<int16_t>(xden);
    p->yden = static_cast<int16_t>(yden);
    p->x = static_cast<int16_t>(x);
    p->y = static_cast<int16_t>(y);
    p->width = static_cast<int16_t>(w);
    p->height = static_cast<int16_t>(h);
    // The pane is large when its area is more than half the reference area. For example, with xden
    // = yden = 100: w = h = 80 gives 12800 > 10000, so it is large; w = h = 70 gives 9800, so it
    // is not. The product uses 64-bit arithmetic.
    p->large = static_cast<int64_t>(xden) * yden < 2ll * w * h;
}

// Clamps to 0 to 100 and scales to 0.0 to 1.0: 150 gives 1.0, 25 gives 0.25, and -5 gives 0.0.
void video_compose_set_pane_mismatch(video_compose *comp, int i, int percent)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    p->mismatch = static_cast<float>(percent) * 0.01f;
}

void video_compose_set_pane_type(video_compose *comp, int i, bool significant, bool content)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    p->significant = significant;
    p->content = content;
}

// A pane may become transparent only while its input is unconnected; turning transparency off is
// not checked.
void video_compose_set_pane_transparent(video_compose *comp, int i, bool on)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    if (on)
        wq_media_assert(!p->input.connected_to, "!pane->input.connected_to");
    p->transparent = on;
}

void video_compose_set_pane_layer(video_compose *comp, int i, int layer)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    // Only layers 0 and 1 are accepted.
    wq_media_assert(layer == 0 || layer == 1, "layer==0||layer==1");
    p->layer = static_cast<int16_t>(layer);
}

void video_compose_set_pane_uid(video_compose *comp, int i, bool has_uid, uint32_t uid)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    p->has_uid = has_uid;
    // The uid is zeroed without has_uid; destroy_pane_sub removes the server-name entry only when
    // has_uid is set.
    p->uid = has_uid ? uid : 0;
}

void video_compose_set_pane_border(video_compose *comp, int i, bool on) { compose_pane_or_assert(comp, i)->border = on; }
void video_compose_set_pane_highlight_border(video_compose *comp, int i, bool on)
{
    compose_pane_or_assert(comp, i)->highlight_border = on;
}
void video_compose_set_pane_focus(video_compose *comp, int i, bool on) { compose_pane_or_assert(comp, i)->focus = on; }
void video_compose_set_pane_loudest_speaker(video_compose *comp, int i, bool on)
{
    compose_pane_or_assert(comp, i)->loudest_speaker = on;
}
void video_compose_set_pane_spacing_crop_x(video_compose *comp, int i, int crop)
{
    compose_pane_or_assert(comp, i)->spacing_crop_x = static_cast<int16_t>(crop);
}
void video_compose_set_pane_spacing_crop_y(video_compose *comp, int i, int crop)
{
    compose_pane_or_assert(comp, i)->spacing_crop_y = static_cast<int16_t>(crop);
}
void video_compose_set_pane_blanking_timeout(video_compose *comp, int i, int ms)
{
    // Converts to 90 kHz ticks: 500 ms becomes 45000. Zero or negative values become 0.
    compose_pane_or_assert(comp, i)->blanking_timeout = ms > 0 ? static_cast<uint32_t>(ms) * 90 : 0;
}
void video_compose_set_pane_location_report(video_compose *comp, int i, bool on)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    p->location_report = on;
    // Marked changed so the location is treated as new once reporting is switched.
    p->location_changed = 1;
}
void video_compose_set_pane_min_delay(video_compose *comp, int i, int ms)
{
    // Milliseconds become 90 kHz ticks for the fifo: 40 ms is 3600.
    surface_retiming_fifo_set_min_delay(compose_pane_or_assert(comp, i)->fifo, ms * 90);
}
void video_compose_set_pane_max_delay(video_compose *comp, int i, int ms)
{
    surface_retiming_fifo_set_max_delay(compose_pane_or_assert(comp, i)->fifo, ms * 90);
}

// Any existing text is dropped first, so a pane holds at most one text element. The decider's
// element is stored on the pane and returned.
text_element *video_compose_insert_text(video_compose *comp, int i, const uint32_t *code_points, int count,
                                        int vertical, int horizontal, uint32_t group, uint8_t font,
                                        uint8_t second_font, uint8_t background)
{
    compose_pane *p = compose_pane_or_assert(comp, i);
    drop_text(comp, p);
    p->text = decider_add_text(comp->text_decider, code_points, count, font, second_font,
                               static_cast<int8_t>(vertical), static_cast<int8_t>(horizontal), group, background);
    return p->text;
}

void video_compose_remove_text(video_compose *comp, int i) { drop_text(comp, compose_pane_or_assert(comp, i)); }

void video_compose_set_text_fonts(video_compose *comp, const wq_font_service *fonts)
{
    compose_check(comp);
    video_compose_text_decider_set_fonts(comp->text_decider, fonts);
}

// Checks only for null, not the marker; the user pointer is kept with the fetch callback.
void video_compose_set_blob_source(video_compose *comp, void *user, video_compose_blob_fetch_fn fetch)
{
    wq_media_assert(comp != nullptr, "comp!=0");
    comp->blob_user = user;
    comp->blob_fetch = fetch;
}

void video_compose_set_compose_blob(video_compose *comp, int x, int y, int z, int w, int h, uint32_t lo, uint32_t hi)
{
    compose_check(comp);
    compose_blob_set(comp, &comp->compose_blobs, x, y, z, w, h, lo, hi);
}

void video_compose_set_input_blob(video_compose *comp, int i, int x, int y, int z, int w, int h, uint32_t lo,
                                  uint32_t hi)
{
    compose_blob_set(comp, &compose_pane_or_assert(comp, i)->input_blobs, x, y, z, w, h, lo, hi);
}

void video_compose_set_pane_blob(video_compose *comp, int i, int x, int y, int z, int w, int h, uint32_t lo,
                                 uint32_t hi)
{
    compose_blob_set(comp, &compose_pane_or_assert(comp, i)->pane_blobs, x, y, z, w, h, lo, hi);
}

// A negative index selects the compose-level list; any other index selects that pane's input_blobs
// list and asserts that the pane exists.
void video_compose_remove_blob(video_compose *comp, int i, uint32_t lo, uint32_t hi)
{
    compose_check(comp);
    compose_blob **list = i < 0 ? &comp->compose_blobs : &compose_pane_or_assert(comp, i)->input_blobs;
    compose_blob_remove(comp, list, lo, hi);
}

// Both dimensions must be positive to set the hint, stored as 16-bit values; otherwise the hint
// and its flag are cleared.
void video_compose_set_display_hint(video_compose *comp, int width, int height)
{
    if (comp == nullptr)
        return;
    if (width > 0 && height > 0) {
        comp->message_hint_width = static_cast<uint16_t>(width);
        comp->message_hint_height = static_cast<uint16_t>(height);
        comp->hint_set_by_message = 1;
    } else {
        comp->message_hint_width = 0;
        comp->message_hint_height = 0;
        comp->hint_set_by_message = 0;
    }
}

void video_compose_set_bitrate_hint(video_compose *comp, int32_t bps)
{
    if (comp == nullptr)
        return;
    comp->bitrate_hint = bps;
    comp->bitrate_hint_given = 1;
    // The chooser receives the same hint.
    video_compose_chooser_set_bitrate_hint(comp->chooser, bps);
}

void video_compose_set_stable_bitrate(video_compose *comp, int32_t bps)
{
    if (comp == nullptr)
        return;
    comp->stable_bitrate = bps;
    comp->stable_bitrate_given = 1;
}

void video_compose_set_hint_flags(video_compose *comp, uint8_t flags)
{
    if (comp != nullptr)
        comp->resolution_flags = flags;
}

void video_compose_set_max_fps(video_compose *comp, int fps)
{
    // Stores the period in 90 kHz ticks: 60 fps gives 1500 and 30 fps gives 3000. Non-positive fps
    // is ignored.
    if (comp != nullptr && fps > 0)
        comp->min_frame_period = 90000 / fps;
}

void video_compose_set_bitrate_threshold_60fps(video_compose *comp, int32_t bps)
{
    if (comp != nullptr)
        comp->bitrate_threshold_60fps = bps;
}

void video_compose_set_border_colour(video_compose *comp, int c)
{
    if (comp != nullptr)
        comp->border_colour = c;
}
void video_compose_set_highlight_colour(video_compose *comp, int c)
{
    if (comp != nullptr)
        comp->highlight_colour = c;
}
void video_compose_set_background_colour(video_compose *comp, int c)
{
    if (comp != nullptr)
        comp->background_colour = c;
}
void video_compose_set_dock_colour(video_compose *comp, int c)
{
    if (comp != nullptr)
        comp->dock_colour = c;
}

void video_compose_set_dock(video_compose *comp, bool on, uint32_t y_den, uint32_t y_num)
{
    if (comp == nullptr)
        return;
    comp->dock_on = on;
    comp->dock_y_den = y_den;
    comp->dock_y_num = y_num;
}

void video_compose_set_highlight_style(video_compose *comp, int style, int thickness)
{
    if (comp == nullptr)
        return;
    comp->highlight_style = static_cast<uint16_t>(style);
    // Only the 1080-line thickness is stored here; highlight_thickness keeps its current value.
    comp->highlight_thickness_1080 = static_cast<uint16_t>(thickness);
}

void video_compose_set_usage_hints(video_compose *comp, const video_compose_usage_hints *hints)
{
    if (comp == nullptr || hints == nullptr)
        return;
    // The whole struct is copied. A nonzero client_encoder turns on strict aspect in the chooser,
    // and the chooser is marked changed.
    comp->hints = *hints;
    video_compose_chooser_set_strict_aspect(comp->chooser, hints->client_encoder != 0);
    video_compose_chooser_mark_changed(comp->chooser);
}

void video_compose_get_usage_hints(video_compose *comp, video_compose_usage_hints *hints)
{
    if (comp != nullptr && hints != nullptr)
        *hints = comp->hints;
}

void video_compose_set_timestamp(video_compose *comp, uint64_t timestamp)
{
    if (comp != nullptr)
        comp->output_timestamp = timestamp;
}

void video_compose_set_throttling(video_compose *comp, bool enabled)
{
    // The stored flag is the inverse of the argument.
    if (comp != nullptr)
        comp->throttling_disabled = !enabled;
}

// Suspending sets the flag and holds for kSuspendHold. Resuming leaves suspended set and only
// moves resume_time to now plus resume_delay; with the default 2700 ticks that is 30 ms away.
void video_compose_set_suspended(video_compose *comp, bool on)
{
    if (comp == nullptr)
        return;
    uint64_t now = media_clock_get_90khz(comp->clock);
    if (on) {
        comp->suspended = 1;
        comp->resume_time = now + kSuspendHold;
    } else {
        comp->resume_time = now + static_cast<uint64_t>(comp->resume_delay);
    }
}

void video_compose_set_resume_delay(video_compose *comp, int ms)
{
    // Stored in 90 kHz ticks: 50 ms becomes 4500.
    if (comp != nullptr)
        comp->resume_delay = ms * 90;
}

// A pending request is answered with a null surface before it is replaced. A null request clears
// the snapshot.
void video_compose_set_snapshot(video_compose *comp, const video_compose_snapshot *request)
{
    if (comp == nullptr)
        return;
    if (comp->snapshot.active && comp->snapshot.callback != nullptr)
        comp->snapshot.callback(comp->snapshot.user, nullptr);
    comp->snapshot = request != nullptr ? *request : video_compose_snapshot{};
}

void video_compose_set_trace(video_compose *comp, const video_trace_subscription *trace)
{
    if (comp == nullptr)
        return;
    // The subscription is copied into the compose, and the chooser and every pane fifo point at
    // that copy. A null trace clears it.
    comp->trace = trace != nullptr ? *trace : video_trace_subscription{};
    video_compose_chooser_set_trace(comp->chooser, &comp->trace);
    for (compose_pane *p : comp->panes)
        if (p != nullptr)
            surface_retiming_fifo_set_trace(p->fifo, &comp->trace);
}

void video_compose_set_pane_server_name(video_compose *comp, uint32_t uid, const uint8_t *bytes, size_t length)
{
    if (comp == nullptr)
        return;
    // Names come from the server: never more than fits one message easily.
    if (length > VIDEO_COMPOSE_MAX_SERVER_NAME)
        length = VIDEO_COMPOSE_MAX_SERVER_NAME;
    // Null bytes are stored as an empty entry.
    if (bytes == nullptr)
        length = 0;
    // The container is created on first use; if creation fails the name is not stored.
    if (comp->server_names == nullptr)
        comp->server_names = wq_media_control_container_create(comp->environment, comp->name, kServerNameContainerBytes);
    if (comp->server_names == nullptr)
        return;
    // Rebuilding without the uid's entry before appending keeps at most one entry per uid.
    wq_media_control_container *rest =
        wq_media_control_container_without(comp->server_names, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, uid);
    wq_media_control_container_release(comp->server_names);
    comp->server_names = rest;
    if (comp->server_names != nullptr)
        wq_media_control_container_append(comp->server_names, WQ_MEDIA_CONTROL_PANE_SERVER_NAME, length, uid, bytes);
}

void video_compose_set_optimized_bandwidth(video_compose *comp, bool on, uint32_t bps)
{
    if (comp == nullptr)
        return;
    // A trace line is written only when a trace callback exists and the setting actually changes.
    if (comp->trace.callback != nullptr && (comp->bandwidth_optimisation != on || comp->optimised_bandwidth != bps))
        video_trace_printf(&comp->trace, "%s set optimized bw %d : %d", comp->name, on ? 1 : 0, static_cast<int>(bps));
    comp->bandwidth_optimisation = on;
    comp->optimised_bandwidth = bps;
}

video_compose_chooser *video_compose_get_chooser(video_compose *comp)
{
    compose_check(comp);
    return comp->chooser;
}

// Sets the global switch, which affects every compose.
void video_compose_set_auto_cropping(bool on)
{
    std::printf("%s video compose auto-cropping\n", on ? "enabling" : "disabling");
    g_auto_crop = on;
}

void video_compose_set_hud(bool on)
{
    std::printf("%s video compose hud\n", on ? "enabling" : "disabling");
    g_hud = on;
}
