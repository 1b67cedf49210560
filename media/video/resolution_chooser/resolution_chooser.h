#pragma once
// Picks the output size, pixel aspect ratio and frame period of a compose.
// The controller tells it which formats the receiving side accepts (choices:
// one size, or a rule that generates sizes, each with codec limits); on each
// run the compose asks for the candidate that best serves the picture its
// panes need, the bit rate available and the far end's display. Every
// candidate is scored with fixed penalties and the lowest wins; the result is
// only worked out again when the inputs change (or every 256th call), so the
// output size stays stable.
//
// Threads: owned by one compose and called on its run.
#include <cstdint>

struct media_block_allocator;
struct video_backchannel;
struct video_trace_subscription;
struct video_compose_chooser;

// A choice (also the shape of a candidate). Width and height 0: a rule.
struct video_compose_choice {
    uint16_t width, height;
    uint8_t mpi;           // minimum picture interval, in frame periods
    uint8_t standard;
    uint8_t match_1x1;
    uint8_t match_source;  // take the size the panes need
    uint8_t match_display; // take the far end's display size (scaled by the magic factor)
    uint8_t magic_num, magic_den;
    uint16_t par_num, par_den;
    int32_t fp;            // 90 kHz: the shortest frame period the codec limits allow
    int32_t maxfs;         // macroblocks per frame
    int32_t maxmbps;       // macroblocks per second
    int32_t static_maxmbps;
    int32_t maxbr;
};

struct video_compose_chooser_result {
    uint8_t valid; // always 0
    int32_t width, height;
    uint16_t par_num, par_den; // 0 when none
    uint8_t fp_multiple;
    int32_t fp_base;           // 90 kHz
    int32_t maxmbps, static_maxmbps, maxfs;
};

// The frame-period classes (90 kHz: 60, 50, 30, 29.97, 25, 14.985, 7.49,
// 6.43, 3 and 2 frames a second).
constexpr int VIDEO_COMPOSE_PERIOD_CLASSES = 10;
extern const int32_t video_compose_period_classes[VIDEO_COMPOSE_PERIOD_CLASSES];
// The nearest class (the first on ties); above 45000 gives 45000.
int32_t video_compose_classify_period(int32_t period);
// The nearest class c with period <= c + 5 (45000 when none).
int32_t video_compose_classify_period_up(int32_t period);

// name (null: "unnamed") is cut to 31 characters. Fatal without allocator.
video_compose_chooser *video_compose_chooser_create(media_block_allocator *allocator, const char *name);
void video_compose_chooser_destroy(video_compose_chooser *r);

void video_compose_chooser_add_choice(video_compose_chooser *r, const video_compose_choice *choice);
// Drops every choice and candidate.
void video_compose_chooser_reset(video_compose_chooser *r);
void video_compose_chooser_set_bitrate_hint(video_compose_chooser *r, int32_t bps);
// Both non-zero: the largest size the controller's message allows; else none.
void video_compose_chooser_set_display_limit(video_compose_chooser *r, int width, int height);
// The consumer's backchannel record: a valid size is its display limit.
void video_compose_chooser_set_feedback(video_compose_chooser *r, const video_backchannel *feedback);
void video_compose_chooser_set_display_aspect(video_compose_chooser *r, int num, int den);
void video_compose_chooser_set_aspect_preference(video_compose_chooser *r, bool on, bool prefer_16_9);
void video_compose_chooser_set_sharpness(video_compose_chooser *r, bool on);
void video_compose_chooser_set_strict_aspect(video_compose_chooser *r, bool on);
// Marks the choices changed (the candidates are expanded again).
void video_compose_chooser_mark_changed(video_compose_chooser *r);
void video_compose_chooser_set_trace(video_compose_chooser *r, const video_trace_subscription *trace);

// The best output for a picture that needs needed_width x needed_height
// pixels at input_period (90 kHz) with the given throttle level. The result
// stays valid until the next call.
const video_compose_chooser_result *video_compose_chooser_choose(video_compose_chooser *r, int needed_width,
                                                                 int needed_height, int32_t input_period,
                                                                 int throttle, bool single_pane, bool client_encoder,
                                                                 bool contains_content, int main_par_num,
                                                                 int main_par_den, bool fixed_framerate);

// For tests and reports: how many times the candidates were scored, how
// many candidates exist and whether a display limit is in force.
int video_compose_chooser_evaluations(const video_compose_chooser *r);
int video_compose_chooser_candidate_count(const video_compose_chooser *r);
bool video_compose_chooser_limited(const video_compose_chooser *r, int *width, int *height);
