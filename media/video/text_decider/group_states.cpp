// The state machine of a text group: measure every text at the group's
// size, shrink the size until every text fits its pane, render, finish.
#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/text_decider/decider_internal.h"

namespace {

// Turns the vertical size into the horizontal one as size*den/n: size 24 with n 4 and den 3 gives
// 18. A zero n or den leaves the size unscaled.
int scaled(int size, int n, int d) { return d != 0 && n != 0 ? size * d / n : size; }

// Passes the group's sizes, not the element's, so every element of a group is measured and drawn
// at one common size.
bool request(video_compose_text_decider *d, text_group *g, text_element *e, int kind)
{
    const wq_font_service_fns *f = d->fonts->fns;
    if (kind == WQ_FONT_JOB_DATA_EXTENT)
        return f->request_extent(d->fonts->user, e->font, e->second_font, e->code_points, e->count, g->scaled_size,
                                 g->size, e->font_job);
    return f->request_bitmap(d->fonts->user, e->font, e->second_font, e->code_points, e->count, g->scaled_size,
                             g->size, e->font_job);
}

// Extents for every element without a job. False when the service refused
// one (the rest wait for the next run).
bool issue_extents(video_compose_text_decider *d, text_group *g)
{
    // Skips elements that hold a job or are already at bitmap, so a repeated call only fills the
    // gaps.
    for (text_element *e = g->elements; e != nullptr; e = e->next) {
        if (e->font_job != nullptr || e->current_job == WQ_FONT_JOB_DATA_BITMAP)
            continue;
        // A null job from create_job is still passed on. If the service accepts it, the element is
        // marked as extent with no handle, and the deciding step counts it as incomplete and asks
        // again.
        e->font_job = d->fonts->fns->create_job(d->fonts->user);
        // On a refusal the element goes back to no job so a later call retries it from scratch;
        // the loop stops, and the remaining elements wait for the next run.
        if (!request(d, g, e, WQ_FONT_JOB_DATA_EXTENT)) {
            if (e->font_job != nullptr)
                d->fonts->fns->release_job(d->fonts->user, e->font_job);
            e->font_job = nullptr;
            e->current_job = WQ_FONT_JOB_DATA_NONE;
            return false;
        }
        e->current_job = WQ_FONT_JOB_DATA_EXTENT;
    }
    return true;
}

// Asks for the bitmap on the same job each measured element already holds. On a refusal the loop
// stops and that element stays at extent, so it is asked again.
bool issue_bitmaps(video_compose_text_decider *d, text_group *g)
{
    for (text_element *e = g->elements; e != nullptr; e = e->next) {
        if (e->current_job != WQ_FONT_JOB_DATA_EXTENT)
            continue;
        wq_media_assert(e->font_job != nullptr, "text_element->font_job");
        if (!request(d, g, e, WQ_FONT_JOB_DATA_BITMAP))
            return false;
        e->current_job = WQ_FONT_JOB_DATA_BITMAP;
    }
    return true;
}

} // namespace

// Each case falls through to the next once its step is complete, so one call advances as far as
// the font service allows. It returns early whenever it must wait, and the state stays in g
// between runs.
void text_group_process(video_compose_text_decider *d, text_group *g, int n, int den)
{
    wq_debugout("process_group", static_cast<uint32_t>(g->state));
    wq_media_marker_check(&g->marker, "text group");
    const wq_font_service_fns *f = d->fonts->fns;
    switch (g->state) {
    case TEXT_GROUP_IDLE:
        wq_debugout("TEXT_GROUP_IDLE");
        // Clearing drops every job and bitmap and gives the starting size: panes 40 and 30 with a
        // maximum text height of 36 give 30.
        g->size = text_group_clear(d, g, 0);
        g->scaled_size = scaled(g->size, n, den);
        g->state = TEXT_GROUP_PRECHARGING_EXTENT;
        [[fallthrough]];
    case TEXT_GROUP_PRECHARGING_EXTENT:
        wq_debugout("TEXT_GROUP_PRECHARGING_EXTENT");
        // Enforces the rule that an element marked with no job holds no handle.
        for (text_element *e = g->elements; e != nullptr; e = e->next)
            if (e->current_job == WQ_FONT_JOB_DATA_NONE)
                wq_media_assert(!e->font_job, "!text_element->font_job");
        if (!issue_extents(d, g))
            return;
        g->state = TEXT_GROUP_DECIDING;
        [[fallthrough]];
    case TEXT_GROUP_DECIDING: {
        wq_debugout("TEXT_GROUP_DECIDING");
        // u becomes the largest size at which every measured text fits its pane width, scaled
        // linearly: width 300 at size 30 in a 200-wide pane gives 200*30/300 = 20.
        int u = g->size;
        bool undecided = false, incomplete = false;
        for (text_element *e = g->elements; e != nullptr; e = e->next) {
            if (e->font_job == nullptr) {
                incomplete = true;
                continue;
            }
            if (e->current_job != WQ_FONT_JOB_DATA_EXTENT)
                continue;
            if (!f->data_ready(d->fonts->user, e->font_job, WQ_FONT_JOB_DATA_EXTENT)) {
                undecided = true;
                continue;
            }
            int w = f->extent_width(d->fonts->user, e->font_job);
            if (w > 0 && e->pane_width < w) {
                int fit = e->pane_width * g->size / w;
                if (fit < u)
                    u = fit;
            }
        }
        // A shrink drops all jobs and restarts measuring at the new, smaller size while staying in
        // this state, so the next run decides again from fresh extents.
        if (u < g->size) {
            wq_debugout("resize", static_cast<uint32_t>(u));
            g->size = text_group_clear(d, g, u);
            g->scaled_size = scaled(g->size, n, den);
            wq_debugout("jobs_to_issue");
            issue_extents(d, g);
            return;
        }
        // No decision is made until every element has a job; elements without one get another
        // extent request.
        if (incomplete) {
            wq_debugout("jobs_to_issue");
            issue_extents(d, g);
            return;
        }
        // Still waiting on the service, so the group stays in this state and looks again on the
        // next run.
        if (undecided) {
            wq_debugout("undecided");
            return;
        }
        g->state = TEXT_GROUP_PRECHARGING_BITMAP;
    }
        [[fallthrough]];
    case TEXT_GROUP_PRECHARGING_BITMAP:
        wq_debugout("TEXT_GROUP_PRECHARGING_BITMAP");
        // If a bitmap request is refused, the group waits in this state and retries on the next
        // run.
        if (!issue_bitmaps(d, g))
            return;
        g->state = TEXT_GROUP_DECIDED;
        [[fallthrough]];
    case TEXT_GROUP_DECIDED: {
        wq_debugout("TEXT_GROUP_DECIDED");
        bool missing = false;
        // Any element not yet at bitmap sends the group back to issuing requests, while it stays
        // decided.
        for (text_element *e = g->elements; e != nullptr; e = e->next)
            if (e->current_job != WQ_FONT_JOB_DATA_BITMAP)
                missing = true;
        if (missing) {
            wq_debugout("jobs_to_issue2");
            issue_bitmaps(d, g);
            return;
        }
        // The group renders only when every bitmap is ready, so all captions of a group appear
        // together.
        for (text_element *e = g->elements; e != nullptr; e = e->next) {
            if (!f->data_ready(d->fonts->user, e->font_job, WQ_FONT_JOB_DATA_BITMAP)) {
                wq_debugout("undecided2");
                return;
            }
        }
        g->state = TEXT_GROUP_RENDERED_TEXT;
    }
        [[fallthrough]];
    case TEXT_GROUP_RENDERED_TEXT:
        wq_debugout("TEXT_GROUP_RENDERED_TEXT");
        // Renders each element through the font cache; after this the group is done and get_bitmap
        // hands the bitmaps out.
        for (text_element *e = g->elements; e != nullptr; e = e->next) {
            wq_media_assert(f->data_ready(d->fonts->user, e->font_job, WQ_FONT_JOB_DATA_BITMAP),
                            "wq_font_data_ready(text_element->font_job, WQ_FONT_JOB_DATA_BITMAP)");
            text_element_render(d, e, n, den);
        }
        g->state = TEXT_GROUP_DONE;
        [[fallthrough]];
    // The group rests here until decider_add_text or decider_set_pane resets it to idle.
    case TEXT_GROUP_DONE:
        wq_debugout("TEXT_GROUP_DONE");
        break;
    default:
        wq_media_assert(false, "bad text group state %d", g->state);
    }
}
