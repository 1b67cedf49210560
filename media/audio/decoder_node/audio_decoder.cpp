// The decoder node: receivers, payload-type table, codec change, packet
// intake and the run. Frame production is in decode.cpp, reports and the
// timestamp fix-up in audio_decoder_report.cpp, recordings in recording.cpp.

#include "media/audio/decoder_node/audio_decoder.h"

#include <cstdio>
#include <new>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/codec_lists/audio_codec_lists.h"
#include "media/audio/decoder_node/audio_decoder_internal.h"
#include "media/audio/decoder_node/decode.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/frame/audioframe.h"
#include "media/ipp/ipp_interface_audio/dtmf_detect.h"
#include "media/ipp/ipp_interface_audio/dtmf_suppress.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_capture/rtp_file.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"

namespace {

// Receiver names by stream type; a null slot makes create name that receiver after the node.
constexpr const char *kReceiverNames[MAX_AUDIO_STREAM_TYPE] = {nullptr, "audio cn", "audio dtmf"};
constexpr int kStartupRuns = 10;         // runs during which a backlog is trimmed
constexpr int kStartupMaxWaiting = 5;    // packets that may wait before decoding starts
// Packets pulled per call; drain keeps pulling until a call returns fewer than this.
constexpr int kPullBatch = 32;

void log_line(audio_decoder *node, const char *text) { wq_debugout(text); std::printf("%s\n", text); }

// Creates a missing receiver when configure needs it; as in create, receivers other than audio
// accept several streams.
rtp_rx *receiver(audio_decoder *node, int index)
{
    if (node->receivers[index] == nullptr) {
        node->receivers[index] = rtp_rx_create(node->environment->rtp, "none");
        if (node->receivers[index] != nullptr && index != AUDIO_STREAM_TYPE_AUDIO)
            rtp_rx_set_multistream(node->receivers[index], true);
    }
    return node->receivers[index];
}

// The codec is destroyed through the entry that created it, then both are cleared, so the stream
// reads as codec-less until change_codec builds another.
void destroy_stream_codec(audio_decoder_stream *s)
{
    if (s->codec != nullptr) {
        wq_debugout("audio decoder: destroy codec");
        s->entry->destroy(s->codec);
    }
    s->codec = nullptr;
    s->entry = nullptr;
}

// Frees the in-band DTMF detector and suppressor and marks no digit as current (-1). change_codec
// calls this on every audio codec change, and destroy calls it once.
void drop_dtmf_state(audio_decoder *node)
{
    if (node->detector != nullptr)
        ipp_dtmf_detector_destroy(node->detector);
    if (node->suppressor != nullptr)
        ipp_dtmf_suppressor_destroy(node->suppressor);
    node->detector = nullptr;
    node->suppressor = nullptr;
    node->dtmf_current = -1;
}

// Linear search of the payload-type table. Asked for AUDIO_DECODER_NO_PAYLOAD_TYPE, it finds the
// first free slot, because 255 marks an empty one.
audio_decoder_pt_slot *find_slot(audio_decoder *node, uint8_t payload_type)
{
    for (audio_decoder_pt_slot &slot : node->table)
        if (slot.payload_type == payload_type)
            return &slot;
    return nullptr;
}

// True only for a description named exactly "aac_tip". configure then passes 1 as the receiver's
// last add argument, but only while activity_byte is set.
bool aac_tip(const audio_codec_description *d)
{
    return d->name != nullptr && std::strcmp(d->name, "aac_tip") == 0;
}

// The output ends' request callback. It runs on a consumer thread, so it only ORs bits into the
// atomic word, which the next audio_decoder_run swaps to zero and acts on.
void request_callback(void *producer, uint32_t bits)
{
    static_cast<audio_decoder *>(producer)->requests.fetch_or(bits);
}

// Decodes every in-order packet of one receiver with handler.
template <typename Handler>
int drain(audio_decoder *node, int index, Handler handler)
{
    rtp_rx *rx = node->receivers[index];
    // A stream type whose receiver was never created decodes nothing.
    if (rx == nullptr)
        return 0;
    int total = 0;
    rtp_packet *batch[kPullBatch];
    // Each packet is released right after its handler returns, so a handler that keeps a packet
    // must take its own reference.
    for (int n; (n = rtp_rx_get_packets(rx, batch, kPullBatch)) > 0;) {
        for (int i = 0; i < n; i++) {
            handler(node, batch[i]);
            rtp_packet_release(batch[i]);
        }
        total += n;
        // A short batch means no more in-order packets are ready; a full batch may hide more, so
        // another pull follows. With 70 ready the pulls return 32, 32 and 6, for a total of 70.
        if (n < kPullBatch)
            break;
    }
    return total;
}

void comfort_noise_packet(audio_decoder *node, rtp_packet *packet)
{
    // Switches the comfort-noise stream to this packet's codec when the payload type differs; an
    // unknown payload type drops the packet.
    if (!audio_decoder_change_codec(node, AUDIO_STREAM_TYPE_COMFORT_NOISE, packet->payload_type)) {
        std::printf("audio_decoder_cn_packet: error 1\n");
        return;
    }
    node->stats.comfort_noise_packets++;
    audio_decoder_stream &s = node->streams[AUDIO_STREAM_TYPE_COMFORT_NOISE];
    uint32_t bytes = 0;
    const uint8_t *payload = audio_decoder_payload(packet, &bytes);
    if (s.codec != nullptr && payload != nullptr) {
        uint32_t used = 0, out = 0;
        // The SID payload only updates the generator: no output buffer is given. The noise itself
        // is made later, when an output requests it in run.
        s.entry->process(s.codec, payload, bytes, &used, nullptr, 0, &out);
    }
    // Only the first SID of a noise period arms the audio receiver's one-time discontinuity
    // allowance. run spends it after the first noise frame is actually produced.
    if (!node->comfort_noise_active)
        node->resync_on_comfort_noise = true;
    node->comfort_noise_active = 1;
}

void event_packet(audio_decoder *node, rtp_packet *packet)
{
    if (!audio_decoder_change_codec(node, AUDIO_STREAM_TYPE_TELEPHONE_EVENT, packet->payload_type)) {
        std::printf("audio_decoder_dtmf_packet: error 1\n");
        return;
    }
    audio_decoder_stream &s = node->streams[AUDIO_STREAM_TYPE_TELEPHONE_EVENT];
    uint32_t bytes = 0;
    const uint8_t *payload = audio_decoder_payload(packet, &bytes);
    if (s.codec == nullptr || payload == nullptr)
        return;
    rfc2833_event_record record{};
    uint32_t used = 0, out = 0;
    // A failed process, or output of any size other than one event record, drops the packet.
    if (s.entry->process(s.codec, payload, bytes, &used, &record, sizeof record, &out) != 0 ||
        out != RFC2833_EVENT_RECORD_BYTES)
        return;
    // Senders repeat the packets of one telephone event. The dedup state judges newness from
    // validity, event code, duration, timestamp and both clock rates, so the callback fires once
    // per event.
    const bool is_new = event_dedup_is_new(&node->dedup, record.valid != 0, record.event, record.duration,
                                           packet->timestamp, node->rtp_clock_rate, s.description.rtp_clock_rate);
    if (is_new && node->event_callback != nullptr) {
        audio_decoder_event event{record.event, record.volume, record.end != 0, record.duration, packet->timestamp};
        node->event_callback(node->event_user, &event);
    }
}

} // namespace

bool audio_decoder_change_codec(audio_decoder *node, int index, uint8_t payload_type)
{
    audio_decoder_stream &s = node->streams[index];
    // Same payload type as before: the existing codec is kept, so a steady stream creates its
    // codec once.
    if (s.payload_type == payload_type)
        return true;
    audio_decoder_pt_slot *slot = find_slot(node, payload_type);
    if (slot == nullptr) {
        std::printf("audio_decoder: payload type %d not found!\n", payload_type);
        node->stats.unknown_payload_types++;
        return false;
    }
    char text[160];
    std::snprintf(text, sizeof text, "%s index %d change to '%s'", node->name, index,
                  slot->description.name != nullptr ? slot->description.name : "");
    log_line(node, text);
    // The old codec goes before the new one is made. If creation fails, the stream keeps the new
    // payload type with no codec, and later packets of that type do not retry.
    destroy_stream_codec(&s);
    s.description = slot->description;
    s.codec = audio_codec_list_create(&audio_decoder_codec_list, &s.description, &s.entry);
    // Only codecs that accept control get the node name and frame context.
    if (s.codec != nullptr && s.entry->control != nullptr) {
        audio_codec_control control{};
        control.name_present = 1;
        control.name = node->name;
        control.context_present = 1;
        control.context = node->context;
        s.entry->control(s.codec, &control);
    }
    if (s.codec == nullptr) {
        std::snprintf(text, sizeof text, "%s could not find codec", node->name);
        log_line(node, text);
    }
    if (index == AUDIO_STREAM_TYPE_AUDIO) {
        const audio_codec_description &d = s.description;
        node->sample_rate = d.sample_rate;
        node->rtp_clock_rate = d.rtp_clock_rate;
        // The product is taken in 64 bits so it cannot overflow before the division. For example,
        // 20 ms, 1 frame per packet and 48000 Hz give 20*1*48000/1000 = 960 samples.
        node->samples_per_packet =
            static_cast<uint32_t>(uint64_t(d.frame_size_ms) * d.frames_per_rtp_packet * d.sample_rate / 1000);
        node->frame_clock_rate = d.rtp_clock_rate;
        drop_dtmf_state(node);
        node->stream_key = audio_source_id_next();
        node->shown_payload_type = payload_type;
    }
    s.payload_type = payload_type;
    return true;
}

const uint8_t *audio_decoder_payload(const rtp_packet *packet, uint32_t *bytes)
{
    // The payload ends before any clear trailer. A header longer than the rest, or a trailer
    // longer than the packet, yields null and 0 bytes. For example, length 200, trailer 10 and
    // header 12 give 178 bytes starting at data+12.
    const int32_t end = packet->length - static_cast<int32_t>(packet->clear_trailer_bytes);
    if (packet->header_length > end || end < 0) {
        *bytes = 0;
        return nullptr;
    }
    *bytes = static_cast<uint32_t>(end - packet->header_length);
    return packet->data + packet->header_length;
}

audio_decoder *audio_decoder_create(media_environment *environment, const char *name)
{
    if (environment == nullptr)
        environment = media_environment_get_global();
    // The zeroed allocation leaves every field not set below at zero or null. The atomic still
    // needs placement new, because calloc returns raw memory with no object constructed in it.
    auto *node = static_cast<audio_decoder *>(wq_calloc(sizeof(audio_decoder), "audio decoder"));
    if (node == nullptr)
        return nullptr;
    new (&node->requests) std::atomic<uint32_t>(0);
    node->environment = environment;
    node->context = audioframe_context_default();
    node->clock = environment->default_clock;
    std::snprintf(node->name, sizeof node->name, "%s", name != nullptr ? name : "");
    for (int i = 0; i < MAX_AUDIO_STREAM_TYPE; i++) {
        node->receivers[i] = rtp_rx_create(environment->rtp, kReceiverNames[i] != nullptr ? kReceiverNames[i] : node->name);
        if (node->receivers[i] != nullptr && i != AUDIO_STREAM_TYPE_AUDIO)
            rtp_rx_set_multistream(node->receivers[i], true);
        // 255 marks a stream with no codec, so the first packet of any payload type triggers a
        // change.
        node->streams[i].payload_type = AUDIO_DECODER_NO_PAYLOAD_TYPE;
    }
    for (audio_decoder_pt_slot &slot : node->table)
        slot.payload_type = AUDIO_DECODER_NO_PAYLOAD_TYPE;
    node->fixup_payload_type = AUDIO_DECODER_NO_PAYLOAD_TYPE;
    node->activity_byte = true;
    node->dtmf_current = -1;
    node->shown_payload_type = -1;
    event_dedup_init(&node->dedup);
    connection_list_init(&node->outputs);
    lipsync_init(&node->sync, environment->rtp, node->name);
    return node;
}

void audio_decoder_destroy(audio_decoder *node)
{
    if (node == nullptr)
        return;
    wq_debugout("audio decoder: destroy");
    // Empty names stop any WAV and RTP recording before the codecs and receivers are destroyed.
    audio_decoder_record_wav(node, "");
    audio_decoder_record_rtp(node, "", false);
    drop_dtmf_state(node);
    for (int i = 0; i < MAX_AUDIO_STREAM_TYPE; i++) {
        destroy_stream_codec(&node->streams[i]);
        wq_debugout("audio decoder: rtp rx destroy");
        rtp_rx_destroy(node->receivers[i]);
    }
    // Each output is unlinked, disconnected if still connected, then destroyed.
    // audio_output_destroy asserts a disconnected end, so the disconnect must come first.
    while (node->outputs.next != nullptr) {
        auto *o = reinterpret_cast<audio_decoder_output *>(node->outputs.next);
        node->outputs.next = o->link.next;
        if (audio_output_is_connected(&o->output))
            audio_disconnect(&o->output);
        audio_output_destroy(&o->output);
        wq_free(o);
    }
    // Placement new needs this explicit destructor call before the memory is freed.
    node->requests.~atomic();
    wq_free(node);
    wq_debugout("audio decoder: destroy ok");
}

audio_output *audio_decoder_get_output(audio_decoder *node, uint16_t id)
{
    wq_debugout("audio decoder get output", id);
    // Repeated requests for one id return the same output. A new output gets the node as producer
    // and request_callback, so its consumer can ask for comfort noise or concealment.
    connection_list *found = connection_list_find(&node->outputs, id);
    if (found != nullptr)
        return found->output;
    auto *o = static_cast<audio_decoder_output *>(wq_calloc(sizeof(audio_decoder_output), "audio decoder output"));
    wq_media_assert(o != nullptr, "op!=0");
    audio_output_init(&o->output);
    o->output.producer = node;
    o->output.request = request_callback;
    o->link.index = id;
    o->link.output = &o->output;
    connection_list_insert(&node->outputs, &o->link);
    wq_debugout("audio decoder output ok");
    return &o->output;
}

int audio_decoder_configure(audio_decoder *node, uint8_t payload_type, const audio_codec_description *d)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s dec configure pt=%d codec=%s", node->name, payload_type,
                  d != nullptr && d->name != nullptr ? d->name : "none");
    log_line(node, text);
    for (audio_decoder_stream &s : node->streams)
        if (s.payload_type == payload_type)
            s.payload_type = AUDIO_DECODER_NO_PAYLOAD_TYPE; // the codec is replaced at the next packet
    if (d == nullptr) {
        wq_debugout("clear payload type");
        // The type is removed from every receiver, since it may have been added to any of them.
        for (rtp_rx *rx : node->receivers)
            if (rx != nullptr)
                rtp_rx_remove_payload_type(rx, payload_type);
        if (audio_decoder_pt_slot *slot = find_slot(node, payload_type))
            slot->payload_type = AUDIO_DECODER_NO_PAYLOAD_TYPE;
        return AUDIO_DECODER_CLEARED;
    }
    if (d->stream_type_index >= MAX_AUDIO_STREAM_TYPE) {
        node->stats.configure_refused++;
        return AUDIO_DECODER_BAD_STREAM;
    }
    audio_decoder_pt_slot *slot = find_slot(node, payload_type);
    if (slot == nullptr)
        slot = find_slot(node, AUDIO_DECODER_NO_PAYLOAD_TYPE);
    // A full table, or 255 itself (the empty-slot marker), is refused and counted.
    if (slot == nullptr || payload_type == AUDIO_DECODER_NO_PAYLOAD_TYPE) {
        // Negotiation decides how many payload types arrive: refuse and report, keep running.
        std::printf("audio_decoder: configure PT %d failed stream index %d- too many PTs?\n", payload_type,
                    d->stream_type_index);
        node->stats.configure_refused++;
        return AUDIO_DECODER_TABLE_FULL;
    }
    rtp_rx *rx = receiver(node, d->stream_type_index);
    // If no receiver can be had, the slot is still filled, but no receiver lists the type.
    if (rx != nullptr)
        rtp_rx_add_payload_type(rx, payload_type, 0xFF, d->rtp_clock_rate, false,
                                aac_tip(d) && node->activity_byte ? 1 : 0);
    slot->payload_type = payload_type;
    slot->description = *d;
    return AUDIO_DECODER_CONFIGURED;
}

void audio_decoder_packet_rx(audio_decoder *node, rtp_packet *packet)
{
    if (packet == nullptr)
        return;
    // Pre-decrypt recording writes each packet as it arrives, before any receiver sees it.
    if (node->rtp_record != nullptr && !node->rtp_record_post_decrypt)
        rtp_file_writer_write(node->rtp_record, packet);
    int taken = RTP_RX_UNLISTED_PT;
    // Receivers are offered the packet in stream-type order until one answers other than
    // RTP_RX_UNLISTED_PT.
    for (int i = 0; i < MAX_AUDIO_STREAM_TYPE && taken == RTP_RX_UNLISTED_PT; i++)
        if (node->receivers[i] != nullptr)
            taken = rtp_rx_receive(node->receivers[i], packet);
    // At start-up a backlog would delay playout: at most 5 packets wait.
    if (node->stats.runs <= kStartupRuns) {
        rtp_rx *audio = node->receivers[AUDIO_STREAM_TYPE_AUDIO];
        // The oldest packets are released until 5 remain; with 8 buffered, 3 are dropped.
        while (audio != nullptr && rtp_rx_get_num_buffered(audio) > kStartupMaxWaiting) {
            rtp_packet *oldest = nullptr;
            if (rtp_rx_get_packets(audio, &oldest, 1) != 1)
                break;
            rtp_packet_release(oldest);
        }
    }
}

void audio_decoder_run(audio_decoder *node, uint32_t request_bits)
{
    node->stats.runs++;
    // Bits that outputs asked for since the last run are taken and cleared in one atomic step,
    // then merged with the caller's.
    request_bits |= node->requests.exchange(0);
    const int decoded = drain(node, AUDIO_STREAM_TYPE_AUDIO, audio_decoder_audio_packet);
    drain(node, AUDIO_STREAM_TYPE_COMFORT_NOISE, comfort_noise_packet);
    drain(node, AUDIO_STREAM_TYPE_TELEPHONE_EVENT, event_packet);
    // Requests are served only when no audio packet was decoded in this run.
    if (decoded > 0 || request_bits == 0)
        return;
    // Comfort noise takes precedence over concealment while a noise period is active. The
    // discontinuity allowance is spent once, after the first noise frame is produced.
    if (node->comfort_noise_active && (request_bits & AUDIO_DECODER_REQUEST_COMFORT_NOISE) != 0) {
        if (audio_decoder_comfort_noise_frame(node)) {
            node->stats.comfort_noise_outputs++;
            if (node->resync_on_comfort_noise) {
                rtp_rx_allow_discontinuity(node->receivers[AUDIO_STREAM_TYPE_AUDIO]);
                node->resync_on_comfort_noise = false;
            }
        }
    } else if ((request_bits & AUDIO_DECODER_REQUEST_CONCEALMENT) != 0 &&
               node->streams[AUDIO_STREAM_TYPE_AUDIO].codec != nullptr) {
        // Concealment decodes without a packet. The expected timestamp and the concealment total
        // then advance by the span of the samples that were made up.
        const uint32_t samples = audio_decoder_decode(node, nullptr, 0, true, AUDIOFRAME_TYPE_NO_PACKET);
        node->stats.concealed_requests++;
        const uint32_t span = audio_decoder_span(node, samples);
        node->expected_timestamp += span;
        node->concealment_span += span;
    }
}

// Ids above 14 switch the level extension off (0), since one-byte header extension ids only go up
// to 14.
void audio_decoder_set_rfc6464_id(audio_decoder *node, uint16_t id) { node->rfc6464_id = id <= 14 ? id : 0; }
void audio_decoder_set_activity_byte(audio_decoder *node, bool present) { node->activity_byte = present; }

void audio_decoder_set_log_sink(audio_decoder *node, const rtp_rx_log_sink *sink)
{
    for (rtp_rx *rx : node->receivers)
        if (rx != nullptr)
            rtp_rx_set_log_sink(rx, sink);
}

bool audio_decoder_srtp_add_key(audio_decoder *node, uint32_t ssrc, bool wildcard, int profile, const uint8_t *key,
                                size_t key_length)
{
    bool ok = true;
    for (rtp_rx *rx : node->receivers)
        if (rx != nullptr)
            ok = rtp_rx_srtp_add_key(rx, ssrc, wildcard, profile, key, key_length) && ok;
    return ok;
}

bool audio_decoder_srtp_set_roc(audio_decoder *node, uint32_t ssrc, uint32_t roc)
{
    bool ok = true;
    for (rtp_rx *rx : node->receivers)
        if (rx != nullptr)
            ok = rtp_rx_srtp_set_roc(rx, ssrc, roc) && ok;
    return ok;
}

void audio_decoder_set_loss_callback(audio_decoder *node, audio_decoder_loss_fn callback, void *user)
{
    // Loss reports come from the audio receiver alone.
    rtp_rx_set_loss_callback(node->receivers[AUDIO_STREAM_TYPE_AUDIO], callback, user);
}

void audio_decoder_set_diagnostics(audio_decoder *node, bool on, uint32_t object, uint32_t id)
{
    for (rtp_rx *rx : node->receivers)
        if (rx != nullptr)
            rtp_rx_set_diagnostics(rx, on, object, id);
}

void audio_decoder_srtp_reset(audio_decoder *node)
{
    for (rtp_rx *rx : node->receivers)
        if (rx != nullptr)
            rtp_rx_srtp_reset(rx);
}

void audio_decoder_set_event_callback(audio_decoder *node, audio_decoder_event_fn callback, void *user)
{
    node->event_callback = callback;
    node->event_user = user;
}

void audio_decoder_set_dtmf(audio_decoder *node, bool detect, bool suppress, int delay_ms,
                            audio_decoder_digit_fn callback, void *user)
{
    node->dtmf_detect = detect;
    node->dtmf_suppress = suppress;
    node->dtmf_delay_ms = delay_ms;
    node->digit_callback = callback;
    node->digit_user = user;
}

void audio_decoder_set_frame_callback(audio_decoder *node, audio_decoder_frame_fn callback, void *user)
{
    node->frame_callback = callback;
    node->frame_user = user;
}

void audio_decoder_rtcp_lipsync(audio_decoder *node, bool enabled, uint64_t ntp, uint32_t rtp_timestamp)
{
    // Without an audio codec the RTP clock rate is not set, so the sender pair is ignored.
    if (node->streams[AUDIO_STREAM_TYPE_AUDIO].codec == nullptr)
        return;
    lipsync_set_flag(&node->sync, enabled ? 1 : 0);
    lipsync_set_audio_sender(&node->sync, ntp, rtp_timestamp, node->rtp_clock_rate, 0);
}

bool audio_decoder_lipsync_link(audio_decoder *node, const void *data, size_t length)
{
    ls_link_v2a_t link{};
    if (!ls_link_v2a_from_bytes(data, length, &link))
        return false; // a block of another size is dropped, never trusted
    lipsync_set_video_sender(&node->sync, link.video_sender.ntp_time, link.video_sender.rtp_timestamp,
                             link.video_sender.clock_rate, link.video_sender.tag);
    lipsync_set_video_playout(&node->sync, link.video_playout.ntp_time, link.video_playout.rtp_timestamp,
                              link.video_playout.clock_rate, link.video_playout.tag);
    return true;
}
