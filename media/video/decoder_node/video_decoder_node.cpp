/*
 * Runs a video decoder node. Packets given to video_decoder_node_packet_rx go into an RTP
 * receiver, and video_decoder_node_run pulls them back in groups and passes each through
 * handle_packet, which tracks the SSRC, swaps the codec when the payload type changes, applies the
 * output behaviour and calls the codec's decode entry. The codec answers through
 * codec_output_entry, with decoded surfaces and feature, sync and error status, and through
 * codec_message_entry, with data, retransmission and pane messages; both update the counters and
 * state the report reads. Media-control messages to the sender are framed by decoder_send_message,
 * and outputs are created on demand in a connection list and pruned when unconnected.
 * video_decoder_node_destroy sets the marker to a dead value that check_marker asserts against.
 */
#include "media/video/decoder_node/video_decoder_node.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/configfile/configfile.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/video/decoder_node/decoder_codecs.h"
#include "media/video/decoder_node/decoder_internal.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// The full-update request interval starts at 250 ms and doubles after every kRequestsPerInterval
// requests, up to 5 s: 250, 500, 1000, 2000, 4000, then 5000 ms, because 8000 is over the cap.
constexpr uint64_t kFullUpdateStartUs = 250000;
constexpr uint64_t kFullUpdateMaxUs = 5000000;
constexpr uint32_t kRequestsPerInterval = 8;
// Bits 1 and 13, which the feature print labels HLLO and RETR; decoder_both_have needs both bits
// on both sides.
constexpr uint32_t kHelloAndRetransmission = 0x2002;
// Packets with this flag set never change the node's SSRC.
constexpr uint32_t kPacketFlagOtherStream = 0x2000;
// The number of packets fetched from the receiver per call in video_decoder_node_run.
constexpr int kPacketsPerGroup = 8;

void check_marker(const video_decoder_node *d) { wq_media_assert(d->marker == DEC_MARKER, "d->marker==DEC_MARKER"); }

// Payload type 255 marks a free slot, so asking for 255 never matches, even against free slots.
// The first matching slot is returned.
video_payload_entry *entry_of(video_decoder_node *d, uint8_t payload_type)
{
    for (video_payload_entry &e : d->payload_types)
        if (e.payload_type == payload_type && payload_type != 255)
            return &e;
    return nullptr;
}

// The format takes a string and then an int. The latest refusal text replaces the previous one in
// d->refused, which the report prints, and each refusal adds one to the count.
void refuse(video_decoder_node *d, const char *format, const char *what, int value)
{
    d->refused_configs++;
    snprintf(d->refused, sizeof d->refused, format, what, value);
    printf("video decoder %s: %s\n", d->name, d->refused);
    video_trace_printf(&d->trace, "%s %s", d->name, d->refused);
}

// Pushes the stored settings to a freshly created codec. Error behaviour is sent only if it was
// ever set, and the tune string is never sent (null means no change), so only the tune flag
// carries over to a new codec.
void send_control_replay(video_decoder_node *d)
{
    if (d->instance == nullptr || d->fns->control == nullptr)
        return;
    video_decoder_control c{};
    c.error_behaviour_present = d->error_behaviour_set;
    c.error_behaviour = d->error_behaviour;
    c.tune_flag_present = 1;
    c.tune_flag = d->tune_flag;
    c.throttle_present = 1;
    c.throttle_level = d->throttle_level;
    c.trace_present = 1;
    c.trace = d->trace;
    d->fns->control(d->instance, &c);
}

void codec_output_entry(void *argument, const video_decoder_output *out);
void codec_message_entry(void *argument, uint8_t type, const uint8_t *payload, size_t length);

// Clears instance and fns even when there is no destroy entry, so every later null check on
// instance sees no codec.
void destroy_codec(video_decoder_node *d)
{
    if (d->instance != nullptr && d->fns != nullptr && d->fns->destroy != nullptr)
        d->fns->destroy(d->instance);
    d->instance = nullptr;
    d->fns = nullptr;
}

// A payload type switch: the old codec goes, the new one is created from
// the description and gets the node's settings replayed.
void change_codec(video_decoder_node *d, const video_payload_entry *entry)
{
    wq_debugout("video decoder change codec");
    destroy_codec(d);
    d->codec_changes++;
    // Back to the nominal rate with fix-up off, so the new codec's stream is measured afresh by
    // check_clock_rate.
    d->kept_clock_rate = 90000;
    d->timestamp_fixup = 0;
    d->forced_retransmission = entry->description.force_retransmission;
    // codec_name is 16 bytes that need not be terminated; the copy into 17 bytes always gets a
    // terminator.
    char codec[sizeof entry->description.codec_name + 1];
    memcpy(codec, entry->description.codec_name, sizeof entry->description.codec_name);
    codec[sizeof entry->description.codec_name] = 0;
    const video_decoder_fns *fns = video_decoder_codec_find(codec);
    if (fns == nullptr || fns->create == nullptr) {
        // Names are checked when configured; a codec missing from this build
        // leaves the stream undecoded rather than ending the process.
        refuse(d, "no decoder for codec %s%.0d", codec, 0);
        // With no instance, handle_packet counts every following packet of this type as
        // dropped_no_codec.
        return;
    }
    // The callbacks route codec output and messages back to this node through d. codec_name points
    // at this function's stack array, so that pointer is valid only while create runs.
    video_decoder_create_params p{};
    p.output = codec_output_entry;
    p.output_argument = d;
    p.one = 1;
    p.packetization_mode = entry->description.packetization_mode;
    p.send_message = d->callbacks.send_message;
    p.send_message_argument = d->callbacks.send_message_argument;
    p.codec_message = codec_message_entry;
    p.codec_message_argument = d;
    p.environment = d->environment;
    p.codec_name = codec;
    p.node_name = d->name;
    d->instance = fns->create(&p);
    if (d->instance == nullptr) {
        // The %.0d with a value of 0 prints no characters, so the message holds only the codec
        // name.
        refuse(d, "could not create codec %s%.0d", codec, 0);
        return;
    }
    // fns is stored only after a successful create; on failure it stays null from destroy_codec.
    d->fns = fns;
    send_control_replay(d);
}

// gained_sync and the trace count only a change from out of sync, but every call restarts the
// request count of the backoff.
void gain_sync(video_decoder_node *d)
{
    wq_debugout("decoder gained sync");
    if (!d->in_sync) {
        video_trace_printf(&d->trace, "%s gained sync", d->name);
        d->gained_sync++;
    }
    d->full_update_count = 0;
    d->in_sync = 1;
}

// Acts only on a change from in sync. The request interval goes back to its start value, so
// requests are frequent again after each new loss.
void lose_sync(video_decoder_node *d)
{
    if (!d->in_sync)
        return;
    d->lost_sync++;
    d->in_sync = 0;
    d->full_update_interval_us = kFullUpdateStartUs;
    video_trace_printf(&d->trace, "%s lost sync", d->name);
}

// Called for each packet while out of sync and limited to one request per interval. When both
// sides have HLLO and RPS, a type 3 media-control message with 16 bytes whose first word is 256 is
// sent. Otherwise the full-update callback gets the payload type, SSRC, retransmission value and
// the low byte of the throttle level.
void full_update_check(video_decoder_node *d)
{
    if (d->in_sync || d->callbacks.full_update == nullptr)
        return;
    const uint64_t now = decoder_now_us(d);
    if (d->full_update_asked && now - d->last_full_update_us < d->full_update_interval_us)
        return;
    wq_debugout("decoder FUR");
    d->full_update_requests++;
    if (decoder_both_have(d, DECODER_FEATURE_HLLO | DECODER_FEATURE_RPS)) {
        uint8_t payload[16] = {};
        payload[1] = 1; // the word 256, little-endian
        video_trace_printf(&d->trace, "%s send WQ out of sync", d->name);
        decoder_send_message(d, 3, payload, sizeof payload);
    } else {
        video_trace_printf(&d->trace, "%s request fur", d->name);
        d->callbacks.full_update(d->callbacks.full_update_argument, d->current_payload_type, d->ssrc,
                                 d->rtx_value, d->throttle_level & 0xFF);
    }
    d->last_full_update_us = now;
    d->full_update_asked = 1;
    // Backoff: after 8 requests at 250 ms the interval becomes 500 ms, and the count starts again.
    if (++d->full_update_count >= kRequestsPerInterval) {
        d->full_update_interval_us = d->full_update_interval_us * 2 > kFullUpdateMaxUs ? kFullUpdateMaxUs
                                                                                      : d->full_update_interval_us * 2;
        d->full_update_count = 0;
    }
}

// Only when the local side has HLLO. The first hello, or the first after hellos_sent is zeroed,
// goes at once. After that the gap is 1 s once the remote has acknowledged the current local
// features, and 100 ms while it has not.
void send_hello_if_due(video_decoder_node *d)
{
    if (!(d->local_features & DECODER_FEATURE_HLLO))
        return;
    const uint64_t now = decoder_now_us(d);
    const uint64_t gap = d->acknowledged_local == d->local_features ? 1000000 : 100000;
    if (d->hellos_sent != 0 && now - d->last_hello_us < gap)
        return;
    if (d->local_features != d->acknowledged_local)
        video_trace_printf(&d->trace, "%s send hello L %x LR %x R %x thr %d", d->name, d->local_features,
                           d->acknowledged_local, d->remote_features, d->throttle_level);
    // Payload layout: bytes 0-7 hold the 90 kHz clock, 8-11 the local features and 12-15 the
    // remote features, all little-endian.
    uint8_t payload[16];
    const uint64_t t = media_clock_get_90khz(d->clock);
    for (int i = 0; i < 8; i++)
        payload[i] = static_cast<uint8_t>(t >> (8 * i));
    for (int i = 0; i < 4; i++) {
        payload[8 + i] = static_cast<uint8_t>(d->local_features >> (8 * i));
        payload[12 + i] = static_cast<uint8_t>(d->remote_features >> (8 * i));
    }
    decoder_send_message(d, 1, payload, sizeof payload);
    d->last_hello_us = now;
    d->hellos_sent++;
}

// Called by the receiver with missing-packet data. It sends a type 4 message only when
// retransmission is forced or both sides have HLLO and RETR. Layout: 0-1 running count, 2-3
// output_base, 8-11 SSRC, 16-19 and 20-23 the two missing words, all little-endian; 4-7 and 12-15
// stay zero.
void rtx_feedback_entry(void *user, uint16_t output_base, uint32_t ssrc, uint32_t missing_low, uint32_t missing_high)
{
    video_decoder_node *d = static_cast<video_decoder_node *>(user);
    if (!d->forced_retransmission && !decoder_both_have(d, kHelloAndRetransmission))
        return;
    uint8_t payload[24] = {};
    // Taken as 16 bits, so the count in the message wraps after 65535.
    const uint16_t count = d->rtx_message_count++;
    payload[0] = static_cast<uint8_t>(count);
    payload[1] = static_cast<uint8_t>(count >> 8);
    payload[2] = static_cast<uint8_t>(output_base);
    payload[3] = static_cast<uint8_t>(output_base >> 8);
    for (int i = 0; i < 4; i++) {
        payload[8 + i] = static_cast<uint8_t>(ssrc >> (8 * i));
        payload[16 + i] = static_cast<uint8_t>(missing_low >> (8 * i));
        payload[20 + i] = static_cast<uint8_t>(missing_high >> (8 * i));
    }
    decoder_send_message(d, 4, payload, sizeof payload);
}

void codec_message_entry(void *argument, uint8_t type, const uint8_t *payload, size_t length)
{
    video_decoder_node *d = static_cast<video_decoder_node *>(argument);
    // Type 5 goes to the data callback. Type 33 with at least 16 bytes sets the retransmission
    // settings. Type 35 is collected as pane data. Any other type is ignored.
    if (type == 5) {
        if (d->callbacks.data != nullptr)
            d->callbacks.data(d->callbacks.report_argument, payload, length);
    } else if (type == 33 && length >= 16) {
        // Offsets count from the message header (8 bytes).
        d->rtx_wanted = payload[12 - 8] != 0;
        // With the 8-byte header, payload[4] is the wanted flag, payload[5] the retransmission
        // payload type, and payload[0..3] a little-endian value.
        d->rtx_payload_type = payload[13 - 8];
        d->rtx_value = static_cast<uint32_t>(payload[0]) | static_cast<uint32_t>(payload[1]) << 8 |
                       static_cast<uint32_t>(payload[2]) << 16 | static_cast<uint32_t>(payload[3]) << 24;
    } else if (type == 35) {
        // The container is made on first use, with room for 2048 bytes, and it collects pane
        // messages until the next output call.
        if (d->pending_pane_data == nullptr)
            d->pending_pane_data = wq_media_control_container_create(d->environment, d->name, 2048);
        // The container refuses payloads of 1000 bytes or more fatally; these
        // come from the stream, so longer ones are dropped here.
        if (d->pending_pane_data != nullptr && length < WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH)
            wq_media_control_container_append(d->pending_pane_data, type, length, 0, payload);
    }
}

void codec_output_entry(void *argument, const video_decoder_output *out)
{
    video_decoder_node *d = static_cast<video_decoder_node *>(argument);
    check_marker(d);
    // Pane data collected since the last output becomes current here, and the previous current
    // container is released.
    if (d->pending_pane_data != nullptr) {
        wq_media_control_container_release(d->pane_data);
        d->pane_data = d->pending_pane_data;
        d->pending_pane_data = nullptr;
    }
    if (videosurface *s = out->surface) {
        // The first surface of each run sets the timestamp that handle_packet measures its
        // output-now gap from.
        if (d->frames_this_run == 0)
            d->last_output_timestamp = s->metadata.rtp_timestamp;
        d->frames_this_run++;
        const uint64_t now90 = media_clock_get_90khz(d->clock);
        // The latency is in 90 kHz clock ticks and is clamped to 0 when the creation time is ahead
        // of the clock.
        const uint64_t latency = now90 > s->metadata.creation_time ? now90 - s->metadata.creation_time : 0;
        d->latency_sum += latency;
        d->latency_count++;
        if (latency > d->latency_max)
            d->latency_max = latency;
        d->frames_decoded++;
        d->decoded_since_report = 1;
        // Compared before any restamping below, so unique frames count changes in the sender's own
        // timestamps, even while the fix-up is on.
        if (s->metadata.rtp_timestamp != d->previous_timestamp)
            d->unique_frames++;
        d->previous_timestamp = s->metadata.rtp_timestamp;
        d->decoded_width = s->width;
        d->decoded_height = s->height;
        d->source_width = s->metadata.source_width;
        d->source_height = s->metadata.source_height;
        d->source_bitrate = s->metadata.source_bitrate;
        d->passthrough_consumers = static_cast<uint16_t>(out->passthrough_consumers);
        d->passthrough_exact_consumers = static_cast<uint16_t>(out->passthrough_exact_consumers);
        d->sar_num = s->metadata.sar_num;
        d->sar_den = s->metadata.sar_den;
        d->sar_auto = (s->metadata.flags & VIDEOSURFACE_FLAG_SAR_FROM_SIZE) != 0;
        // Under fix-up, the surface leaves with the local 90 kHz time and the fix-up SSRC instead
        // of the sender's values.
        if (d->timestamp_fixup) {
            s->metadata.rtp_timestamp = now90;
            s->metadata.ssrc = d->fixup_ssrc;
            s->metadata.flags |= VIDEOSURFACE_FLAG_RESTAMPED;
        }
        // The flags are read after restamping; the RESTAMPED flag has no counter.
        const uint32_t f = s->metadata.flags;
        if (out->iframe)
            d->iframes++;
        d->intra_frames += (f & VIDEOSURFACE_FLAG_INTRA) != 0;
        d->ltr_frames += (f & VIDEOSURFACE_FLAG_LTR) != 0;
        d->repair_frames += (f & VIDEOSURFACE_FLAG_REPAIR) != 0;
        d->inband_fec_restored += (f & VIDEOSURFACE_FLAG_INBAND_FEC_RECOVERED) != 0;
        d->super_p_frames += (f & VIDEOSURFACE_FLAG_SUPER_P) != 0;
        d->cached_frames += (f & VIDEOSURFACE_FLAG_CACHED) != 0;
        d->b_frames += (f & VIDEOSURFACE_FLAG_B_FRAME) != 0;
        d->discardable_frames += (f & VIDEOSURFACE_FLAG_DISCARDABLE) != 0;
        d->inband_fec_packets += out->inband_fec_packets;
        // The snapshot sink sees each surface before the node's outputs do.
        surface_sink_deliver(&d->snapshot, s);
        wq_debugout("decoder surf");
        decoder_output_surface(d, s);
    }
    // Only status 0 or 1 carries the feature words and the sync and error fields.
    if (out->status == 0 || out->status == 1) {
        if (out->local_features != d->local_features || out->remote_features != d->remote_features)
            d->hellos_sent = 0; // the next packet says hello at once
        d->local_features = out->local_features;
        d->remote_features = out->remote_features;
        d->acknowledged_local = out->acknowledged_local;
        // Gain is handled before error, so an output that reports both leaves the node out of
        // sync.
        if (out->gained_sync)
            gain_sync(d);
        if (out->error_code != 0) {
            wq_debugout("decoder error", out->error_code);
            video_trace_printf(&d->trace, "%s dec err 0x%x [%s]", d->name, out->error_code,
                               video_decoder_error_name(out->error_code));
            lose_sync(d);
        }
    }
}

uint32_t count_connected(video_decoder_node *d)
{
    uint32_t n = 0;
    // Sums the connection states of every output record in the list.
    for (connection_list_node *p = d->outputs.next; p != nullptr; p = p->next)
        n += video_output_connection_is_connected(&reinterpret_cast<video_decoder_output_record *>(p)->connection);
    return n;
}

// Frees the last unconnected whole-picture output; outputs are made on
// demand, so one asked for and never connected does not stay for ever.
void prune_outputs(video_decoder_node *d)
{
    // Only one record goes per call: the last unconnected record in list order that is not a pane
    // output. Pane outputs are never pruned here.
    video_decoder_output_record *last = nullptr;
    for (connection_list_node *p = d->outputs.next; p != nullptr; p = p->next) {
        video_decoder_output_record *o = reinterpret_cast<video_decoder_output_record *>(p);
        if (!video_output_connection_is_connected(&o->connection) && !o->pane)
            last = o;
    }
    if (last == nullptr)
        return;
    video_trace_printf(&d->trace, "%s destroy connection node", d->name);
    // Unlinked first, then the connection is destroyed, then the block is freed.
    connection_list_remove(&d->outputs, last->link.id);
    video_output_connection_destroy(&last->connection);
    media_block_free(d->allocator, last);
}

void output_notify(void *owner, int connected, int side)
{
    video_decoder_output_record *o = static_cast<video_decoder_output_record *>(owner);
    // The node's last picture is redelivered when an output reports connected == 1 on side 1.
    if (connected == 1 && side == 1)
        decoder_redeliver_last(o->node);
}

void handle_packet(video_decoder_node *d, rtp_packet *p, int buffer_state)
{
    check_marker(d);
    // The SSRC is taken from every packet without the other-stream flag; later outgoing messages
    // use it.
    if (!(p->flags & kPacketFlagOtherStream)) {
        if (p->ssrc != d->ssrc)
            video_trace_printf(&d->trace, "%s received new SSRC 0x%x", d->name, p->ssrc);
        d->ssrc = p->ssrc;
    }
    if (p->payload_type != d->current_payload_type) {
        const video_payload_entry *e = entry_of(d, p->payload_type);
        // An unknown payload type drops the packet without a counter. The current type stays
        // unchanged, so the next such packet is looked up again.
        if (e == nullptr)
            return;
        change_codec(d, e);
        d->current_payload_type = p->payload_type;
    }
    // Only bytes past the RTP header count, and a packet no longer than its header adds 0.
    d->octets_received += p->length > p->header_length ? static_cast<uint32_t>(p->length - p->header_length) : 0;
    if (d->behaviour == VIDEO_DECODER_NEVER)
        return;
    // While connected-only and with no connected output, fixed idle usage values are sent. If both
    // sides have HLLO and USGE and a message callback exists, pane usage is sent and the packet
    // still decodes; otherwise the packet is dropped and counted.
    if (d->behaviour == VIDEO_DECODER_WHILE_CONNECTED && count_connected(d) == 0) {
        d->usage = video_usage{1, 1, 1, 0, 180, 64000, 0};
        d->pane_usage.flags = LPU_FLAG_DATA;
        d->pane_usage.num_panes = 0;
        decoder_send_usage(d);
        if (decoder_both_have(d, DECODER_FEATURE_HLLO | DECODER_FEATURE_USGE) &&
            d->callbacks.send_message != nullptr) {
            decoder_send_pane_usage(d);
        } else {
            d->dropped_no_output++;
            return;
        }
    }
    if (d->instance == nullptr) {
        d->dropped_no_codec++;
        return;
    }
    full_update_check(d);
    if (d->fns->control != nullptr) {
        video_decoder_control c{};
        c.output_now_present = 1;
        // Output now when the receiver's buffer state is nonzero, or when this run has output at
        // least two frames and the packet's x_timestamp is more than 4500 ticks past the first
        // output. Example: first output at 1000 and x_timestamp 6000 gives 5000 > 4500, so output
        // now.
        c.output_now = buffer_state != 0 ||
                       (d->frames_this_run >= 2 &&
                        static_cast<int64_t>(p->x_timestamp - d->last_output_timestamp) > 4500);
        d->fns->control(d->instance, &c);
    }
    wq_debugout("video dec codec call in");
    const video_decoder_decode_args args = {{0, 0}, p};
    d->fns->decode(d->instance, &args);
    wq_debugout("video dec codec call in ok");
}

} // namespace

bool decoder_both_have(const video_decoder_node *d, uint32_t bits)
{
    // True only when every requested bit is set in both words; bits of 0 gives true.
    return (d->local_features & bits) == bits && (d->remote_features & bits) == bits;
}

uint64_t decoder_now_us(const video_decoder_node *d) { return media_clock_get_us(d->clock); }

// Framing: byte 0 is the version, byte 1 the type, bytes 2-3 the payload length big-endian, bytes
// 4-7 zero, then the payload. A 16-byte payload sends 24 bytes with bytes 2 and 3 as 0x00 and
// 0x10. Payloads over 1000 bytes, or no callback, send nothing.
void decoder_send_message(video_decoder_node *d, uint8_t type, const uint8_t *payload, size_t length)
{
    if (d->callbacks.send_message == nullptr || length > 1000)
        return;
    uint8_t message[8 + 1000];
    message[0] = WQ_MEDIA_CONTROL_VERSION;
    message[1] = type;
    message[2] = static_cast<uint8_t>(length >> 8);
    message[3] = static_cast<uint8_t>(length);
    memset(message + 4, 0, 4);
    memcpy(message + 8, payload, length);
    d->callbacks.send_message(d->callbacks.send_message_argument, message, length + 8, d->ssrc);
}

video_decoder_node *video_decoder_node_create(const video_decoder_node_params *params)
{
    wq_debugout("video decoder create");
    // A null environment falls back to the global one, whose block allocator holds the node.
    media_environment *env = params->environment != nullptr ? params->environment : media_environment_get_global();
    video_decoder_node *d = new (media_block_alloc(env->default_block_allocator, sizeof(video_decoder_node)))
        video_decoder_node();
    d->environment = env;
    d->allocator = env->default_block_allocator;
    d->clock = env->default_clock;
    d->callbacks = *params;
    // The name is copied into the node and callbacks.name is pointed at that copy, so the caller's
    // string is not kept.
    snprintf(d->name, sizeof d->name, "%s", params->name != nullptr ? params->name : "");
    d->callbacks.name = d->name;
    d->receiver = rtp_rx_create(env->rtp, d->name);
    // The receiver may be null; every later receiver call in this node checks for that.
    if (d->receiver != nullptr)
        rtp_rx_set_rtx_callback(d->receiver, rtx_feedback_entry, d);
    d->behaviour = VIDEO_DECODER_WHILE_CONNECTED;
    d->full_update_interval_us = kFullUpdateStartUs;
    // 255 means no current payload type, so the first packet with a configured type creates the
    // codec.
    d->current_payload_type = 255;
    d->kept_clock_rate = 90000;
    d->usage_sent_us = decoder_now_us(d);
    configfile_get_bool("overlay_server_name", &d->overlay_server_name);
    for (video_payload_entry &e : d->payload_types)
        e.payload_type = 255;
    lipsync_clock_init(&d->lipsync_state, env->rtp);
    connection_list_init(&d->outputs);
    // Set last, so the marker assert fails for a node that is only partly set up.
    d->marker = DEC_MARKER;
    wq_debugout("video decoder ok");
    return d;
}

void video_decoder_node_destroy(video_decoder_node *d)
{
    if (d == nullptr)
        return;
    check_marker(d);
    // Marked dead before teardown. The outputs, pane data, last surface, receiver and codec are
    // released in turn.
    d->marker = DEC_MARKER_DEAD;
    surface_sink_end(&d->snapshot);
    wq_media_control_container_release(d->pane_data);
    wq_media_control_container_release(d->pending_pane_data);
    while (connection_list_node *p = d->outputs.next) {
        video_decoder_output_record *o = reinterpret_cast<video_decoder_output_record *>(p);
        d->outputs.next = p->next;
        video_output_connection_destroy(&o->connection);
        media_block_free(d->allocator, o);
    }
    videosurface_destroy(d->last_output);
    rtp_rx_destroy(d->receiver);
    destroy_codec(d);
    // The allocator is saved because the node's members may not be read after its destructor runs.
    media_block_allocator *allocator = d->allocator;
    d->~video_decoder_node();
    media_block_free(allocator, d);
}

bool video_decoder_node_add_payload_type(video_decoder_node *d, uint8_t payload_type, uint8_t fec_payload_type,
                                         const video_codec_description *description)
{
    check_marker(d);
    // Reconfiguring the current type forgets it, so the next packet of that type re-creates the
    // codec from the new description.
    if (payload_type == d->current_payload_type)
        d->current_payload_type = 255;
    // A null description keeps "none" and takes the removal path, so the description is read below
    // only when present.
    char codec[sizeof description->codec_name + 1] = "none";
    if (description != nullptr) {
        memcpy(codec, description->codec_name, sizeof description->codec_name);
        codec[sizeof description->codec_name] = 0;
    }
    if (strcmp(codec, "none") == 0) {
        if (d->receiver != nullptr) {
            rtp_rx_set_payload_callback(d->receiver, payload_type, nullptr);
            rtp_rx_remove_payload_type(d->receiver, payload_type);
        }
        if (video_payload_entry *e = entry_of(d, payload_type))
            e->payload_type = 255;
        return true;
    }
    if (video_decoder_codec_find(codec) == nullptr) {
        refuse(d, "unknown codec %s for payload type %d", codec, payload_type);
        return false;
    }
    video_payload_entry *e = entry_of(d, payload_type);
    // An existing slot for this type is reused; otherwise the first free slot is taken.
    for (int i = 0; e == nullptr && i < VIDEO_DECODER_PAYLOAD_TYPES; i++)
        if (d->payload_types[i].payload_type == 255)
            e = &d->payload_types[i];
    if (e == nullptr) {
        refuse(d, "no room for codec %s of payload type %d", codec, payload_type);
        return false;
    }
    e->payload_type = payload_type;
    e->description = *description;
    if (d->receiver != nullptr) {
        // Registered with a 90000 clock rate; check_clock_rate compares the measured rate against
        // that value.
        rtp_rx_add_payload_type(d->receiver, payload_type, fec_payload_type, 90000, true, 0);
        // the codec's own look at each packet (the multi-layer H.264 stream
        // reads its PACSI there); a payload type without one drops the old
        rtp_rx_set_payload_callback(d->receiver, payload_type, video_decoder_codec_find_probe(codec));
    }
    return true;
}

void video_decoder_node_force_codec(video_decoder_node *d, uint8_t payload_type)
{
    // 0 selects the first table slot, whatever type it holds; any other value is looked up by
    // type. A free slot does nothing.
    const video_payload_entry *e = payload_type == 0 ? &d->payload_types[0] : entry_of(d, payload_type);
    if (e == nullptr || e->payload_type == 255)
        return;
    change_codec(d, e);
    d->current_payload_type = e->payload_type;
}

void video_decoder_node_packet_rx(video_decoder_node *d, rtp_packet *packet)
{
    wq_debugout("decoder packet rx");
    check_marker(d);
    // The hello goes out before the packet is queued in the receiver. Decoding happens later, in
    // video_decoder_node_run.
    send_hello_if_due(d);
    if (d->receiver != nullptr)
        rtp_rx_receive(d->receiver, packet);
}

void video_decoder_node_run(video_decoder_node *d)
{
    wq_debugout("video decoder run");
    check_marker(d);
    // Reset each run; the output-now choice and the stop condition below both read it.
    d->frames_this_run = 0;
    d->runs++;
    if (d->receiver == nullptr)
        return;
    // Retransmission is pushed to the receiver on every run. It is on when both sides have HLLO
    // and RETR and the codec asked for it, or when the description forces it.
    const bool rtx = (decoder_both_have(d, kHelloAndRetransmission) && d->rtx_wanted) || d->forced_retransmission;
    rtp_rx_set_rtx(d->receiver, rtx, d->rtx_payload_type, static_cast<int>(d->rtx_value));
    const uint32_t connected = count_connected(d);
    // Pruning runs on every run while nothing is connected, and otherwise on every 32nd run.
    if (connected == 0 || d->runs % 32 == 0) {
        d->connected_outputs = connected;
        prune_outputs(d);
    }
    // The buffer state is sampled once and used for every packet of this run.
    const int buffer_state = rtp_rx_get_buffer_state(d->receiver);
    rtp_packet *packets[kPacketsPerGroup];
    for (;;) {
        const int n = rtp_rx_get_packets(d->receiver, packets, kPacketsPerGroup);
        for (int i = 0; i < n; i++) {
            handle_packet(d, packets[i], buffer_state);
            rtp_packet_release(packets[i]);
        }
        // The run ends when the receiver is empty or when more than two frames were output. The
        // rest of a group is still handled, and the packets after it wait for the next run.
        if (n == 0 || d->frames_this_run > 2)
            break;
    }
}

uint32_t video_decoder_node_get_reorder_delay(video_decoder_node *d)
{
    return d->receiver != nullptr ? rtp_rx_get_reorder_delay(d->receiver) : 180000;
}

bool video_decoder_node_has_decoded(video_decoder_node *d) { return d->frames_decoded != 0; }

bool video_decoder_node_report_due(video_decoder_node *d)
{
    // full_update_requests is cleared only by a resetting report, so more than 3 requests keep
    // reports due until then.
    return d->decoded_since_report || d->full_update_requests > 3;
}

video_output_connection *video_decoder_node_get_output(video_decoder_node *d, uint32_t index)
{
    // Returns the existing output for this index, or makes a new unconnected one, which
    // prune_outputs may free later.
    if (connection_list_node *n = connection_list_find(&d->outputs, index))
        return &reinterpret_cast<video_decoder_output_record *>(n)->connection;
    video_decoder_output_record *o = new (media_block_alloc(d->allocator, sizeof(video_decoder_output_record)))
        video_decoder_output_record();
    o->link.id = index;
    o->node = d;
    video_output_connection_init(&o->connection, o, output_notify);
    connection_list_insert(&d->outputs, &o->link);
    video_trace_printf(&d->trace, "%s got output %p", d->name, static_cast<void *>(&o->connection));
    return &o->connection;
}

void video_decoder_node_set_output_pane(video_decoder_node *d, uint32_t index, bool enabled, uint32_t uid)
{
    // Makes sure a record exists for the index, so the find below returns it.
    video_decoder_node_get_output(d, index);
    video_decoder_output_record *o =
        reinterpret_cast<video_decoder_output_record *>(connection_list_find(&d->outputs, index));
    o->pane = enabled;
    o->uid = uid;
}

void video_decoder_node_set_behaviour(video_decoder_node *d, int behaviour)
{
    // Values outside the NEVER to WHILE_CONNECTED range are ignored.
    if (behaviour >= VIDEO_DECODER_NEVER && behaviour <= VIDEO_DECODER_WHILE_CONNECTED)
        d->behaviour = behaviour;
}

void video_decoder_node_set_error_behaviour(video_decoder_node *d, uint32_t value)
{
    // Stored, so send_control_replay passes it to any codec created later, and also sent to the
    // current codec.
    d->error_behaviour_set = 1;
    d->error_behaviour = value;
    if (d->instance != nullptr && d->fns->control != nullptr) {
        video_decoder_control c{};
        c.error_behaviour_present = 1;
        c.error_behaviour = value;
        d->fns->control(d->instance, &c);
    }
}

void video_decoder_node_set_tune(video_decoder_node *d, const char *tune, bool set_flag, bool flag)
{
    // Only the flag is stored for a later codec; the tune string reaches only the current codec.
    if (set_flag)
        d->tune_flag = flag;
    if (d->instance != nullptr && d->fns->control != nullptr) {
        video_decoder_control c{};
        c.tune = tune;
        c.tune_flag_present = set_flag;
        c.tune_flag = flag;
        d->fns->control(d->instance, &c);
    }
}

void video_decoder_node_set_throttle(video_decoder_node *d, uint16_t level)
{
    // Stored for replay to later codecs; the full-update callback also gets its low byte.
    d->throttle_level = level;
    if (d->instance != nullptr && d->fns->control != nullptr) {
        video_decoder_control c{};
        c.throttle_present = 1;
        c.throttle_level = level;
        d->fns->control(d->instance, &c);
    }
}

void video_decoder_node_set_trace(video_decoder_node *d, const video_trace_subscription *trace)
{
    // Copied, so later codecs get the same subscription through send_control_replay.
    d->trace = *trace;
    if (d->instance != nullptr && d->fns->control != nullptr) {
        video_decoder_control c{};
        c.trace_present = 1;
        c.trace = *trace;
        d->fns->control(d->instance, &c);
    }
}

bool video_decoder_node_rtcp_lipsync(video_decoder_node *d, uint64_t ntp_time, uint32_t rtp_time)
{
    // Needs a message callback and a playout time from the lipsync clock; otherwise it returns
    // false and sends nothing.
    lipsync_timing playout{};
    if (d->callbacks.send_message == nullptr || !lipsync_clock_get(&d->lipsync_state, &playout))
        return false;
    ls_link_v2a_t link{};
    link.video_sender = {ntp_time, rtp_time, 90000, 0};
    link.video_playout = {lipsync_timing_ntp(playout), playout.rtp_timestamp, 90000, playout.extra};
    uint8_t bytes[sizeof link];
    memcpy(bytes, &link, sizeof link);
    // The raw bytes of the link record are sent without the 8-byte media-control header that
    // decoder_send_message adds.
    d->callbacks.send_message(d->callbacks.send_message_argument, bytes, sizeof bytes, d->ssrc);
    return true;
}

void video_decoder_node_set_lipsync_link(video_decoder_node *d, const uint8_t *record, size_t length)
{
    // Only a record of exactly the stored size is accepted. Any other length leaves the old record
    // and its valid flag unchanged.
    if (record == nullptr || length != sizeof d->lipsync_link)
        return;
    memcpy(d->lipsync_link, record, sizeof d->lipsync_link);
    uint32_t valid = 0;
    // The record is valid when the 4 bytes at offset 12, read in host byte order, are nonzero.
    memcpy(&valid, d->lipsync_link + 12, 4);
    d->lipsync_link_valid = valid != 0;
}

void video_decoder_node_set_snapshot_output(video_decoder_node *d, const surface_sink *sink)
{
    surface_sink_replace(&d->snapshot, sink);
}

void video_decoder_node_set_overlay_server_name(video_decoder_node *d, bool on) { d->overlay_server_name = on; }

rtp_rx *video_decoder_node_receiver(video_decoder_node *d) { return d->receiver; }

void video_decoder_node_get_latency(video_decoder_node *d, uint32_t *average, uint32_t *maximum)
{
    *average = d->latency_count != 0 ? static_cast<uint32_t>(d->latency_sum / d->latency_count) : 0;
    *maximum = static_cast<uint32_t>(d->latency_max);
    // The figures are cleared after each read, so each call covers a new period.
    d->latency_sum = d->latency_max = 0;
    d->latency_count = 0;
}
