/*
 * Pairs one producer output with one consumer input. Connecting copies the input's delivery and
 * query entries and owner into the output, so later delivery and queries go through the output
 * alone. Connect and disconnect tell the output's owner first, then the input's. Every entry point
 * that takes an output checks its marker, except the connected test and the query. Destroying an
 * end that is still linked is fatal.
 */
#include "media/video/connection/video_connection.h"

#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/connection/backchannel.h"

void video_input_connection_init(video_input_connection *in, void *owner, video_add_surface_fn add_surface,
                                 video_query_fn query, video_connect_fn notify)
{
    // Zeroing leaves connected_to NULL, which connect and destroy both rely on.
    memset(in, 0, sizeof *in);
    wq_media_marker_set(&in->marker);
    in->owner = owner;
    in->add_surface = add_surface;
    in->query = query;
    in->notify = notify;
}

void video_output_connection_init(video_output_connection *out, void *owner, video_connect_fn notify)
{
    memset(out, 0, sizeof *out);
    wq_media_marker_set(&out->marker);
    out->owner = owner;
    out->notify = notify;
}

void video_input_connection_destroy(video_input_connection *in)
{
    // A still-linked end would leave its peer pointing at freed memory, so this is enforced here.
    wq_media_assert(in->connected_to == nullptr, "i->connected_to==0");
    wq_media_marker_destroy(&in->marker, "video input connection");
}

void video_output_connection_destroy(video_output_connection *out)
{
    wq_media_assert(out->connected_to == nullptr, "o->connected_to==0");
    wq_media_marker_destroy(&out->marker, "video output connection");
}

bool video_connection_connect(video_output_connection *out, video_input_connection *in)
{
    wq_media_marker_check(&out->marker, "video output connection");
    wq_media_marker_check(&in->marker, "video input connection");
    // Links are strictly one to one. Reconnecting either end needs a disconnect first.
    if (out->connected_to != nullptr || in->connected_to != nullptr)
        return false;
    out->connected_to = in;
    in->connected_to = out;
    // These copies let delivery and query use only the output's fields; disconnect clears them
    // again.
    out->deliver = in->add_surface;
    out->query = in->query;
    out->delivery_owner = in->owner;
    // Both owners get connected=1 and side=1, output first. Disconnect repeats the order with
    // connected=0.
    if (out->notify != nullptr)
        out->notify(out->owner, 1, 1);
    if (in->notify != nullptr)
        in->notify(in->owner, 1, 1);
    return true;
}

void video_connection_disconnect(video_output_connection *out)
{
    wq_media_marker_check(&out->marker, "video output connection");
    video_input_connection *in = out->connected_to;
    // Disconnecting an unlinked output is a silent no-op, so it may be called more than once.
    if (in == nullptr)
        return;
    out->connected_to = nullptr;
    in->connected_to = nullptr;
    out->deliver = nullptr;
    out->query = nullptr;
    out->delivery_owner = nullptr;
    if (out->notify != nullptr)
        out->notify(out->owner, 0, 1);
    if (in->notify != nullptr)
        in->notify(in->owner, 0, 1);
}

bool video_output_connection_is_connected(const video_output_connection *out)
{
    return out->connected_to != nullptr;
}

int video_output_connection_deliver(video_output_connection *out, videosurface *surface)
{
    wq_media_marker_check(&out->marker, "video output connection");
    // A missing deliver entry looks the same to the caller as being unconnected: 0 surfaces
    // queued.
    if (out->connected_to == nullptr || out->deliver == nullptr)
        return 0;
    return out->deliver(out->delivery_owner, surface);
}

bool video_output_connection_query(video_output_connection *out, video_backchannel *answer)
{
    // The record is zeroed before the checks, so on false every validity flag reads 0.
    memset(answer, 0, sizeof *answer);
    if (out->connected_to == nullptr || out->query == nullptr)
        return false;
    out->query(out->delivery_owner, answer);
    return true;
}
