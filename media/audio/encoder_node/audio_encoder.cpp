// The encoder node: input chain, configure, packetisation and the settings
// messages feed. Report text is in audio_encoder_report.cpp.

#include "media/audio/encoder_node/audio_encoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/codec_lists/audio_codec_lists.h"
#include "media/audio/connection/audio_connection.h"
#include "media/audio/dtmf/dtmf_generate.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/encoder/audio_level.h"
#include "media/audio/encoder/shared_encoder.h"
#include "media/audio/encoder_node/audio_encoder_internal.h"
#include "media/audio/fifo/audiofifo.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/resampler/wq_resampler.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/media_common/rtp/rtp_packet_builder.h"

namespace {

constexpr uint32_t kInputRate = 16000;       // the resampler's rate until a codec is configured
constexpr float kFifoLimiterLevel = 32767.0f; // float mixes are limited to full scale when taken as 16-bit

// Releases both the node's own codec and its shared entry. Clearing shared_hits means the node
// encodes on its own again for the first packets after it is reconfigured.
void destroy_codec(audio_encoder *node)
{
    if (node->codec != nullptr) {
        wq_debugout("audio encoder:destroy codec");
        node->entry->destroy(node->codec);
        node->codec = nullptr;
        node->entry = nullptr;
        wq_debugout("audio encoder:destroy codec ok");
    }
    if (node->shared != nullptr) {
        audio_shared_encoder_release(node->shared);
        node->shared = nullptr;
    }
    node->shared_hits = 0;
}

// Without a codec the control is dropped; a loss hint given before configure only updates
// smoothed_loss.
void send_control(audio_encoder *node, audio_codec_control *control)
{
    if (node->codec != nullptr && node->entry->control != nullptr)
        node->entry->control(node->codec, control);
}

// RTP ticks of a span of samples at the codec rate (multiply first: the
// G.722 clock is half its sample rate).
uint32_t rtp_ticks(const audio_encoder *node, uint32_t samples)
{
    // Clocks that match, or a zero rate, count ticks as samples. For G.722, 320 samples × 8000 /
    // 16000 gives 160 ticks; the 64-bit product keeps samples × rate from overflowing.
    if (!node->clock_differs || node->sample_rate == 0)
        return samples;
    return static_cast<uint32_t>(static_cast<uint64_t>(samples) * node->rtp_clock_rate / node->sample_rate);
}

// The channel count follows the FIFO's sample type. A rise takes effect at once, and so does any
// packet that offers at least the current count. A fall waits until more than 250 packets in a row
// offer fewer, so stereo drops to mono on the 251st mono packet.
void adapt_channels(audio_encoder *node)
{
    const uint32_t c = audio_sample_num_channels(audiofifo_get_sample_type(node->fifo));
    if (c >= node->channels) {
        node->channels = c;
        node->fewer_channel_calls = 0;
    } else if (++node->fewer_channel_calls > AUDIO_ENCODER_CHANNEL_DROP_PACKETS) {
        node->channels = c;
        node->fewer_channel_calls = 0;
    }
}

void set_level_extension(audio_encoder *node, const audioframe *frame)
{
    if (node->rfc6464_id == 0 || (frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) == 0)
        return;
    const uint8_t level = audio_level_rfc6464_byte(frame->metadata.energy, frame->metadata.flags);
    rtp_packet_builder_set_header_extension(node->builder, node->rfc6464_id, &level, 1);
}

// Duration is the packet length on the telephone-event clock: a 960-sample packet at 48 kHz with
// an 8000 Hz event clock gives 960 × 8000 / 48000 = 160.
void send_telephone_event(audio_encoder *node, uint64_t ntp)
{
    if (!telephone_event_sender_active(&node->events) || node->rfc2833_payload_type == AUDIO_ENCODER_NO_PAYLOAD_TYPE)
        return;
    const uint32_t duration = node->sample_rate == 0
                                  ? 0
                                  : static_cast<uint32_t>(static_cast<uint64_t>(node->samples_per_packet) *
                                                          node->rfc2833_clock_rate / node->sample_rate);
    telephone_event_packet event{};
    if (!telephone_event_sender_next(&node->events, node->rtp_timestamp, duration, &event))
        return;
    rtp_packet_builder_set_timestamp(node->builder, event.timestamp, ntp);
    uint8_t *payload = rtp_packet_data(node->builder, RFC2833_PAYLOAD_BYTES);
    std::memcpy(payload, event.payload, RFC2833_PAYLOAD_BYTES);
    rtp_packet_bytes_written(node->builder, RFC2833_PAYLOAD_BYTES);
    // The builder writes the audio payload type; the event packet carries its own.
    rtp_packet_builder_packet_data(node->builder)[1] = node->rfc2833_payload_type & 0x7f;
    rtp_packet_complete(node->builder, event.marker, true, nullptr, 0);
    // Counted apart from audio_packets, so the count returned by process covers audio packets
    // only.
    node->event_packets++;
}

// Swaps in a toned copy of the frame. inband_position advances by the copy's length so the next
// packet carries on with the digit sequence, and the sequence goes idle when dtmf_generate reports
// it is done.
audioframe *add_inband_tones(audio_encoder *node, audioframe *frame)
{
    if (node->inband_length == 0)
        return frame;
    bool done = false;
    audioframe *toned = dtmf_generate(frame, node->inband_digits, node->inband_length, node->inband_duration_ms,
                                      node->inband_gap_ms, node->inband_position, node->peak_a, node->peak_b,
                                      node->modifier_a, node->modifier_b, &done);
    if (toned == nullptr)
        return frame; // no memory for the copy: this packet goes out without its tone
    node->inband_position += toned->num_samples;
    if (done)
        node->inband_length = 0;
    audioframe_destroy(frame);
    return toned;
}

// The payload of a frame marked for sharing, from the shared encoder of its
// key; 0 bytes when there is none.
uint32_t shared_payload(audio_encoder *node, audioframe *frame, uint8_t *out, uint32_t room)
{
    // Resetting hits whenever sharing does not apply makes the node go back to its own codec for
    // the following packets.
    const bool marked = (frame->metadata.flags & AUDIOFRAME_METADATA_SHARED_ENCODE) != 0;
    if (!marked || !audio_shared_encoders_enabled()) {
        node->shared_hits = 0;
        return 0;
    }
    const uint32_t key = frame->metadata.shared_encode_key;
    if (node->shared != nullptr && key != node->shared_key) {
        // A new mix: this packet is encoded alone, the next one finds the new entry.
        audio_shared_encoder_release(node->shared);
        node->shared = nullptr;
        node->shared_hits = 0;
        node->shared_key = key;
        return 0;
    }
    // get can return null (bucket held by another pair, or no codec); shared stays null and the
    // lookup is tried again on the next packet.
    if (node->shared == nullptr) {
        node->shared = audio_shared_encoder_get(&node->description, key);
        node->shared_key = key;
    }
    uint32_t bytes = 0;
    if (node->shared == nullptr || audio_shared_encoder_encode(node->shared, frame, out, room, &bytes) != 0)
        bytes = 0;
    // Only consecutive successes count; one empty or failed shared encode starts the count again.
    if (bytes > 0)
        node->shared_hits++;
    else
        node->shared_hits = 0;
    return bytes;
}

// A codec's whole-frame call is used when it has one; otherwise its streaming process call gets
// the frame's bytes. A failure yields 0 bytes, and the packet is still completed with an empty
// payload.
uint32_t own_payload(audio_encoder *node, audioframe *frame, uint8_t *out, uint32_t room)
{
    uint32_t bytes = 0;
    if (node->entry->encode_frame != nullptr) {
        if (node->entry->encode_frame(node->codec, frame, out, room, &bytes) != 0)
            return 0;
        return bytes;
    }
    const uint32_t given = static_cast<uint32_t>(frame->num_samples) * audio_sample_bytes_per_sample(frame->sample_type);
    uint32_t used = 0;
    if (node->entry->process(node->codec, frame->samples, given, &used, out, room, &bytes) != 0)
        return 0;
    // Unused input is reported in 16-bit samples (bytes / 2) and added to input_not_used in bytes.
    if (used != given) {
        std::printf("audio_encoder: input used error %d / %d [%s]\n", static_cast<int>(used / 2),
                    static_cast<int>(given / 2), node->name);
        node->input_not_used += static_cast<int32_t>(given - std::min(used, given));
    }
    return bytes;
}

// One packet; false when the FIFO gave no frame.
bool encode_packet(audio_encoder *node)
{
    adapt_channels(node);
    // Never asks for more channels than the description allows; a max_channels of 0 counts as 1.
    const uint32_t channels = std::min(node->description.max_channels == 0 ? 1u : node->description.max_channels,
                                       node->channels);
    audioframe *frame = audiofifo_get_frame(node->fifo, audio_sample_s16_type_for_channels(channels),
                                            node->sample_rate, node->samples_per_packet);
    // No whole packet queued: process stops its loop.
    if (frame == nullptr)
        return false;
    audioframe_validate(frame, "audio_encoder");
    // A frame at another rate is dropped without advancing the timestamp, but the return value is
    // true so that process keeps draining.
    if (frame->metadata.sample_rate != node->sample_rate) {
        node->frames_wrong_rate++;
        audioframe_destroy(frame);
        return true;
    }
    const uint64_t ntp =
        (frame->metadata.flags & AUDIOFRAME_METADATA_NTP_TIME_SET) != 0 ? frame->metadata.ntp_time : 0;
    set_level_extension(node, frame);
    uint8_t activity = 0;
    // The activity byte comes from the override when one is set, else from the frame energy
    // measured against the node's noise floor.
    if (node->tip_in_use)
        activity = node->tip_override_present ? node->tip_override_value
                                              : audio_activity_byte(frame->metadata.energy, &node->noise_floor);
    // Any telephone-event packet for this period is completed before the audio packet, through the
    // same builder.
    send_telephone_event(node, ntp);
    if ((frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) != 0) {
        // Only frames with energy set update the range; the starting values 0 and -100 are both
        // replaced by the first such frame.
        node->min_energy = std::min(node->min_energy, frame->metadata.energy);
        node->max_energy = std::max(node->max_energy, frame->metadata.energy);
    }

    rtp_packet_builder_set_timestamp(node->builder, node->rtp_timestamp, ntp);
    uint8_t *out = rtp_packet_data(node->builder, 1);
    // One byte is kept back for the activity trailer when telepresence is in use, and room is
    // clamped to 0..512.
    int room = rtp_packet_bytes_left(node->builder) - (node->tip_in_use ? 1 : 0);
    room = std::max(0, std::min(room, AUDIO_ENCODER_MAX_PAYLOAD_BYTES));

    frame = add_inband_tones(node, frame);
    // The shared lookup runs on every packet to keep the hit count going. From the 10th
    // consecutive hit on, its payload is sent; before that, the node's own codec overwrites out,
    // so hits 1..9 still send the node's own encoding.
    uint32_t bytes = shared_payload(node, frame, out, static_cast<uint32_t>(room));
    if (node->shared_hits < AUDIO_ENCODER_SHARED_HITS_TO_FORWARD)
        bytes = own_payload(node, frame, out, static_cast<uint32_t>(room));
    else
        node->shared_sent++;
    rtp_packet_bytes_written(node->builder, static_cast<int>(std::min<uint32_t>(bytes, static_cast<uint32_t>(room))));
    rtp_packet_complete(node->builder, false, true, node->tip_in_use ? &activity : nullptr, node->tip_in_use ? 1 : 0);
    node->audio_packets++;
    // Advances by one packet in RTP ticks, even when the payload was empty.
    node->rtp_timestamp += rtp_ticks(node, node->samples_per_packet);
    audioframe_destroy(frame);
    return true;
}

} // namespace

audio_encoder *audio_encoder_create(media_environment *environment, rtp_packet_builder *builder, const char *name)
{
    wq_debugout("audio encoder:create");
    if (environment == nullptr)
        environment = media_environment_get_global();
    auto *node = static_cast<audio_encoder *>(wq_calloc(sizeof(audio_encoder), "audio encoder"));
    if (node == nullptr)
        return nullptr;
    node->environment = environment;
    node->clock = environment->default_clock;
    node->builder = builder;
    std::snprintf(node->name, sizeof node->name, "%s", name != nullptr ? name : "");
    // The resampler feeds the FIFO; if either cannot be created, whichever exists is freed and
    // null is returned.
    node->resampler = wq_resampler_create(environment, kInputRate, "enc");
    node->fifo = audiofifo_create(environment, AUDIO_ENCODER_FIFO_MS, AS_S16, false);
    if (node->resampler == nullptr || node->fifo == nullptr) {
        if (node->resampler != nullptr)
            wq_resampler_destroy(node->resampler);
        if (node->fifo != nullptr)
            audiofifo_destroy(node->fifo);
        wq_free(node);
        return nullptr;
    }
    audiofifo_set_limiter(node->fifo, true, kFifoLimiterLevel);
    audio_connect(wq_resampler_get_output(node->resampler), audiofifo_get_input(node->fifo));
    node->channels = 1;
    // A random first timestamp; audio_encoder_set_timestamp can replace it.
    node->rtp_timestamp = wq_random();
    node->tip_enabled = true;
    node->peak_a = node->peak_b = 3000;
    node->modifier_a = node->modifier_b = 1000;
    node->rfc2833_payload_type = AUDIO_ENCODER_NO_PAYLOAD_TYPE;
    node->rfc2833_clock_rate = 8000;
    node->min_energy = 0.0f;
    node->max_energy = -100.0f;
    node->last_noisy_ms = media_clock_get_ms(node->clock);
    return node;
}

void audio_encoder_destroy(audio_encoder *node)
{
    if (node == nullptr)
        return;
    wq_debugout("audio encoder: destroy");
    // The resampler's output is disconnected from the FIFO before either is destroyed.
    audio_disconnect(wq_resampler_get_output(node->resampler));
    destroy_codec(node);
    wq_resampler_destroy(node->resampler);
    audiofifo_destroy(node->fifo);
    wq_free(node);
    wq_debugout("audio encoder:destroy ok");
}

audio_input *audio_encoder_get_input(audio_encoder *node) { return wq_resampler_get_input(node->resampler); }

bool audio_encoder_configure(audio_encoder *node, const audio_codec_description *description)
{
    wq_debugout("audio encoder:configure");
    // The old codec goes first, so a refused description leaves the node with none.
    destroy_codec(node);
    // The copied description still points at the caller's name string.
    node->description = *description;
    node->sample_rate = description->sample_rate;
    node->rtp_clock_rate = description->rtp_clock_rate;
    node->clock_differs = description->rtp_clock_rate != description->sample_rate;
    node->codec = audio_codec_list_create(&audio_encoder_codec_list, description, &node->entry);
    if (node->codec != nullptr && node->entry->control != nullptr) {
        audio_codec_control control{};
        control.name_present = 1;
        control.name = node->name;
        control.context_present = 1;
        control.context = audioframe_context_default();
        node->entry->control(node->codec, &control);
    }
    // A rate of 0 leaves the resampler at its earlier output rate.
    if (node->sample_rate != 0)
        wq_resampler_set_output_rate(node->resampler, node->sample_rate);
    audiofifo_set_announced_rate(node->fifo, node->sample_rate);
    const uint32_t max_channels = description->max_channels == 0 ? 1 : description->max_channels;
    audiofifo_set_preferred_type(node->fifo, audio_sample_s16_type_for_channels(max_channels));
    // For example, 20 ms frames × 1 frame per packet = 20 ms, which at 48 kHz is 20 × 48000 / 1000
    // = 960 samples per packet.
    node->ms_per_packet = static_cast<uint32_t>(description->frame_size_ms) * description->frames_per_rtp_packet;
    node->samples_per_packet =
        static_cast<uint32_t>(static_cast<uint64_t>(node->ms_per_packet) * node->sample_rate / 1000);
    node->tip_in_use = description->name != nullptr && std::strcmp(description->name, "aac_tip") == 0 &&
                       node->tip_enabled;
    rtp_packet_builder_set_trailer_reserve(node->builder, node->tip_in_use ? 1 : 0);
    node->noise_floor = 0.0f;
    // A zero-length packet is refused too, since process could never cut one.
    if (node->codec == nullptr || node->samples_per_packet == 0) {
        // Refused: nothing is sent until a description a codec accepts arrives.
        destroy_codec(node);
        return false;
    }
    wq_debugout("audio encoder:configure ok");
    return true;
}

bool audio_encoder_has_codec(const audio_encoder *node) { return node->codec != nullptr; }

void audio_encoder_set_rfc2833(audio_encoder *node, uint8_t payload_type, uint32_t clock_rate)
{
    node->rfc2833_payload_type = payload_type;
    // A clock rate of 0 falls back to 8000.
    node->rfc2833_clock_rate = clock_rate == 0 ? 8000 : clock_rate;
}

void audio_encoder_set_rfc6464_id(audio_encoder *node, uint16_t id)
{
    // Only one-byte element ids exist (1..14); anything else switches the level off.
    if (node->rfc6464_id != 0 && node->rfc6464_id != id)
        rtp_packet_builder_set_header_extension(node->builder, node->rfc6464_id, nullptr, 0);
    node->rfc6464_id = (id >= 1 && id <= 14) ? id : 0;
}

void audio_encoder_set_tip(audio_encoder *node, bool enabled, bool override_present, uint8_t override_value)
{
    node->tip_enabled = enabled;
    node->tip_override_present = override_present;
    node->tip_override_value = override_value;
}

void audio_encoder_set_timestamp(audio_encoder *node, uint32_t timestamp) { node->rtp_timestamp = timestamp; }
uint32_t audio_encoder_get_timestamp(const audio_encoder *node) { return node->rtp_timestamp; }

// Only the kept digits are copied. An in-band request replaces any running tone sequence and
// restarts it at position 0; other requests start the telephone-event sender.
void audio_encoder_set_dtmf(audio_encoder *node, const audio_encoder_dtmf *dtmf)
{
    char digits[AUDIO_ENCODER_MAX_DTMF_DIGITS];
    const size_t kept = dtmf->digits == nullptr
                            ? 0
                            : dtmf_filter_digits(dtmf->digits, dtmf->length, digits, sizeof digits);
    if (dtmf->inband) {
        std::memcpy(node->inband_digits, digits, kept);
        node->inband_length = static_cast<int>(kept);
        node->inband_duration_ms = dtmf->duration_ms;
        node->inband_gap_ms = dtmf->gap_ms;
        node->peak_a = dtmf->peak_a;
        node->peak_b = dtmf->peak_b;
        node->modifier_a = dtmf->modifier_a;
        node->modifier_b = dtmf->modifier_b;
        node->inband_position = 0;
    } else {
        telephone_event_sender_start(&node->events, digits, static_cast<int>(kept), dtmf->packets_per_digit);
    }
}

bool audio_encoder_dtmf_active(const audio_encoder *node)
{
    return node->inband_length > 0 || telephone_event_sender_active(&node->events);
}

void audio_encoder_packet_loss_hint(audio_encoder *node, uint32_t loss)
{
    const uint32_t c = std::min<uint32_t>(loss, 255);
    const uint32_t s = node->smoothed_loss;
    // Rises fast (halfway each hint), falls slowly (1/16 each hint).
    node->smoothed_loss = static_cast<uint8_t>(s < c ? (s + c + 1) >> 1 : (15 * s + c + 8) >> 4);
    audio_codec_control control{};
    control.packet_loss_present = 1;
    control.packet_loss = node->smoothed_loss;
    send_control(node, &control);
}

uint8_t audio_encoder_smoothed_loss(const audio_encoder *node) { return node->smoothed_loss; }

void audio_encoder_set_throttle(audio_encoder *node, uint16_t level)
{
    audio_codec_control control{};
    control.throttle_present = 1;
    control.throttle = level;
    send_control(node, &control);
}

int audio_encoder_process(audio_encoder *node)
{
    wq_debugout("audio encoder:");
    if (node->codec == nullptr)
        return 0;
    int packets = 0;
    for (int i = 0; i < AUDIO_ENCODER_MAX_PACKETS_PER_PROCESS; i++) {
        const float fill_ms = audiofifo_get_fill_ms(node->fifo);
        wq_debugout("audio encoder: process fullness", static_cast<uint32_t>(fill_ms));
        // The 0.01 ms slack keeps float rounding in the fill level from holding back a packet that
        // is exactly full.
        if (fill_ms + 0.01f < static_cast<float>(node->ms_per_packet))
            break;
        const uint32_t before = node->audio_packets;
        if (!encode_packet(node))
            break;
        // Counts only audio packets: a dropped wrong-rate frame adds 0, and telephone-event
        // packets are not included.
        packets += static_cast<int>(node->audio_packets - before);
    }
    return packets;
}
