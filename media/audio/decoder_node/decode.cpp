// The decoder node's audio path: one packet from the receiver to frames on
// the outputs, concealment and comfort noise.

#include "media/audio/decoder_node/decode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/wq_debugout/wq_debugout.h"
#include "media/audio/decoder_node/audio_decoder_internal.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_util.h"
#include "media/audio/wav/wq_wav_file_writer.h"
#include "media/ipp/ipp_interface_audio/dtmf_detect.h"
#include "media/ipp/ipp_interface_audio/dtmf_suppress.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_capture/rtp_file.h"

namespace {

// The scratch buffer holds this many samples plus one sentinel slot past the end, and the codec is
// only told of kScratchSamples * 2 bytes of room.
constexpr uint32_t kScratchSamples = 8192;
constexpr uint32_t kMaxDecodedSamples = 2048;  // more from one packet is a codec fault
// Written into the extra scratch slot before each process call; if it is different afterwards, the
// codec wrote past the room it was given.
constexpr int16_t kSentinel = 0x1234;
// Energy in dB at or below which a sender-reported level counts as quiet. It is also the floor for
// energies taken from the sender and the energy stamped on skipped frames.
constexpr float kSenderSilence = -44.0f;
constexpr uint32_t kLevelSilent = 127;         // RFC 6464: -127 dBov, silence
// Used only while a fix-up is active (fixup_rate != 0): a packet within 9 ticks either side of the
// expected timestamp counts as on time, with no concealment or reset.
constexpr uint32_t kFixupTolerance = 9;        // ticks a fixed-up clock may wander
constexpr uint32_t kDecodedFlags = AUDIOFRAME_METADATA_DECODED | AUDIOFRAME_METADATA_FROM_NETWORK;
// A codec-decoded frame reporting a rate outside this range does not move the node; it is
// relabelled with the node's rate instead.
constexpr uint32_t kMinFollowedRate = 16000;   // a codec may switch the node's rate within these
constexpr uint32_t kMaxFollowedRate = 96000;

// Starts after the list head, so node->outputs itself is never passed to fn.
template <typename Fn>
void for_each_output(audio_decoder *node, Fn fn)
{
    for (connection_list *c = node->outputs.next; c != nullptr; c = c->next)
        fn(c->output);
}

// With no extension id configured (0), all level state is left as it is. A packet without the
// element clears the known level and restarts the quiet count, so decoding resumes.
void read_level(audio_decoder *node, rtp_packet *packet)
{
    if (node->rfc6464_id == 0)
        return;
    uint8_t element[16];
    if (rtp_packet_get_header_extension(packet, node->rfc6464_id, element, sizeof element) != 1) {
        node->level_known = false;
        node->quiet_packets = 0;
        node->skip_decoding = false;
        return;
    }
    // The level is the low seven bits (0..127), and the energy is (-0.05 - level) / 2. Level 88
    // gives -44.025, which counts as quiet; level 87 gives -43.525, which does not.
    const uint32_t level = element[0] & 0x7f;
    node->level_energy = (-0.05f - static_cast<float>(level)) * 0.5f;
    node->level_silent = level == kLevelSilent;
    node->level_known = true;
    node->quiet_packets = node->level_energy <= kSenderSilence ? node->quiet_packets + 1 : 0;
    // Decoding stops with the packet after ten silent ones (the eleventh).
    node->skip_decoding = node->quiet_packets > AUDIO_DECODER_SILENT_PACKETS_BEFORE_SKIP;
}

// Stands in for a decode while the sender reports quiet: one packet's length of silence at the
// node's rate. For example, 960 samples at 48000 Hz give 20 ms, and a zero rate gives 0 ms instead
// of dividing by zero.
audioframe *skipped_frame(audio_decoder *node)
{
    audioframe *f = audioframe_create_silence(node->context, AS_S16, static_cast<int32_t>(node->samples_per_packet),
                                              node->sample_rate);
    if (f == nullptr)
        return nullptr;
    f->metadata.duration_ms = node->sample_rate == 0
                                  ? 0.0f
                                  : static_cast<float>(node->samples_per_packet) * 1000.0f / node->sample_rate;
    f->metadata.energy = kSenderSilence;
    f->metadata.flags = AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_DURATION_SET |
                        AUDIOFRAME_METADATA_SILENT | AUDIOFRAME_METADATA_LEVEL_FROM_SENDER | kDecodedFlags;
    return f;
}

// Used for codecs without decode_frame. It decodes through process into a per-thread buffer and
// builds a mono frame from it. It returns null on a codec error, a changed sentinel, too many
// samples (printed) or zero samples.
audioframe *scratch_decode(audio_decoder *node, audio_decoder_stream &s, const uint8_t *payload, uint32_t bytes)
{
    static thread_local int16_t scratch[kScratchSamples + 1];
    // Written again on every call, because a previous overrun may have left it changed.
    scratch[kScratchSamples] = kSentinel;
    uint32_t used = 0, out_bytes = 0;
    if (s.entry->process(s.codec, payload, bytes, &used, scratch, kScratchSamples * 2, &out_bytes) != 0)
        return nullptr;
    const uint32_t samples = out_bytes / 2;
    // 4096 output bytes give 2048 samples, which reaches the limit and is refused; 4094 bytes
    // (2047 samples) pass.
    if (scratch[kScratchSamples] != kSentinel || samples >= kMaxDecodedSamples) {
        std::printf("audio decoder [%s] temp[%u]==%d (%p+%d, input_used=%d, output_used=%d)\n", node->name,
                    kScratchSamples, scratch[kScratchSamples], static_cast<const void *>(payload),
                    static_cast<int>(bytes), static_cast<int>(used), static_cast<int>(out_bytes));
        return nullptr;
    }
    if (samples == 0)
        return nullptr;
    return audioframe_create_from_s16(node->context, scratch, static_cast<int32_t>(samples), 1);
}

// The detector and suppressor are created on first use. dtmf_current carries detector state from
// frame to frame, and suppression runs on the same frame only after detection has seen it.
void detect_digits(audio_decoder *node, audioframe *frame)
{
    if (!node->dtmf_detect)
        return;
    if (node->detector == nullptr) {
        wq_debugout("dtmf detector create");
        node->detector = dtmf_detector_create();
    }
    wq_debugout("dtmf detector detect");
    const int digit = dtmf_detect(node->detector, frame, &node->dtmf_current);
    if (digit >= 0 && node->digit_callback != nullptr)
        node->digit_callback(node->digit_user, digit);
    if (node->dtmf_suppress) {
        if (node->suppressor == nullptr) {
            wq_debugout("dtmf suppressor create");
            node->suppressor = dtmf_suppressor_create();
        }
        wq_debugout("dtmf detector suppress");
        dtmf_suppress(node->suppressor, frame, node->dtmf_current);
    }
    wq_debugout("dtmf detector ok");
}

// Each output that refuses the frame adds its sample count to output_overflow, so a frame refused
// by two outputs counts twice.
void push(audio_decoder *node, audioframe *frame)
{
    wq_debugout("audio dec output");
    for_each_output(node, [&](audio_output *ao) {
        if (audio_output_is_connected(ao) && !audio_output_push_frame(ao, frame))
            node->stats.output_overflow += frame->num_samples;
    });
}

} // namespace

// Computed in 64 bits so the product cannot overflow, rounding down. For example, 960 samples at
// 48000 Hz with an 8000 Hz clock give 160 ticks.
uint32_t audio_decoder_span(const audio_decoder *node, uint32_t samples)
{
    if (node->sample_rate == 0)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(samples) * node->rtp_clock_rate / node->sample_rate);
}

uint32_t audio_decoder_decode(audio_decoder *node, const uint8_t *payload, uint32_t bytes, bool push_frame,
                              int32_t frame_type)
{
    audio_decoder_stream &s = node->streams[AUDIO_STREAM_TYPE_AUDIO];
    if (s.codec == nullptr)
        return 0;
    // Counted before decoding, so a skipped or failed decode still adds the stream's frames per
    // packet.
    node->stats.frames_decoded += s.description.frames_per_rtp_packet;
    audioframe *frame = nullptr;
    bool from_scratch = false;
    if (node->skip_decoding) {
        frame = skipped_frame(node);
        from_scratch = true;
    } else if (s.entry->decode_frame != nullptr) {
        uint32_t used = 0;
        frame = s.entry->decode_frame(s.codec, payload, bytes, &used);
        // The node follows the new rate and scales samples_per_packet by the same ratio: 320
        // samples at 16000 Hz become 960 at 48000 Hz. The max with 1 keeps a zero rate from
        // dividing by zero.
        if (frame != nullptr && frame->metadata.sample_rate != node->sample_rate &&
            frame->metadata.sample_rate >= kMinFollowedRate && frame->metadata.sample_rate <= kMaxFollowedRate) {
            std::printf("audio decoder [%s] change sample rate %u->%u\n", node->name, node->sample_rate,
                        frame->metadata.sample_rate);
            node->samples_per_packet = static_cast<uint32_t>(
                uint64_t(node->samples_per_packet) * frame->metadata.sample_rate / std::max(node->sample_rate, 1u));
            node->sample_rate = frame->metadata.sample_rate;
        }
    } else {
        frame = scratch_decode(node, s, payload, bytes);
        from_scratch = true;
    }
    if (frame == nullptr)
        return 0;
    audioframe_metadata &md = frame->metadata;
    // This overwrites what the codec set; concealed frames get the expected timestamp, which is
    // the position they fill.
    md.sample_rate = node->sample_rate;
    md.rtp_timestamp = node->expected_timestamp;
    md.rtp_clock_rate = node->frame_clock_rate;
    // A null payload means concealment and keeps the caller's frame_type; any packet with a
    // payload, skipped ones included, is marked decoded.
    md.frame_type = payload != nullptr ? AUDIOFRAME_TYPE_DECODED : frame_type;
    md.flags |= kDecodedFlags;
    // The sender's level is applied only when decoding ran. Its energy is floored, so level 127
    // (-63.525) is stamped as -44.
    if (node->level_known && !node->skip_decoding) {
        md.flags |= AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_LEVEL_FROM_SENDER |
                    (node->level_silent ? AUDIOFRAME_METADATA_SILENT : 0u);
        md.energy = std::max(node->level_energy, kSenderSilence);
    }
    audioframe_update_metadata(frame, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    if (frame->sample_type == AS_S16)
        detect_digits(node, frame);
    // NTP time is attached only when the last lipsync record uses the same clock as this frame; a
    // zero clock attaches nothing.
    if (node->audio_out.clock_rate != 0 && node->audio_out.clock_rate == md.rtp_clock_rate) {
        md.flags |= AUDIOFRAME_METADATA_NTP_TIME_SET;
        md.ntp_time = lipsync_timing_ntp(node->audio_out);
        md.lipsync_rtp = node->audio_out.rtp_timestamp;
    }
    // Only S16 frames from the scratch or skip paths reach this callback; frames from decode_frame
    // never do.
    if (push_frame && node->frame_callback != nullptr && from_scratch && frame->sample_type == AS_S16) {
        wq_debugout("audio dec record");
        node->frame_callback(node->frame_user, static_cast<const int16_t *>(frame->samples), frame->num_samples,
                             md.sample_rate);
    }
    if (node->wav != nullptr) {
        wq_debugout("audio dec ww");
        wq_wav_file_writer_write(node->wav, frame);
    }
    // Without push_frame the frame is still written to the WAV file and counted.
    if (push_frame)
        push(node, frame);
    const uint32_t samples = static_cast<uint32_t>(frame->num_samples);
    audioframe_destroy(frame);
    return samples;
}

// Order per packet: record, switch codec, resync the expected timestamp, then compare the packet
// with it. A jump beyond the window resyncs, a late packet is dropped, and an early one has its
// gap concealed. Then it decodes and sets the next expected timestamp.
void audio_decoder_audio_packet(audio_decoder *node, rtp_packet *packet)
{
    // The packet is recorded before any check, so packets dropped below are still written.
    if (node->rtp_record != nullptr && node->rtp_record_post_decrypt)
        rtp_file_writer_write(node->rtp_record, packet);
    wq_debugout("audio decoder: pkt", packet->payload_type, static_cast<uint32_t>(packet->length), packet->timestamp);
    const uint8_t previous = node->streams[AUDIO_STREAM_TYPE_AUDIO].payload_type;
    // previous is read before the switch so that a change can be counted. An unknown payload type
    // ends the packet here.
    if (!audio_decoder_change_codec(node, AUDIO_STREAM_TYPE_AUDIO, packet->payload_type))
        return;
    if (previous != packet->payload_type) {
        node->stats.codec_changes++;
        node->expected_timestamp = packet->timestamp;
    }
    // After comfort noise the expected timestamp says nothing, so this packet is taken as on time.
    if (node->comfort_noise_active) {
        node->expected_timestamp = packet->timestamp;
        node->comfort_noise_active = 0;
    }
    if (node->streams[AUDIO_STREAM_TYPE_AUDIO].codec == nullptr)
        return;
    // Sent before decoding, so a rate the codec moved to on the previous packet reaches the
    // outputs here.
    for_each_output(node, [&](audio_output *ao) { audio_output_send_format(ao, node->sample_rate, 1); });
    node->stats.octets_received += packet->length;
    node->ssrc = packet->ssrc;

    // Signed difference with wrap-around: expected 4294967200 and packet 100 give d = 196.
    int32_t d = static_cast<int32_t>(packet->timestamp - node->expected_timestamp);
    const bool tolerated = node->fixup_rate != 0 && static_cast<uint32_t>(std::abs(d)) <= kFixupTolerance;
    if (d != 0 && !tolerated) {
        // The window is the larger of the pending concealment span and a fifth of the clock (1600
        // ticks at 8000 Hz). Past it in either direction the stream is resynced without
        // concealment.
        const int32_t w = static_cast<int32_t>(std::max(node->concealment_span, node->rtp_clock_rate / 5));
        if (d < -w || d > w) {
            node->stats.expected_ts_resets++;
            node->expected_timestamp = packet->timestamp;
        } else if (d < 0) {
            node->stats.packets_skipped_late++;
            // The late packet is dropped. concealment_span shrinks by last_span, clamped at zero,
            // and outputs are told the lateness: d = -800 at 8000 Hz is 100 ms.
            node->concealment_span -= std::min(node->concealment_span, node->last_span);
            const uint32_t late_ms =
                node->rtp_clock_rate == 0 ? 0 : static_cast<uint32_t>(-d) * 1000u / node->rtp_clock_rate;
            for_each_output(node, [&](audio_output *ao) { audio_output_send_lateness(ao, late_ms); });
            return;
        } else {
            // Each round conceals one codec frame. For example, d = 480 with 160-tick frames takes
            // three rounds. The last span may overshoot d, and any gap left at the cap is not
            // filled.
            for (int i = 0; d > 0 && i < AUDIO_DECODER_MAX_GAP_CONCEALMENTS; i++) {
                const uint32_t span = audio_decoder_span(node, audio_decoder_decode(node, nullptr, 0, true,
                                                                                    AUDIOFRAME_TYPE_GAP));
                if (span == 0) {
                    // A codec that conceals nothing would loop: stop and count.
                    node->stats.zero_span_concealments++;
                    break;
                }
                node->stats.concealed_gaps++;
                node->expected_timestamp += span;
                d -= static_cast<int32_t>(span);
            }
        }
    }
    // Read after concealment, so concealed frames used the previous packet's level and skip state.
    read_level(node, packet);
    uint32_t bytes = 0;
    const uint8_t *payload = audio_decoder_payload(packet, &bytes);
    // Set to the packet's own timestamp whatever the gap handling left, so the decoded frame
    // carries it.
    node->expected_timestamp = packet->timestamp;
    // A payload that does not fit decodes nothing. last_span is then 0, and the next packet is
    // expected at this same timestamp.
    const uint32_t samples = payload != nullptr ? audio_decoder_decode(node, payload, bytes, true, 0) : 0;
    node->concealment_span = 0;
    node->last_span = audio_decoder_span(node, samples);
    node->expected_timestamp = packet->timestamp + node->last_span;
}

// Makes sample_rate / 50 samples (960 at 48000 Hz) by calling process with no input, applies gain
// 0.1, stamps the frame at the expected timestamp, pushes it and advances the expectation by its
// span. False with no codec, a zero rate, a failed allocation, a codec error or empty output.
bool audio_decoder_comfort_noise_frame(audio_decoder *node)
{
    audio_decoder_stream &s = node->streams[AUDIO_STREAM_TYPE_COMFORT_NOISE];
    if (s.codec == nullptr || node->sample_rate == 0)
        return false;
    const uint32_t samples = node->sample_rate / 50;
    audioframe *f = audioframe_create(node->context, AS_S16, static_cast<int32_t>(samples));
    if (f == nullptr)
        return false;
    uint32_t used = 0, out_bytes = 0;
    if (s.entry->process(s.codec, nullptr, 0, &used, f->samples, samples * 2, &out_bytes) != 0 || out_bytes == 0) {
        audioframe_destroy(f);
        return false;
    }
    // Clamped in case the codec reports more bytes than the room it was given.
    f->num_samples = static_cast<int32_t>(std::min(out_bytes / 2, samples));
    wq_debugout("dec cn");
    audio_gain(f->samples, AS_S16, f->num_samples, 0.1f);
    f->metadata.sample_rate = node->sample_rate;
    audioframe_update_metadata(f, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
    f->metadata.flags |= kDecodedFlags;
    f->metadata.rtp_clock_rate = node->frame_clock_rate;
    f->metadata.rtp_timestamp = node->expected_timestamp;
    push(node, f);
    node->expected_timestamp += audio_decoder_span(node, static_cast<uint32_t>(f->num_samples));
    audioframe_destroy(f);
    return true;
}
