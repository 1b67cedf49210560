/*
 * Sends one video stream through a codec function table looked up by name. Configure destroys any
 * old instance and creates the new one with feedback_entry as its callback, then passes it the bit
 * rate and trace. Producers push surfaces through add_surface into a small locked queue that drops
 * the oldest surface when full. Each process call takes one surface, delivers it to the snapshot
 * sink, converts it to an accepted format, encodes it and stamps the send time. Codec feedback
 * (features, requirements, passthrough) is stored on the node and returned to the producer by
 * query_entry. Retransmission is decided per frame on the producer side and applied by the next
 * process call through rtx_wanted_state.
 */
#include "media/video/encoder_node/video_encoder_node.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/encoder_node/encoder_codecs.h"
#include "media/video/encoder_node/encoder_internal.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videofile/raw_yuv_file.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// When off, configure passes 0 for frame skipping, whatever the configure record allows.
std::atomic<bool> g_frame_skipping{true};
// Retransmission needs this process-wide switch on as well as the node's own rtx_enabled.
std::atomic<bool> g_rtp_retransmission{false};

// Both bits must be set at each end before retransmission is considered.
constexpr uint32_t kHelloAndRetransmission = VIDEO_FEATURE_HLLO | VIDEO_FEATURE_RETR;

void check_marker(const video_encoder_node *e)
{
    wq_media_assert(e->marker == ENCODER_MARKER, "enc->marker==ENCODER_MARKER");
}

int add_entry(void *owner, videosurface *s)
{
    return video_encoder_node_add_surface(static_cast<video_encoder_node *>(owner), s);
}

void query_entry(void *owner, video_backchannel *answer)
{
    video_encoder_node *e = static_cast<video_encoder_node *>(owner);
    // The answer starts zeroed and then takes the requirements bytes last copied from codec
    // feedback.
    memset(answer, 0, sizeof *answer);
    memcpy(answer, &e->requirements, sizeof e->requirements);
    answer->encoder_answer = 1;
    answer->producer_values[0] = e->producer_bytes[0];
    answer->producer_values[1] = e->producer_bytes[1];
    answer->zero_delay = e->far_end_lipsync.load();
    // A consumer count of 1 is filled in only when the codec's requirements gave none.
    if (answer->consumer_count_valid == 0) {
        answer->consumer_count_valid = 1;
        answer->consumer_count = 1;
    }
    const uint32_t local = e->local_features.load(), remote = e->remote_features.load();
    // Hint mode needs the LAYI feature at both ends.
    answer->hint_mode = (local & VIDEO_FEATURE_LAYI) && (remote & VIDEO_FEATURE_LAYI);
    answer->consumer_flag = e->passthrough.load();
    // A pending message is handed out only once, so extension_present is 1 only for the query that
    // took it.
    if (e->fns != nullptr && e->fns->get_pending_message != nullptr && e->instance != nullptr)
        answer->extension_present =
            e->fns->get_pending_message(e->instance, answer->extension, sizeof answer->extension) ? 1 : 0;
}

void connect_entry(void *owner, int connected, int side)
{
    video_encoder_node *e = static_cast<video_encoder_node *>(owner);
    // Only a disconnect on side 1 while retransmission is enabled clears it. The 0 stored here
    // reaches the builder on the next process call, through apply_rtx.
    if (connected == 0 && side == 1 && e->rtx_enabled.load()) {
        wq_debugout("video enc rtx disable");
        e->rtx_wanted_state.store(0);
    }
}

void feedback_entry(void *argument, const video_encoder_feedback *fb)
{
    video_encoder_node *e = static_cast<video_encoder_node *>(argument);
    // Latency runs from the creation time of the surface that process last handed to encode up to
    // this callback, in 90 kHz ticks. A clock reading earlier than that creation time counts as 0.
    const uint64_t now = media_clock_get_90khz(e->clock);
    const uint64_t created = e->source_creation_time.load();
    const uint64_t latency = now > created ? now - created : 0;
    if (latency > e->latency_max)
        e->latency_max = latency;
    e->latency_sum += latency;
    e->latency_count++;
    const uint32_t local = e->local_features.load(), remote = e->remote_features.load();
    if (fb->local_features != local)
        video_trace_printf(&e->trace, "%s VENC FF local 0x%x->0x%x", e->name, local, fb->local_features);
    if (fb->remote_features != remote)
        video_trace_printf(&e->trace, "%s FF remote 0x%x->0x%x", e->name, remote, fb->remote_features);
    e->local_features.store(fb->local_features);
    e->remote_features.store(fb->remote_features);
    // Copied as raw bytes: the next query_entry answer starts from them.
    memcpy(&e->requirements, &fb->requirements, sizeof e->requirements);
    if (fb->passthrough != e->passthrough.load())
        video_trace_printf(&e->trace, "%s passthrough 0x%x", e->name, fb->passthrough);
    e->passthrough.store(fb->passthrough);
    // A failure reason is kept only while passthrough is off, so the report shows a reason only in
    // Normal mode.
    e->passthrough_failure.store(fb->passthrough ? 0 : fb->passthrough_failure);
    if (fb->iframe_sent)
        e->iframes.fetch_add(1);
    wq_media_assert(fb->must_be_zero == 0, "0");
}

void destroy_instance(video_encoder_node *e)
{
    if (e->instance != nullptr && e->fns != nullptr && e->fns->destroy != nullptr)
        e->fns->destroy(e->instance);
    e->instance = nullptr;
}

// The name stays in refused_codec until a later configure finds a codec, and the report prints it
// as EncoderCodecRefused until then.
void refuse_codec(video_encoder_node *e, const char *name, const char *why)
{
    printf("video encoder could not %s codec %s\n", why, name);
    video_trace_printf(&e->trace, "%s video encoder could not %s codec %s", e->name, why, name);
    snprintf(e->refused_codec, sizeof e->refused_codec, "%s", name);
}

// Retransmission wanted for this frame: both ends speak it, it is on here
// and process-wide, and it is allowed for main video or the frame is a
// single-pane picture marked for it.
bool frame_wants_rtx(video_encoder_node *e, videosurface *s, bool *single_pane, bool *both)
{
    const uint32_t local = e->local_features.load(), remote = e->remote_features.load();
    *both = (local & kHelloAndRetransmission) == kHelloAndRetransmission &&
            (remote & kHelloAndRetransmission) == kHelloAndRetransmission;
    *single_pane = s->layout == nullptr || s->layout->num_panes <= 1;
    // Unlike single_pane, marking needs a layout. A surface without a layout counts as single-pane
    // in the print, but it is never marked.
    const bool marked = (s->metadata.flags & VIDEOSURFACE_FLAG_RTX_ALLOWED) && s->layout != nullptr &&
                        s->layout->num_panes <= 1;
    return *both && e->rtx_enabled.load() && g_rtp_retransmission.load() && (e->rtx_allow_main.load() || marked);
}

void decide_rtx(video_encoder_node *e, videosurface *s)
{
    bool single_pane = false, both = false;
    const bool want = frame_wants_rtx(e, s, &single_pane, &both);
    // rtx_counter is a hysteresis held in 0..6. From 0, six frames that want retransmission raise
    // it to 6, and the seventh stores 1. From 6, six frames that do not want it bring it back to
    // 0, and the next stores 0. Forcing stores 1 at once without moving the counter. Once settled,
    // the state is stored again on every frame.
    const int before = e->rtx_counter;
    bool print = false;
    if (want || e->rtx_forced.load()) {
        if (e->rtx_counter >= 6 || e->rtx_forced.load()) {
            e->rtx_wanted_state.store(1);
        } else {
            e->rtx_counter++;
            // The print fires once per crossing, when the counter goes from 5 to 6 or from 1 to 0.
            print = before == 5;
        }
    } else {
        if (e->rtx_counter == 0) {
            e->rtx_wanted_state.store(0);
        } else {
            e->rtx_counter--;
            print = before == 1;
        }
    }
    if (print)
        printf("rtp_rtx %s %x:%x %d %d %d %d %s\n", e->name, e->local_features.load(), e->remote_features.load(),
               both ? 1 : 0, (s->metadata.flags & VIDEOSURFACE_FLAG_RTX_ALLOWED) ? 1 : 0, single_pane ? 1 : 0,
               e->rtx_allow_main.load(), e->rtx_counter != 0 ? "ENABLED" : "DISABLED");
}

void apply_rtx(video_encoder_node *e)
{
    // Exchanging with -1 consumes the stored state, so the builder is set only when decide_rtx or
    // connect_entry stored one since the last call.
    const int state = e->rtx_wanted_state.exchange(-1);
    if (state >= 0 && e->builder != nullptr)
        rtp_packet_builder_set_rtx_extension(e->builder, state == 1, e->rtx_extension_id.load());
}

// The surface in a format the codec accepts: itself, YUV420, or the lowest
// accepted format. NULL when the conversion fails.
videosurface *accepted_input(video_encoder_node *e, videosurface *s)
{
    // The GPU NV12 bit is ignored, so such a surface is always converted. A format numbered 32 or
    // above never matches the mask and is also converted. The target is YUV420 when accepted, and
    // otherwise the lowest set bit of the mask. An empty mask fails the assert.
    const uint32_t mask = e->accepted_formats & ~(1u << VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU);
    if (s->fmt < 32 && (mask & (1u << s->fmt)))
        return videosurface_reference(s);
    uint32_t target = VIDEOSURFACE_PIXEL_FORMAT_YUV420;
    if (!(mask & (1u << VIDEOSURFACE_PIXEL_FORMAT_YUV420))) {
        uint32_t i = 0;
        while (i < 32 && !(mask & (1u << i)))
            i++;
        wq_media_assert(i != 32, "i!=32");
        target = i;
    }
    return videosurface_convert(s, target);
}

bool plain_file_name(const char *name)
{
    // Accepts 1 to 255 characters with no leading dot, no slash or backslash and no control
    // character. A name of 256 or more characters is refused, because strnlen stops at 256.
    const size_t n = strnlen(name, 256);
    if (n == 0 || n >= 256 || name[0] == '.')
        return false;
    for (size_t i = 0; i < n; i++)
        if (name[i] == '/' || name[i] == '\\' || static_cast<unsigned char>(name[i]) < 0x20)
            return false;
    return true;
}

} // namespace

void video_encoder_set_frame_skipping(bool on)
{
    printf("%s video encoder frame skipping\n", on ? "enabling" : "disabling");
    g_frame_skipping.store(on);
}

void video_encoder_set_rtp_retransmission(bool on) { g_rtp_retransmission.store(on); }

video_encoder_node *video_encoder_node_create(const video_encoder_node_params *params)
{
    media_environment *env = params->environment != nullptr ? params->environment : media_environment_get_global();
    // The node lives in the environment's block allocator and is built with placement new, so
    // destroy must run the destructor explicitly and free the block through the same allocator.
    void *block = media_block_alloc(env->default_block_allocator, sizeof(video_encoder_node));
    video_encoder_node *e = new (block) video_encoder_node();
    e->environment = env;
    e->allocator = env->default_block_allocator;
    e->clock = env->default_clock;
    e->builder = params->builder;
    // -1 means no retransmission state is waiting for apply_rtx.
    e->rtx_wanted_state.store(-1);
    snprintf(e->name, sizeof e->name, "%s", params->name != nullptr ? params->name : "");
    video_input_connection_init(&e->input, e, add_entry, query_entry, connect_entry);
    // The marker is set last. destroy, configure, add_surface and process assert it through
    // check_marker.
    e->marker = ENCODER_MARKER;
    return e;
}

void video_encoder_node_destroy(video_encoder_node *e)
{
    if (e == nullptr)
        return;
    check_marker(e);
    // The snapshot sink, queued surfaces, current surface and recording are released before the
    // codec instance and the input connection.
    surface_sink_end(&e->snapshot);
    for (int i = 0; i < e->queued; i++)
        videosurface_destroy(e->queue[i]);
    e->queued = 0;
    videosurface_destroy_and_null(&e->current, false);
    videofile_close(e->recording);
    e->recording = nullptr;
    destroy_instance(e);
    video_input_connection_destroy(&e->input);
    // After this, check_marker no longer accepts the node.
    e->marker = ENCODER_MARKER_DEAD;
    // The allocator is read before the destructor runs, because e is not used after it.
    media_block_allocator *allocator = e->allocator;
    e->~video_encoder_node();
    media_block_free(allocator, e);
}

video_input_connection *video_encoder_node_get_input(video_encoder_node *e) { return &e->input; }

int video_encoder_node_configure(video_encoder_node *e, uint8_t payload_type, const video_encoder_configure *cfg)
{
    check_marker(e);
    e->accepted_formats = cfg->accepted_formats;
    e->producer_bytes[0] = cfg->producer_bytes[0];
    e->producer_bytes[1] = cfg->producer_bytes[1];
    char codec[VIDEO_ENCODER_CODEC_NAME_MAX + 1];
    // The configure name need not be terminated: at most 32 bytes are copied, and a terminator is
    // added after them.
    memcpy(codec, cfg->codec_name, VIDEO_ENCODER_CODEC_NAME_MAX);
    codec[VIDEO_ENCODER_CODEC_NAME_MAX] = 0;
    const video_encoder_fns *fns = video_encoder_codec_find(codec);
    // The old instance goes with its own table, whatever the new name.
    destroy_instance(e);
    if (fns == nullptr) {
        // The name comes from negotiation: refuse it and keep running.
        e->fns = nullptr;
        refuse_codec(e, codec, "find");
        return -1;
    }
    e->fns = fns;
    // A codec that is found clears a previous refusal. A failed create below sets it again.
    e->refused_codec[0] = 0;
    if (fns->create != nullptr) {
        video_encoder_create_params p{};
        p.feedback = feedback_entry;
        p.feedback_argument = e;
        p.use_cabac = cfg->use_cabac;
        p.use_discardable_frames = cfg->use_discardable_frames;
        // Frame skipping reaches the codec only when both the process-wide switch and the
        // configure record allow it.
        p.frame_skipping = g_frame_skipping.load() ? cfg->frame_skipping_allowed : 0;
        p.restricted_media = cfg->restricted_media;
        p.packetization_mode = cfg->packetization_mode;
        p.refresh = cfg->refresh;
        p.builder = e->builder;
        p.environment = e->environment;
        p.codec_name = codec;
        p.node_name = e->name;
        e->instance = fns->create(&p);
        if (e->instance == nullptr) {
            refuse_codec(e, codec, "create");
            return -1;
        }
    }
    // A table without create leaves the instance null. Then neither rate control nor control is
    // sent, and process encodes nothing.
    if (e->instance != nullptr) {
        if (cfg->bit_rate != 0 && fns->ratecontrol != nullptr) {
            // A fixed_qp of 0 means none, so only the bit rate is set.
            const video_encoder_ratecontrol rc = {0, cfg->bit_rate};
            fns->ratecontrol(e->instance, &rc);
        }
        if (fns->control != nullptr) {
            // A new instance keeps the trace of the old one.
            video_encoder_control c{};
            c.trace_present = 1;
            c.trace = e->trace;
            fns->control(e->instance, &c);
        }
    }
    if (e->builder != nullptr)
        rtp_packet_builder_set_payload_type(e->builder, payload_type);
    e->rtx_forced.store(cfg->force_retransmission);
    // The force byte is returned as a value from 0 to 255, so it never collides with the -1 of a
    // refusal.
    return cfg->force_retransmission;
}

void video_encoder_node_set_ratecontrol(video_encoder_node *e, const video_encoder_ratecontrol *rc)
{
    // Whenever instance is non-null, fns is too: the path that finds no codec destroys the
    // instance before clearing fns.
    if (e->instance != nullptr && e->fns->ratecontrol != nullptr)
        e->fns->ratecontrol(e->instance, rc);
}

void video_encoder_node_control(video_encoder_node *e, video_encoder_control *control)
{
    if (e->instance == nullptr || e->fns->control == nullptr)
        return;
    // The node's current trace overwrites whatever the caller put in control->trace.
    control->trace = e->trace;
    e->fns->control(e->instance, control);
}

void video_encoder_node_media_control(video_encoder_node *e, const uint8_t *data, size_t length)
{
    if (length >= 8 && e->instance != nullptr && e->fns->media_control != nullptr)
        e->fns->media_control(e->instance, data, length);
}

void video_encoder_node_send_media_control(video_encoder_node *e, const uint8_t *data, size_t length)
{
    if (e->instance != nullptr && e->fns->send_media_control != nullptr)
        e->fns->send_media_control(e->instance, data, length);
}

void video_encoder_node_set_retransmission(video_encoder_node *e, bool set_enabled, bool enabled, bool set_id,
                                           uint16_t extension_id, bool set_allow, bool allow_on_main_video)
{
    if (set_enabled)
        e->rtx_enabled.store(enabled);
    if (set_id)
        e->rtx_extension_id.store(extension_id);
    if (set_allow)
        e->rtx_allow_main.store(allow_on_main_video);
}

void video_encoder_node_set_send_time_extension(video_encoder_node *e, uint16_t id)
{
    wq_media_assert(id <= 14, "ID<=14");
    e->send_time_id = id;
}

void video_encoder_node_set_far_end_lipsync(video_encoder_node *e, bool flag) { e->far_end_lipsync.store(flag); }

void video_encoder_node_set_trace(video_encoder_node *e, const video_trace_subscription *trace)
{
    e->trace = *trace;
}

void video_encoder_node_set_snapshot_output(video_encoder_node *e, const surface_sink *sink)
{
    surface_sink_replace(&e->snapshot, sink);
}

bool video_encoder_node_record_input(video_encoder_node *e, const char *file_name)
{
    // Any running recording is closed first, so a refused name or a failed open also leaves
    // recording off.
    videofile_close(e->recording);
    e->recording = nullptr;
    if (file_name == nullptr || file_name[0] == 0)
        return true;
    if (!plain_file_name(file_name)) {
        printf("video encoder %s: recording refused for a name that is not a plain file name\n", e->name);
        return false;
    }
    char path[MEDIA_DATA_FOLDER_MAX + 260];
    wq_media_data_path(path, sizeof path, file_name);
    e->recording = videofile_open(e->environment, path, true, 0);
    return e->recording != nullptr;
}

int video_encoder_node_add_surface(video_encoder_node *e, videosurface *s)
{
    wq_debugout("enc add surf");
    check_marker(e);
    if (s == nullptr)
        return e->queued;
    // Retransmission is decided and the recording written before the queue lock is taken, so
    // neither is done while holding it.
    decide_rtx(e, s);
    if (e->recording != nullptr)
        videofile_write(e->recording, s);
    videosurface *dropped = nullptr;
    int queued;
    {
        std::lock_guard<std::mutex> guard(e->lock);
        check_marker(e);
        const uint32_t in = e->frames_in.fetch_add(1) + 1;
        // Alternating limits let a slow codec take every other frame
        // without the queue growing.
        const int limit = (in & 1) ? 3 : 2;
        if (e->queued >= limit) {
            e->frames_dropped.fetch_add(1);
            video_trace_printf(&e->trace, "[%s] dropped frame [%d]", e->name, e->queued);
            dropped = e->queue[0];
            for (int i = 1; i < e->queued; i++)
                e->queue[i - 1] = e->queue[i];
            e->queued--;
        }
        // The queue holds its own reference; the caller keeps its reference to s.
        e->queue[e->queued++] = videosurface_reference(s);
        queued = e->queued;
    }
    // The dropped surface is released only after the lock is let go.
    videosurface_destroy(dropped);
    return queued;
}

bool video_encoder_node_process(video_encoder_node *e, void *argument)
{
    wq_debugout("vid enc process");
    check_marker(e);
    // A retransmission state stored by the producer side is applied here, before this frame is
    // encoded.
    apply_rtx(e);
    // A packet left in the builder, before or after encode, is only logged as an error.
    if (e->builder != nullptr && rtp_packet_builder_has_packet(e->builder))
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "video encoder %s has packet pre-encode", e->name);
    if (e->fns == nullptr || e->instance == nullptr || e->fns->encode == nullptr)
        return true;
    {
        std::lock_guard<std::mutex> guard(e->lock);
        // current is filled from the oldest queued surface and released within the same call, so
        // each call encodes at most one surface.
        if (e->current == nullptr) {
            if (e->queued == 0)
                return true;
            e->current = e->queue[0];
            for (int i = 1; i < e->queued; i++)
                e->queue[i - 1] = e->queue[i];
            e->queued--;
        }
    }
    wq_media_assert(e->current != nullptr, "enc->current_surf");
    videosurface *s = e->current;
    if ((s->metadata.flags & VIDEOSURFACE_FLAG_LIPSYNC_PAIR_VALID) && e->builder != nullptr)
        rtp_packet_builder_set_lipsync(e->builder, s->metadata.lipsync_pair);
    surface_sink_deliver(&e->snapshot, s);
    wq_debugout("encode surface!");
    // feedback_entry reads this back to measure latency.
    e->source_creation_time.store(s->metadata.creation_time);
    videosurface *input = accepted_input(e, s);
    // current is released before the conversion result is checked. accepted_input returns its own
    // reference or a new surface, so input stays valid.
    videosurface_destroy_and_null(&e->current, false);
    if (input == nullptr) {
        // A picture that cannot be converted is skipped, not fatal.
        e->conversion_failures.fetch_add(1);
        return true;
    }
    const video_encoder_encode_args args = {input, argument};
    e->fns->encode(e->instance, &args);
    videosurface_destroy(input);
    if (e->builder != nullptr && rtp_packet_builder_has_packet(e->builder))
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "video encoder %s has packet post-encode", e->name);
    if (e->send_time_id != 0 && e->builder != nullptr) {
        // Absolute send time: 6.18 fixed-point seconds, bits 14..37 of NTP.
        const uint64_t ntp = media_clock_get_ntp(e->clock);
        // Example: one second, 1 << 32 in NTP, becomes 1 << 18 (0x40000) after the shift. The mask
        // keeps 6 bits of seconds and 18 bits of fraction.
        const uint32_t t = static_cast<uint32_t>((ntp >> 14) & 0xFFFFFF);
        // The three bytes go out most significant first.
        const uint8_t bytes[3] = {static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8),
                                  static_cast<uint8_t>(t)};
        rtp_packet_builder_set_header_extension(e->builder, e->send_time_id, bytes, 3);
    }
    return true;
}

void video_encoder_node_get_latency(video_encoder_node *e, uint32_t *average, uint32_t *maximum)
{
    *average = e->latency_count != 0 ? static_cast<uint32_t>(e->latency_sum / e->latency_count) : 0;
    *maximum = static_cast<uint32_t>(e->latency_max);
    // Reading resets the sum, count and maximum, so each call covers the interval since the
    // previous one.
    e->latency_sum = e->latency_max = 0;
    e->latency_count = 0;
}

void video_encoder_node_get_features(video_encoder_node *e, uint32_t *local, uint32_t *remote)
{
    *local = e->local_features.load();
    *remote = e->remote_features.load();
}

uint32_t video_encoder_node_get_drop_percentage(video_encoder_node *e) { return e->drop_percentage.load(); }
