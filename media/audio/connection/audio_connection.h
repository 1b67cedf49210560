#pragma once

// audio_connection: joins one producer of audio frames to one consumer. The
// producer owns an output end (audio_output), the consumer an input end
// (audio_input). On connect the consumer's callbacks are copied into the
// output end, so the producer pushes frames and notices by direct calls,
// and the producer's request callback is copied into the input end, so the
// consumer can ask for audio.
//
// Connect and disconnect run on the media framework's worker thread while
// the producer may run on another one: disconnect clears the copies under
// the output end's lock, and the producer-side operations below read them
// under the same lock. The state callbacks let either side stop or start
// work before (phase 0) and after (phase 1) a change.

#include <cstdint>

#include "platform/threads/platform_mutex.h"

struct audioframe;

// Notice codes of the notify callback.
constexpr uint32_t AUDIO_NOTIFY_FORMAT = 1;     // value1 sample rate, value2 channels
constexpr uint32_t AUDIO_NOTIFY_LOW = 1;        // from a FIFO back to its producer: running low
constexpr uint32_t AUDIO_NOTIFY_LATE = 3;       // lateness (ms, 20); from a FIFO: about to run dry
constexpr uint32_t AUDIO_NOTIFY_SILENCE = 5;    // from a FIFO: silence was delivered

// What a consumer reports about the format it wants.
struct audio_format_descriptor {
    uint8_t rate_valid;
    uint8_t type_valid;
    uint32_t sample_rate;
    uint32_t sample_type;
};

typedef float (*audio_get_space_left_ms_fn)(void *consumer);
// The consumer takes its own reference when it keeps the frame; a refused
// frame stays the producer's.
typedef bool (*audio_add_frame_fn)(void *consumer, audioframe *frame);
typedef int32_t (*audio_forward_fn)(void *consumer, int32_t value);
typedef void (*audio_notify_fn)(void *consumer, uint32_t code, uint32_t zero, uint32_t value1, uint32_t value2,
                                uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
typedef void (*audio_format_query_fn)(void *consumer, audio_format_descriptor *descriptor);
typedef void (*audio_further_fn)(void *consumer);
typedef void (*audio_request_fn)(void *producer, uint32_t bits);
// connecting: 1 connect, 0 disconnect; phase: 0 before, 1 after.
typedef void (*audio_state_fn)(void *user, int connecting, int phase);

struct audio_output;

struct audio_input {
    void *owner;                 // consumer's user data, passed to its callbacks
    uint32_t marker;
    void *producer;              // producer's user data (0 while disconnected)
    void *state_user;
    audio_get_space_left_ms_fn get_space_left_ms;
    audio_add_frame_fn add_frame;
    audio_forward_fn forward;
    audio_notify_fn notify;
    audio_format_query_fn format_query;
    audio_further_fn further;
    audio_request_fn request;    // producer's request callback (copied at connect)
    audio_state_fn state;
    audio_output *connected_to;
};

struct audio_output {
    PlatformMutex *lock;
    uint32_t marker;
    audio_input *connected_to;
    void *consumer;
    void *producer;
    void *state_user;
    audio_get_space_left_ms_fn get_space_left_ms;
    audio_add_frame_fn add_frame;
    audio_forward_fn forward;
    audio_notify_fn notify;
    audio_format_query_fn format_query;
    audio_further_fn further;
    audio_request_fn request;    // the producer's own request callback
    audio_state_fn state;
};

void audio_output_init(audio_output *ao);
// The output must be disconnected ("ao->connected_to==0").
void audio_output_destroy(audio_output *ao);
void audio_input_init(audio_input *ai);
// Retires an input end; it must be disconnected ("ai->connected_to==0").
void audio_input_destroy(audio_input *ai);

// The output must be free ("ao->connected_to==0").
void audio_connect(audio_output *ao, audio_input *ai);
void audio_disconnect(audio_output *ao);
bool audio_output_is_connected(audio_output *ao);

// Producer side; each does nothing (push: false) while not connected or when
// the consumer has no such callback.
bool audio_output_push_frame(audio_output *ao, audioframe *frame);
void audio_output_send_format(audio_output *ao, uint32_t sample_rate, uint32_t channels);
void audio_output_send_lateness(audio_output *ao, uint32_t ms);
// Consumer side: calls the producer's request callback when connected.
void audio_input_request(audio_input *ai, uint32_t bits);

// Several outputs of one node, keyed by a 16-bit index. The head entry is
// a sentinel owned by the node.
struct connection_list {
    uint16_t index;
    connection_list *next;
    audio_output *output;
};

void connection_list_init(connection_list *head);
connection_list *connection_list_find(connection_list *head, uint16_t index);
// Inserts entry (owned by the caller) right after the head.
void connection_list_insert(connection_list *head, connection_list *entry);
// Unlinks and returns the entry of index; a missing index is fatal
// ("connection list remove: connection not found").
connection_list *connection_list_remove(connection_list *head, uint16_t index);
