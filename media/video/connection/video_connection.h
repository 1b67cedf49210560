#pragma once
// Video connections: a producer node hands surfaces to a consumer node
// through its output connection, connected to the consumer's input
// connection; the producer asks the consumer for its wishes through the same
// link (the backchannel record). Connections are made and broken by the
// framework on its thread; delivery and queries then run on the producer's
// thread and call into the consumer, which takes its own reference of what
// it keeps.
//
// A connection must be free when destroyed (fatal otherwise); a bad marker
// is fatal.
#include <cstdint>

struct videosurface;
struct video_backchannel;
struct video_output_connection;

// add_surface(owner, surface) -> surfaces now queued at the consumer.
typedef int (*video_add_surface_fn)(void *owner, videosurface *surface);
// query(owner, answer): the consumer fills the record (zeroed before).
typedef void (*video_query_fn)(void *owner, video_backchannel *answer);
// notify(owner, connected, side): both ends are told with side 1.
typedef void (*video_connect_fn)(void *owner, int connected, int side);

struct video_input_connection {
    uint32_t marker;
    video_output_connection *connected_to;
    void *owner;
    void *owner_word;
    video_add_surface_fn add_surface;
    video_query_fn query;
    video_connect_fn notify;
    uintptr_t spare;
};

struct video_output_connection {
    uint32_t marker;
    void *delivery_owner; // the consumer's owner while connected
    void *owner;
    video_add_surface_fn deliver;
    video_query_fn query;
    video_connect_fn notify;
    video_input_connection *connected_to;
    uintptr_t spare;
};

void video_input_connection_init(video_input_connection *in, void *owner, video_add_surface_fn add_surface,
                                 video_query_fn query, video_connect_fn notify);
void video_output_connection_init(video_output_connection *out, void *owner, video_connect_fn notify);
// Fatal when connected ("i->connected_to==0" / "o->connected_to==0").
void video_input_connection_destroy(video_input_connection *in);
void video_output_connection_destroy(video_output_connection *out);

// Links the two ends and tells both owners. False (nothing changed) when
// either end is already connected.
bool video_connection_connect(video_output_connection *out, video_input_connection *in);
// Breaks the link of out, if any, and tells both owners.
void video_connection_disconnect(video_output_connection *out);

bool video_output_connection_is_connected(const video_output_connection *out);
// The consumer's queue length after taking the surface, or 0 when nothing
// is connected.
int video_output_connection_deliver(video_output_connection *out, videosurface *surface);
// Zeroes answer, then lets the consumer fill it. False when nothing is
// connected or the consumer has no query entry (answer stays zero).
bool video_output_connection_query(video_output_connection *out, video_backchannel *answer);
