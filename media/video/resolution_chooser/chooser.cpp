// The chooser's record, its settings and the expansion of choices into
// candidates.
#include <cstdio>
#include <cstring>
#include <new>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/video/rate_rules/resolution_bitrate.h"
#include "media/video/resolution_chooser/chooser_internal.h"

namespace {

// kNoLimit marks a dimension with no limit. recompute_limits reports the chooser as limited unless
// both dimensions of the chosen limit equal it.
constexpr int kNoLimit = 4096;
constexpr int32_t kDefaultBitrateHint = 4000000;
constexpr int kMatchDisplayMinMacroblocks = 396; // CIF

// Of the controller's message limit and the consumer's backchannel limit, keeps the one with the
// smaller area. Both default to kNoLimit, so a side that was never set cannot win. Example: a
// message limit of 1280x720 (921600) against a consumer limit of 4096x4096 gives limit 1280x720
// and limited = 1.
void recompute_limits(video_compose_chooser *r)
{
    int64_t message_area = static_cast<int64_t>(r->message_limit_w) * r->message_limit_h;
    int64_t consumer_area = static_cast<int64_t>(r->consumer_limit_w) * r->consumer_limit_h;
    int w = r->consumer_limit_w, h = r->consumer_limit_h;
    // The comparison is strict, so when both areas are equal the consumer's size is kept.
    if (message_area < consumer_area) {
        w = r->message_limit_w;
        h = r->message_limit_h;
    }
    // Re-evaluation is requested only when the effective size actually changes, so sending the
    // same limit again does not force a new scoring.
    if (w != r->limit_w || h != r->limit_h)
        r->reevaluate = 1;
    r->limit_w = w;
    r->limit_h = h;
    // Either dimension differing from kNoLimit counts, so 4096x2160 is still limited.
    r->limited = !(w == kNoLimit && h == kNoLimit);
}

// Builds a generated candidate from a rule. It keeps the rule's codec limits (maxfs, maxmbps,
// static_maxmbps, maxbr) and replaces the size and pixel aspect. It forces mpi to 1 and clears the
// match flags and magic factor, so the result no longer looks like a rule. Callers then set
// standard, their own match flag and fp.
video_compose_candidate from_rule(const video_compose_choice &rule, int w, int h, int pn, int pd)
{
    video_compose_candidate k{};
    k.c = rule;
    k.c.width = static_cast<uint16_t>(w);
    k.c.height = static_cast<uint16_t>(h);
    k.c.mpi = 1;
    k.c.par_num = static_cast<uint16_t>(pn);
    k.c.par_den = static_cast<uint16_t>(pd);
    k.c.match_source = 0;
    k.c.match_display = 0;
    k.c.magic_num = 0;
    k.c.magic_den = 0;
    return k;
}

} // namespace

const int32_t video_compose_period_classes[VIDEO_COMPOSE_PERIOD_CLASSES] = {1500,  1800,  3000,  3003,  3600,
                                                                            6006,  12012, 14000, 30000, 45000};

// Takes the class with the smallest absolute distance. Because of the strict comparison, a later
// class must be strictly closer to win. Example: 3300 is 297 from 3003 and 300 from 3600, so it
// gives 3003.
int32_t video_compose_classify_period(int32_t p)
{
    // The loop would pick 45000 for these periods too; the early return only skips the search.
    if (p > 45000)
        return 45000;
    int32_t best = video_compose_period_classes[0];
    int32_t best_distance = p > best ? p - best : best - p;
    for (int i = 1; i < VIDEO_COMPOSE_PERIOD_CLASSES; i++) {
        int32_t c = video_compose_period_classes[i];
        int32_t d = p > c ? p - c : c - p;
        if (d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

// Any class more than 5 ticks shorter than the period is skipped, so the result is never much
// shorter than asked for. Example: 3003 still considers 3000 (distance 3) but picks 3003 (distance
// 0). 3010 skips 3000 and 3003 and gives 3600.
int32_t video_compose_classify_period_up(int32_t p)
{
    int32_t best = 45000;
    // -1 means no class taken yet, so the first class that is not skipped always wins at first.
    int64_t best_distance = -1;
    for (int i = 0; i < VIDEO_COMPOSE_PERIOD_CLASSES; i++) {
        int32_t c = video_compose_period_classes[i];
        if (p > c + 5)
            continue;
        int64_t d = p > c ? p - c : c - p;
        if (best_distance < 0 || d < best_distance) {
            best = c;
            best_distance = d;
        }
    }
    return best;
}

// Stretches one side by the pixel aspect ratio, rounded to nearest. Wide pixels widen the picture
// and tall pixels heighten it. Equal or zero parts leave the coded size as it is. Example: 352x288
// at 12:11 gives (12*352+5)/11 = 384, so the display size is 384x288.
void chooser_display_size(video_compose_candidate *k)
{
    int w = k->c.width, h = k->c.height, pn = k->c.par_num, pd = k->c.par_den;
    k->display_width = w;
    k->display_height = h;
    if (pn > pd && pd > 0)
        k->display_width = (pn * w + pd / 2) / pd;
    else if (pn < pd && pn > 0)
        k->display_height = (pd * h + pn / 2) / pn;
}

// Counts macroblocks of 16x16 pixels, rounded up. It returns 0 when the frame exceeds maxfs or
// neither rate is positive. Otherwise it divides the larger rate by the macroblock count and
// rounds the period up to a class. Example: 1280x720 is 3600 macroblocks; at 108000 mbps that is
// 30 fps, giving 90000/30 = 3000 and class 3000.
int32_t chooser_max_frame_period(const video_compose_choice *c)
{
    int mbs = (c->width * c->height + 255) / 256;
    if (mbs <= 0 || c->maxfs < mbs)
        return 0;
    int32_t mbps = c->maxmbps > c->static_maxmbps ? c->maxmbps : c->static_maxmbps;
    if (mbps <= 0)
        return 0;
    int32_t fps = mbps / mbs;
    // A rate below one frame per second gets the longest class.
    if (fps <= 0)
        return 45000;
    return video_compose_classify_period_up(90000 / fps);
}

// Clears the candidates first. Fixed-size choices pass through with only their display size filled
// in. Each rule adds one match-source candidate (if flagged), five match-display candidates (if
// flagged), and one candidate for every standard size that fits its maxfs. Candidates appear in
// choice order and then in table order.
void chooser_expand(video_compose_chooser *r)
{
    r->candidates.clear();
    // A cap of 0 leaves the rates untouched, as the checks below show.
    uint32_t cap = video_throttle_mbps_cap(r->throttle_in_use);
    for (const video_compose_choice &choice : r->choices) {
        // A choice with either dimension non-zero is copied whole, including its own fp, and is
        // never capped by the throttle.
        if (choice.width != 0 || choice.height != 0) {
            video_compose_candidate k{};
            k.c = choice;
            chooser_display_size(&k);
            r->candidates.push_back(k);
            continue;
        }
        video_compose_choice rule = choice;
        // The cap is applied to a copy, so the stored choice keeps its full rates for a later
        // expansion at another throttle level.
        if (cap != 0) {
            if (rule.maxmbps > static_cast<int32_t>(cap))
                rule.maxmbps = static_cast<int32_t>(cap);
            if (rule.static_maxmbps > static_cast<int32_t>(cap))
                rule.static_maxmbps = static_cast<int32_t>(cap);
        }
        if (rule.match_source) {
            // The match-source candidate is built at 352x288 with square pixels, and its fp is
            // worked out from that size.
            video_compose_candidate k = from_rule(rule, 352, 288, 1, 1);
            k.c.standard = 1;
            k.c.match_source = 1;
            k.c.fp = chooser_max_frame_period(&k.c);
            chooser_display_size(&k);
            r->candidates.push_back(k);
        }
        if (rule.match_display) {
            // Each of the five factor pairs, {0, 0} included, adds one candidate with the same
            // limits.
            static const uint8_t magic[5][2] = {{1, 1}, {2, 3}, {1, 2}, {1, 3}, {0, 0}};
            int32_t mbps = rule.maxmbps > rule.static_maxmbps ? rule.maxmbps : rule.static_maxmbps;
            int32_t fp = 0;
            // Match-display candidates share one fp, computed for a frame of
            // kMatchDisplayMinMacroblocks rather than their own size. It stays 0 when maxfs is
            // below that. Example: 11880 mbps / 396 = 30 fps, which gives 3000.
            if (rule.maxfs >= kMatchDisplayMinMacroblocks) {
                int32_t fps = mbps / kMatchDisplayMinMacroblocks;
                fp = fps > 0 ? video_compose_classify_period_up(90000 / fps) : 45000;
            }
            for (const auto &m : magic) {
                video_compose_candidate k = from_rule(rule, 352, 288, 1, 1);
                k.c.standard = 1;
                k.c.match_display = 1;
                k.c.magic_num = m[0];
                k.c.magic_den = m[1];
                k.c.fp = fp;
                chooser_display_size(&k);
                r->candidates.push_back(k);
            }
        }
        // Every table entry whose rounded macroblock count fits maxfs is added. Example: 1920x1080
        // needs 8100, so a maxfs of 0 admits no standard size.
        for (int i = 0; i < video_compose_standard_size_count; i++) {
            const video_compose_standard_size &s = video_compose_standard_sizes[i];
            int mbs = (s.width * s.height + 255) / 256;
            if (mbs > rule.maxfs)
                continue;
            video_compose_candidate k = from_rule(rule, s.width, s.height, s.par_num, s.par_den);
            k.c.standard = s.standard;
            k.c.match_1x1 = s.match_1x1;
            k.c.fp = chooser_max_frame_period(&k.c);
            chooser_display_size(&k);
            r->candidates.push_back(k);
        }
    }
}

// Allocates the record from the block allocator and builds it in place. It returns null when
// allocation fails. Every limit starts at kNoLimit, the bitrate hint at 4 Mbps, and reevaluate at
// 1 so the first choose scores the candidates.
video_compose_chooser *video_compose_chooser_create(media_block_allocator *allocator, const char *name)
{
    wq_media_assert(allocator != nullptr, "block_allocator!=0");
    void *block = media_block_alloc(allocator, sizeof(video_compose_chooser));
    if (block == nullptr)
        return nullptr;
    std::memset(block, 0, sizeof(video_compose_chooser));
    video_compose_chooser *r = new (block) video_compose_chooser();
    r->allocator = allocator;
    r->reevaluate = 1;
    r->message_limit_w = r->message_limit_h = kNoLimit;
    r->consumer_limit_w = r->consumer_limit_h = kNoLimit;
    r->limit_w = r->limit_h = kNoLimit;
    r->bitrate_hint = kDefaultBitrateHint;
    std::snprintf(r->name, sizeof r->name, "%s", name != nullptr && name[0] != 0 ? name : "unnamed");
    return r;
}

// Null is accepted. The reset clears both vectors before the destructor frees their storage. The
// allocator is read out first because the record is gone once the destructor has run.
void video_compose_chooser_destroy(video_compose_chooser *r)
{
    if (r == nullptr)
        return;
    video_compose_chooser_reset(r);
    media_block_allocator *allocator = r->allocator;
    r->~video_compose_chooser();
    media_block_free(allocator, r);
}

// Appends a copy and marks the choices changed, so the candidates are expanded again. Duplicate
// choices are kept as separate entries.
void video_compose_chooser_add_choice(video_compose_chooser *r, const video_compose_choice *c)
{
    wq_media_assert(c != nullptr, "ce!=0");
    video_trace_printf(&r->trace,
                       "%s res chooser add choice w=%d h=%d mpi=%d standard %d match 1x1/source/display %d/%d/%d "
                       "magic match %d:%d par %d:%d fp %d maxfs %d maxmbps/static %d/%d maxbr %d",
                       r->name, c->width, c->height, c->mpi, c->standard, c->match_1x1, c->match_source,
                       c->match_display, c->magic_num, c->magic_den, c->par_num, c->par_den, c->fp, c->maxfs,
                       c->maxmbps, c->static_maxmbps, c->maxbr);
    r->choices.push_back(*c);
    r->choices_changed = 1;
}

void video_compose_chooser_reset(video_compose_chooser *r)
{
    video_trace_printf(&r->trace, "%s res chooser reset", r->name);
    r->choices.clear();
    r->candidates.clear();
    r->choices_changed = 1;
}

// Always requests re-evaluation, even for an unchanged value; only the trace line depends on a
// change.
void video_compose_chooser_set_bitrate_hint(video_compose_chooser *r, int32_t bps)
{
    if (bps != r->bitrate_hint)
        video_trace_printf(&r->trace, "%s res chooser bitrate hint %d was %d", r->name, bps, r->bitrate_hint);
    r->bitrate_hint = bps;
    r->reevaluate = 1;
}

// A zero in either dimension clears the message limit to kNoLimit.
void video_compose_chooser_set_display_limit(video_compose_chooser *r, int width, int height)
{
    if (width != 0 && height != 0) {
        r->message_limit_w = width;
        r->message_limit_h = height;
    } else {
        r->message_limit_w = r->message_limit_h = kNoLimit;
    }
    recompute_limits(r);
}

// Null is ignored and keeps the previous feedback and limit. Otherwise the whole record is stored,
// and only a valid, non-zero size becomes the consumer limit.
void video_compose_chooser_set_feedback(video_compose_chooser *r, const video_backchannel *feedback)
{
    if (feedback == nullptr)
        return;
    r->feedback = *feedback;
    if (feedback->size_valid && feedback->wanted_width != 0 && feedback->wanted_height != 0) {
        r->consumer_limit_w = feedback->wanted_width;
        r->consumer_limit_h = feedback->wanted_height;
    } else {
        r->consumer_limit_w = r->consumer_limit_h = kNoLimit;
    }
    recompute_limits(r);
}

void video_compose_chooser_set_display_aspect(video_compose_chooser *r, int num, int den)
{
    r->display_aspect_num = num;
    r->display_aspect_den = den;
    r->reevaluate = 1;
}

// Unlike sharpness and display aspect, this setter (and strict aspect) does not set reevaluate.
void video_compose_chooser_set_aspect_preference(video_compose_chooser *r, bool on, bool prefer_16_9)
{
    r->aspect_preference = on ? 1 : 0;
    r->prefer_16_9 = prefer_16_9 ? 1 : 0;
}

void video_compose_chooser_set_sharpness(video_compose_chooser *r, bool on)
{
    r->sharpness = on ? 1 : 0;
    r->reevaluate = 1;
}

void video_compose_chooser_set_strict_aspect(video_compose_chooser *r, bool on) { r->strict_aspect = on ? 1 : 0; }

void video_compose_chooser_mark_changed(video_compose_chooser *r) { r->choices_changed = 1; }

// Null installs a default subscription.
void video_compose_chooser_set_trace(video_compose_chooser *r, const video_trace_subscription *trace)
{
    r->trace = trace != nullptr ? *trace : video_trace_subscription{};
}

int video_compose_chooser_evaluations(const video_compose_chooser *r) { return r->evaluations; }

int video_compose_chooser_candidate_count(const video_compose_chooser *r)
{
    return static_cast<int>(r->candidates.size());
}

// Either output pointer may be null. When no limit is in force, the reported size is 4096x4096.
bool video_compose_chooser_limited(const video_compose_chooser *r, int *width, int *height)
{
    if (width != nullptr)
        *width = r->limit_w;
    if (height != nullptr)
        *height = r->limit_h;
    return r->limited != 0;
}
