// Scoring the candidates against what the panes need.
#include <cmath>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/rate_rules/resolution_bitrate.h"
#include "media/video/resolution_chooser/chooser_internal.h"

namespace {

// Compared against call_counter before it is incremented, so a new throttle level is taken only on
// calls 0, 32, 64 and so on; other calls keep throttle_in_use.
constexpr int kThrottleChangeCalls = 32; // a new throttle level is taken only this often
// Forces an evaluation whenever the counter's low 8 bits are zero, which is every 256th call.
constexpr int kForcedReevaluationMask = 0xFF;
// Bounds clamp_size applies after rounding down to even; a 100x50 request becomes 128x64.
constexpr int kMinWidth = 128, kMinHeight = 64, kMaxSide = 4096;
// Upper bound on the frame-period multiple that is grown when the winner has no maxmbps.
constexpr int kMaxMultiple = 8;

// Score terms; the candidate with the lowest sum wins.
constexpr double kBaseLimited = 100000000.0;
constexpr double kBaseUnlimited = 2000000.0;
constexpr double kWrongAspectClass = 120000000.0;
constexpr double kTooManyMacroblocks = 1e30;
constexpr double kNotClientSize = 50000000.0;
constexpr double kBitrateTooLow = 30000000.0;
constexpr double kFrameRateTooLow = 20000000.0;
constexpr double kTooSmall = 15000000.0;
constexpr double kAspectStep = 5000000.0;
constexpr double kStrictAspect = 10000000.0;
constexpr double kMatchSourceWithSeveralPanes = 10000000.0;

// Round to even upward and downward; 7 becomes 8 and 6 respectively.
int even_up(int v) { return (v + 1) & ~1; }
int even_down(int v) { return v & ~1; }

void clamp_size(int *w, int *h)
{
    *w = even_down(*w);
    *h = even_down(*h);
    if (*w < kMinWidth)
        *w = kMinWidth;
    if (*h < kMinHeight)
        *h = kMinHeight;
    if (*w > kMaxSide)
        *w = kMaxSide;
    if (*h > kMaxSide)
        *h = kMaxSide;
}

// Picture aspect times pixel aspect, with zero par fields taken as 1; 352x288 at 12:11 gives
// 4224/3168 = 1.33.
double display_aspect(const video_compose_choice &c)
{
    double d = static_cast<double>(c.height) * (c.par_den != 0 ? c.par_den : 1);
    if (d <= 0)
        return 1.0;
    return static_cast<double>(c.width) * (c.par_num != 0 ? c.par_num : 1) / d;
}

// Symmetric ratio of at least 1, so 1.5 and 2 compare as 1.33; non-positive inputs count as equal.
double ratio(double a, double b)
{
    if (a <= 0 || b <= 0)
        return 1.0;
    return a > b ? a / b : b / a;
}

// Snaps near-4:3 and near-16:9 values, so the single-pane aspect test treats 1.3 and 1.78 as the
// exact classes.
double snap_aspect(double a)
{
    if (a >= 1.28 && a <= 1.34)
        return 4.0 / 3.0;
    if (a >= 1.7 && a <= 1.805)
        return 16.0 / 9.0;
    return a;
}

// Per-call inputs shared by adapt and score; target_w and target_h are the needed size after
// target_size, and needed_aspect is the main pane's display aspect.
struct inputs {
    int target_w, target_h;
    int needed_w, needed_h;
    double needed_aspect;
    int32_t o;
    bool single, client_encoder, content;
    int main_pn, main_pd;
};

// Match-source and match-display candidates take their size from the
// inputs; false when the candidate does not apply.
bool adapt(const video_compose_chooser *r, const inputs &in, video_compose_candidate *k)
{
    video_compose_choice &c = k->c;
    if (c.match_source) {
        int w = in.needed_w, h = in.needed_h;
        // For content in a single pane with a client encoder, the source size is shrunk to
        // maxfs*256 pixels keeping its aspect; maxfs 1200 takes 1280x960 down to 640x480.
        if (in.content && in.single && in.client_encoder && c.maxfs > 0) {
            double area = static_cast<double>(w) * h;
            double limit = static_cast<double>(c.maxfs) * 256.0;
            if (area > limit) {
                double f = std::sqrt(limit / area);
                w = even_down(static_cast<int>(w * f));
                h = even_down(static_cast<int>(h * f));
            }
        }
        clamp_size(&w, &h);
        c.width = static_cast<uint16_t>(w);
        c.height = static_cast<uint16_t>(h);
        c.par_num = static_cast<uint16_t>(in.main_pn);
        c.par_den = static_cast<uint16_t>(in.main_pd);
        chooser_display_size(k);
        c.fp = chooser_max_frame_period(&c);
    } else if (c.match_display) {
        // A match-display candidate applies only when the chooser is limited and has a nonzero
        // limit size.
        if (!r->limited || r->limit_w == 0 || r->limit_h == 0)
            return false;
        int w, h;
        // magic_num/magic_den scales the target directly; without it, the target shrinks to what
        // bitrate_hint affords.
        if (c.magic_den != 0) {
            w = in.target_w * c.magic_num / c.magic_den;
            h = in.target_h * c.magic_num / c.magic_den;
        } else {
            w = in.target_w;
            h = in.target_h;
            video_resolution_for_bitrate(&w, &h, static_cast<uint32_t>(r->bitrate_hint));
        }
        clamp_size(&w, &h);
        c.width = static_cast<uint16_t>(w);
        c.height = static_cast<uint16_t>(h);
        c.par_num = 1;
        c.par_den = 1;
        chooser_display_size(k);
        c.fp = chooser_max_frame_period(&c);
    }
    // Standard candidates, and any candidate of a limited chooser, apply; other candidates apply
    // only in a single pane with match_1x1 at exactly the target size.
    return c.standard || r->limited ||
           (in.single && c.match_1x1 && c.width == in.target_w && c.height == in.target_h);
}

double score(const video_compose_chooser *r, const inputs &in, const video_compose_candidate &k)
{
    const video_compose_choice &c = k.c;
    // Match candidates start at 0, against a base of 100000000 when limited or 2000000 when not.
    double s = (c.match_display || c.match_source) ? 0.0 : (r->limited ? kBaseLimited : kBaseUnlimited);
    double aspect = display_aspect(c);
    if (r->aspect_preference) {
        // With an aspect preference, aspects outside 1.65..1.9 when preferring 16:9, or outside
        // 1.2..1.45 otherwise, add 120000000.
        bool outside = r->prefer_16_9 ? (aspect < 1.65 || aspect > 1.9) : (aspect < 1.2 || aspect > 1.45);
        if (outside)
            s += kWrongAspectClass;
    }
    // A candidate with more pixels than maxfs*256 returns 1e30 at once, so it wins only if nothing
    // scores lower.
    if (c.maxfs != 0 && static_cast<int64_t>(c.maxfs) * 256 < static_cast<int64_t>(c.width) * c.height)
        return kTooManyMacroblocks;
    // A client encoder is expected to get exactly the target size.
    if (in.client_encoder && !(c.width == in.target_w && c.height == in.target_h))
        s += kNotClientSize;
    uint32_t least = video_bitrate_for_resolution(c.width, c.height);
    // Sharpness divides the needed bit rate by 8 and multiplies o by 8 for the frame-period test,
    // easing both tests.
    if (r->sharpness)
        least /= 8;
    if (r->bitrate_hint < 0 || static_cast<uint32_t>(r->bitrate_hint) < least)
        s += kBitrateTooLow;
    int64_t o = r->sharpness ? static_cast<int64_t>(in.o) * 8 : in.o;
    if (o < static_cast<int64_t>(c.mpi) * c.fp)
        s += kFrameRateTooLow;
    double area = static_cast<double>(k.display_width) * k.display_height;
    // One pixel of slack is allowed; a display size smaller than the target adds 15000000 minus
    // its area, so among too-small candidates the largest loses least.
    if (k.display_width + 1 < in.target_w || k.display_height + 1 < in.target_h) {
        s += kTooSmall - area;
    } else if (!r->limited && (c.width != r->result.width || c.height != r->result.height ||
                               c.par_num != r->result.par_num || c.par_den != r->result.par_den)) {
        // Staying at the current size is worth the area of any other.
        s += area;
    }
    if (r->display_aspect_den != 0) {
        double da = static_cast<double>(r->display_aspect_num) / r->display_aspect_den;
        // Display aspects at or below 0.05 are ignored; a ratio above 1.2 adds 5000000, above 1.5
        // another 5000000, and above 1.05 with strict_aspect a further 10000000.
        if (da > 0.05) {
            double q = ratio(da, aspect);
            if (q > 1.2)
                s += kAspectStep;
            if (q > 1.5)
                s += kAspectStep;
            if (q > 1.05 && r->strict_aspect)
                s += kStrictAspect;
        }
    }
    if (in.single) {
        // A 1.33 aspect against a 16:9 need gives a ratio of 1.33 and adds 5000000 once;
        // strict_aspect also checks the unsnapped aspect.
        double q = ratio(snap_aspect(aspect), in.needed_aspect);
        if (q > 1.15)
            s += kAspectStep;
        if (q > 1.35)
            s += kAspectStep;
        if (r->strict_aspect && ratio(aspect, in.needed_aspect) > 1.05)
            s += kStrictAspect;
    } else if (c.match_source) {
        s += kMatchSourceWithSeveralPanes;
    }
    return s;
}

// Packs the inputs that decide an evaluation; o and the sizes keep 16 bits and throttle keeps 8,
// so inputs that differ only above those bits compare equal.
uint64_t signature(bool single, bool content, int32_t o, int throttle, int w, int h)
{
    return (static_cast<uint64_t>(single) << 63) | (static_cast<uint64_t>(content) << 62) |
           (static_cast<uint64_t>(static_cast<uint32_t>(o) & 0xFFFF) << 40) |
           (static_cast<uint64_t>(static_cast<uint32_t>(throttle) & 0xFF) << 32) |
           (static_cast<uint64_t>(static_cast<uint32_t>(w) & 0xFFFF) << 16) |
           static_cast<uint64_t>(static_cast<uint32_t>(h) & 0xFFFF);
}

void target_size(const video_compose_chooser *r, bool single, int nw, int nh, int *tw, int *th)
{
    int w = nw, h = nh;
    // An unlimited chooser targets the needed size, rounded up to even.
    if (r->limited) {
        int64_t limit_area = static_cast<int64_t>(r->limit_w) * r->limit_h;
        // With several panes, the limit size replaces the needed size whole when the limit's area
        // is smaller.
        if (!single) {
            if (limit_area < static_cast<int64_t>(nw) * nh) {
                w = r->limit_w;
                h = r->limit_h;
            }
        } else {
            // With one pane, the size shrinks to fit limit_w and then limit_h, keeping the aspect;
            // 1920x1080 under a 1280x720 limit becomes 1280x720.
            if (w > r->limit_w && w > 0) {
                h = static_cast<int>(static_cast<int64_t>(h) * r->limit_w / w);
                w = r->limit_w;
            }
            if (h > r->limit_h && h > 0) {
                w = static_cast<int>(static_cast<int64_t>(w) * r->limit_h / h);
                h = r->limit_h;
            }
        }
    }
    *tw = even_up(w);
    *th = even_up(h);
}

} // namespace

const video_compose_chooser_result *video_compose_chooser_choose(video_compose_chooser *r, int needed_width,
                                                                 int needed_height, int32_t input_period,
                                                                 int throttle, bool single_pane, bool client_encoder,
                                                                 bool contains_content, int main_pn, int main_pd,
                                                                 bool fixed_framerate)
{
    // A throttle change marks the choices as changed, so chooser_expand runs before any scoring.
    if (throttle != r->throttle_in_use && r->call_counter % kThrottleChangeCalls == 0) {
        r->throttle_in_use = throttle;
        r->choices_changed = 1;
    }
    if (r->choices_changed) {
        chooser_expand(r);
        r->choices_changed = 0;
    }
    // The classified value, not input_period, goes into the signature and the scores.
    int32_t o = video_compose_classify_period(input_period);
    uint64_t sig = signature(single_pane, contains_content, o, r->throttle_in_use, needed_width, needed_height);
    bool changed = sig != r->signature;
    if (changed)
        video_trace_printf(&r->trace,
                           "%s res chooser input changed no downscale %dx%d min fp %d (unclassified %d) throttle %d "
                           "single pane %d contains content %d main pane par %d:%d fixed fr %d",
                           r->name, needed_width, needed_height, o, input_period, r->throttle_in_use,
                           single_pane ? 1 : 0, contains_content ? 1 : 0, main_pn, main_pd, fixed_framerate ? 1 : 0);
    r->signature = sig;
    // Evaluates on changed inputs, a reevaluate request, no result yet, or the forced 256-call
    // tick; otherwise the stored result is returned unchanged.
    bool evaluate = changed || r->reevaluate || r->result.width == 0 ||
                    (r->call_counter & kForcedReevaluationMask) == 0;
    r->call_counter++;
    if (!evaluate)
        return &r->result;
    r->evaluations++;

    // The previous result decides which trace line is printed.
    video_compose_chooser_result previous = r->result;
    video_compose_chooser_result &res = r->result;
    // With no candidates, the result is a fixed 352x288 12:11 fallback whose fp_base is at least
    // 3003.
    if (r->candidates.empty()) {
        res.width = 352;
        res.height = 288;
        res.par_num = 12;
        res.par_den = 11;
        res.fp_base = o > 3003 ? o : 3003;
        res.maxmbps = 12000;
        res.static_maxmbps = 0;
    } else {
        inputs in{};
        in.needed_w = needed_width;
        in.needed_h = needed_height;
        target_size(r, single_pane, needed_width, needed_height, &in.target_w, &in.target_h);
        // The needed aspect uses the main pane's pixel aspect; any zero product gives 1.
        int64_t an = static_cast<int64_t>(needed_width) * main_pn, ad = static_cast<int64_t>(needed_height) * main_pd;
        in.needed_aspect = (an == 0 || ad == 0) ? 1.0 : static_cast<double>(an) / static_cast<double>(ad);
        in.o = o;
        in.single = single_pane;
        in.client_encoder = client_encoder;
        in.content = contains_content;
        in.main_pn = main_pn > 0 ? main_pn : 1;
        in.main_pd = main_pd > 0 ? main_pd : 1;

        const video_compose_candidate *best = nullptr;
        video_compose_candidate best_copy{};
        double best_score = 0;
        for (const video_compose_candidate &orig : r->candidates) {
            // Each candidate is copied because adapt rewrites its size; the winner is kept in
            // best_copy, and the strict < makes the first of equal scores win.
            video_compose_candidate k = orig;
            if (!adapt(r, in, &k))
                continue;
            double s = score(r, in, k);
            if (best == nullptr || s < best_score) {
                best_copy = k;
                best = &best_copy;
                best_score = s;
            }
        }
        if (best != nullptr) {
            const video_compose_choice &c = best->c;
            res.width = c.width;
            res.height = c.height;
            res.par_num = c.par_num;
            res.par_den = c.par_den;
            res.maxmbps = c.maxmbps;
            res.static_maxmbps = c.static_maxmbps;
            res.maxfs = c.maxfs;
            // A winner with maxmbps runs at a multiple of 1, with a frame period of at least o.
            if (c.maxmbps != 0) {
                res.fp_multiple = 1;
                res.fp_base = c.fp > o ? c.fp : o;
            } else {
                res.fp_base = c.fp;
                int multiple = c.mpi;
                // Without maxmbps, the multiple grows from c.mpi while the next multiple stays
                // below o, up to 8, unless the frame rate is fixed; fp 1500, mpi 1 and o 6000 stop
                // at 3, since 1500*4 is not below 6000.
                while (!fixed_framerate && multiple < kMaxMultiple &&
                       static_cast<int64_t>(c.fp) * (multiple + 1) < o)
                    multiple++;
                res.fp_multiple = static_cast<uint8_t>(multiple);
            }
        } else if (res.width == 0) {
            // Nothing applies (no candidate passed its own rules): keep a
            // picture flowing at CIF until the choices say otherwise.
            res.width = 352;
            res.height = 288;
            res.par_num = 12;
            res.par_den = 11;
            res.fp_base = o > 3003 ? o : 3003;
            res.maxmbps = 12000;
        }
    }
    // Only a change in size, frame period or pixel aspect prints a new-result line; an unchanged
    // result is traced only when the inputs changed.
    if (previous.width == res.width && previous.height == res.height && previous.fp_base == res.fp_base &&
        previous.fp_multiple == res.fp_multiple && previous.par_num == res.par_num &&
        previous.par_den == res.par_den) {
        if (changed)
            video_trace_printf(&r->trace, "%s res chooser res unchanged %dx%d:%d:%d PAR %d:%d", r->name, res.width,
                               res.height, res.fp_base, res.fp_multiple, res.par_num, res.par_den);
    } else {
        video_trace_printf(&r->trace, "%s res chooser new res %dx%d:%d:%d PAR %d:%d (was %dx%d:%d:%d PAR %d:%d)",
                           r->name, res.width, res.height, res.fp_base, res.fp_multiple, res.par_num, res.par_den,
                           previous.width, previous.height, previous.fp_base, previous.fp_multiple, previous.par_num,
                           previous.par_den);
    }
    // This evaluation consumes any reevaluate request.
    r->reevaluate = 0;
    wq_media_assert(r->result.width != 0, "r->current_best_result.width!=0");
    wq_media_assert(r->result.height != 0, "r->current_best_result.height!=0");
    return &r->result;
}
