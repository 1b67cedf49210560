#pragma once

// audiofifo: queues audio frames between a producer that pushes frames at its
// own pace and a consumer that pulls exactly the number of samples it needs.
// On the way in it measures the noise floor, the share of concealment audio
// (loss) and gaps between real frames, and fades runs of concealment frames;
// on the way out it joins and splits frames, may limit the level of float
// audio taken as 16-bit, and can cover an underrun with zero data that it
// pays back by dropping later frames. Shrink and stretch shorten or lengthen
// the queued audio with SOLA.
//
// One lock guards the record. The producer's thread enters through the
// input end (add, notify, format query, space left), the consumer's through
// get, shrink, stretch and the queries; both may run at once.

#include <cstdint>

#include "media/audio/connection/audio_connection.h"
#include "platform/threads/platform_mutex.h"

struct audioframe;
struct audioframe_context;
struct media_environment;
struct media_clock;

constexpr uint32_t AUDIOFIFO_FRAME_MARKER_OK = 0xABCDC001u;
constexpr uint32_t AUDIOFIFO_FRAME_MARKER_FREED = 0x0BADDEADu;
constexpr float AUDIOFIFO_MAX_SIZE_MS = 2000.0f;
constexpr uint32_t AUDIOFIFO_MAX_LATE_NOTIFICATIONS = 16;

struct audiofifo_node {
    uint32_t marker;
    audioframe *frame; // one reference held
    audiofifo_node *next; // toward the oldest frame
    audiofifo_node *prev; // toward the newest frame
};

struct audiofifo_statistics {
    uint32_t samples_added;
    uint32_t frames_refused;     // frames that did not fit (the queue was full)
    uint32_t zero_fill_frames;   // zero frames inserted for underruns or stretches
    uint32_t samples_missed;     // requested while not enough was queued
    uint32_t splits;
    uint32_t joins;
    uint32_t stretches;
    uint32_t shrinks;
    uint32_t frames_added;
    uint32_t concealment_added;  // frames with a frame_type, plus one per stretch or shrink
    uint32_t concealment_faded;
    uint32_t gaps_51_100;        // adds while the last real frame was this many ms ago
    uint32_t gaps_101_200;
    uint32_t gaps_201_500;
    uint32_t gaps_over_500;
};

// Lateness reported by a producer (notice code 3: two values).
struct audiofifo_late_notification {
    uint16_t a;
    uint16_t b;
};

// The clock mapping of the queue's owner (the resync FIFO): media NTP time
// of rtp_timestamp at rtp_clock_rate.
struct audiofifo_clock_mapping {
    uint64_t ntp;
    uint32_t rtp_timestamp;
    uint32_t rtp_clock_rate;
};
typedef bool (*audiofifo_owner_fn)(void *user, audiofifo_clock_mapping *mapping);

struct audiofifo {
    media_environment *environment;
    audioframe_context *afc;
    media_clock *clock;
    uint32_t marker;
    PlatformMutex *lock;
    uint32_t sample_type;
    uint32_t preferred_type;     // reported to producers (AS_S16 at creation)
    float fifo_size_ms;
    audio_input ai;
    audiofifo_node head;         // sentinel on the newest side
    audiofifo_node tail;         // sentinel on the oldest side
    audiofifo_statistics stats;
    float queued_ms;
    float noise_floor;           // -44 at creation, -34 after a reset
    uint32_t noise_floor_updates;
    float loss;                  // mean of the last two loss windows
    float window_loss;
    float fade_db;               // concealment fade level, -30..0
    float level_gain;            // level limiter
    float level_limit;
    uint32_t quiet_run;
    float window_ms;
    float window_real_ms;
    float elapsed_ms;
    float max_zero_ms;           // zero-fill allowance
    float zero_owed_ms;          // zero data inserted and not yet paid back
    float last_energy;
    uint8_t fade_enabled;
    uint8_t limiter_enabled;
    int8_t fade_state;           // 0..3
    uint32_t sample_rate;
    uint32_t announced_rate;
    uint32_t num_frames;
    uint64_t last_add_ms;
    uint64_t last_real_ms;
    audiofifo_owner_fn owner_callback;
    void *owner_user;
    uint32_t marker2;
    uint32_t num_late_sample_notifications;
    audiofifo_late_notification late[AUDIOFIFO_MAX_LATE_NOTIFICATIONS];
};

// A FIFO of at most fifo_size_ms (<= 2000, "fifo_size_ms<=2000") of
// sample_type ("audio_sample_type_valid(sample_type)").
audiofifo *audiofifo_create(media_environment *environment, float fifo_size_ms, uint32_t sample_type,
                            bool fade_enabled);
// Empties and frees the FIFO; a producer must not be connected ("destroy of
// audiofifo with connected input"). NULL is ignored.
void audiofifo_destroy(audiofifo *fifo);
// The producers' input end.
audio_input *audiofifo_get_input(audiofifo *fifo);
// Queues the frame (the FIFO takes its own reference). False when it would
// overfill the FIFO by more than 20 ms. A frame of another type or rate
// empties the queue first.
bool audiofifo_add(audiofifo *fifo, audioframe *frame);
// Exactly num_samples samples at sample_rate as sample_type, or NULL when not
// enough is queued (unless the zero allowance covers it).
audioframe *audiofifo_get_frame(audiofifo *fifo, uint32_t sample_type, uint32_t sample_rate, uint32_t num_samples);
// Shorten or lengthen the queued audio by ms with SOLA at the oldest (or the
// newest) end. Stretch falls back to zero data.
bool audiofifo_shrink(audiofifo *fifo, float ms, bool from_oldest);
bool audiofifo_stretch(audiofifo *fifo, float ms, bool from_oldest);
// Queues ms of silence (frame_type 6) once the rate is known.
bool audiofifo_add_zero(audiofifo *fifo, float ms);
void audiofifo_reset(audiofifo *fifo);

float audiofifo_get_fill_ms(audiofifo *fifo);
float audiofifo_get_oldest_energy(audiofifo *fifo);
float audiofifo_get_loss(audiofifo *fifo);
float audiofifo_get_noise_floor(audiofifo *fifo);
uint32_t audiofifo_get_sample_type(audiofifo *fifo);
bool audiofifo_has_real_frame(audiofifo *fifo);
uint32_t audiofifo_ms_since_add(audiofifo *fifo);
uint32_t audiofifo_ms_since_real(audiofifo *fifo);
audiofifo_statistics audiofifo_get_statistics(audiofifo *fifo);
void audiofifo_clear_statistics(audiofifo *fifo);
// Copies and clears the stored late notifications; dest_size must hold them
// all ("dest_size>=f->num_late_sample_notifications").
uint32_t audiofifo_take_late_notifications(audiofifo *fifo, audiofifo_late_notification *dest, uint32_t dest_size);

void audiofifo_set_max_zero_ms(audiofifo *fifo, float ms);
void audiofifo_set_limiter(audiofifo *fifo, bool enabled, float limit);
void audiofifo_set_announced_rate(audiofifo *fifo, uint32_t rate);
void audiofifo_set_preferred_type(audiofifo *fifo, uint32_t type);
void audiofifo_set_owner_callback(audiofifo *fifo, audiofifo_owner_fn callback, void *user);
// Asks the owner for its clock mapping; false when there is no owner or it
// knows no clock rate.
bool audiofifo_get_owner_mapping(audiofifo *fifo, audiofifo_clock_mapping *mapping);
