/*
 * Implements the "opus" encoder entry. Create accepts only 48000 Hz and a packet length Opus can
 * code, then builds a mono VOIP encoder whose settings come from the wrapper record. The raw
 * process call (always mono) and the frame call (mono or stereo from the frame's sample type) both
 * go through wq_opus_encode. That function rebuilds the encoder with the same bit rate and the
 * current complexity whenever the channel count changes. The control call adjusts expected packet
 * loss and complexity on the live encoder and stores an audioframe context.
 */
#include <cstdio>
#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/opus/opus_wrapper_internal.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

// The highest complexity used; throttling only lowers it from here.
constexpr int kStartComplexity = 6;

// Packet lengths an Opus encoder accepts that a description can express.
bool packet_length_legal(uint32_t ms)
{
    // For example, 20 ms frames three per packet give 60 and are accepted, while 30 ms frames one
    // per packet give 30 and are refused.
    switch (ms) {
    case 10: case 20: case 40: case 60: case 80: case 100: case 120:
        return true;
    default:
        return false;
    }
}

// Reads bit_rate and complexity from the wrapper, so both must be set before the first call; a
// rebuild after a channel change reuses whatever complexity throttling left.
OpusEncoder *make_encoder(const opus_wrapper *wrapper, uint32_t channels)
{
    int error = 0;
    OpusEncoder *enc = opus_encoder_create(48000, static_cast<int>(channels), OPUS_APPLICATION_VOIP, &error);
    if (!enc || error != OPUS_OK) {
        wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "opus: encoder create (%u channels) failed: %s", channels,
                     opus_strerror(error));
        return nullptr;
    }
    // Constant bit rate with in-band forward error correction; the library chooses the bandwidth.
    const int settings[][2] = {
        // No rate in the description: the library's own choice.
        {OPUS_SET_BITRATE_REQUEST, wrapper->bit_rate ? static_cast<int>(wrapper->bit_rate) : OPUS_AUTO},
        {OPUS_SET_INBAND_FEC_REQUEST, 1},
        {OPUS_SET_BANDWIDTH_REQUEST, OPUS_AUTO},
        {OPUS_SET_VBR_REQUEST, 0},
        {OPUS_SET_COMPLEXITY_REQUEST, wrapper->complexity},
    };
    // Any refused setting frees the encoder and fails, so a returned encoder carries every setting
    // in the table.
    for (const auto &setting : settings) {
        int r = opus_encoder_ctl(enc, setting[0], setting[1]);
        if (r != OPUS_OK) {
            wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "opus: encoder ctl %d (%d) refused: %s", setting[0],
                         setting[1], opus_strerror(r));
            opus_encoder_destroy(enc);
            return nullptr;
        }
    }
    return enc;
}

void *encoder_create(const audio_codec_description *description)
{
    if (!description->name || std::strcmp(description->name, "opus") != 0)
        return nullptr;
    // The encoder is always created at 48000 Hz, so other rates are refused rather than resampled.
    if (description->sample_rate != 48000) {
        wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "opus: encoder rate %u refused (48000 only)",
                     description->sample_rate);
        return nullptr;
    }
    // A frames_per_rtp_packet of 0 counts as 1.
    uint32_t packet_ms = uint32_t(description->frame_size_ms) *
                         (description->frames_per_rtp_packet ? description->frames_per_rtp_packet : 1);
    if (!packet_length_legal(packet_ms)) {
        wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "opus: packet length %u ms refused", packet_ms);
        return nullptr;
    }
    auto *wrapper = static_cast<opus_wrapper *>(wq_calloc(sizeof(opus_wrapper), "opus encoder"));
    wq_media_marker_set(&wrapper->marker);
    wrapper->sample_rate = 48000;
    wrapper->channels = 1;
    wrapper->max_channels = opus_wrapper_channel_limit(description->max_channels);
    wrapper->bit_rate = description->bit_rate;
    wrapper->complexity = kStartComplexity;
    // bit_rate and complexity are assigned above because make_encoder reads them from the record.
    wrapper->enc = make_encoder(wrapper, 1);
    // On failure the marker is torn down before freeing, in the same order as encoder_destroy.
    if (!wrapper->enc) {
        wq_media_marker_destroy(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
        wq_free(wrapper);
        return nullptr;
    }
    return wrapper;
}

void encoder_destroy(void *instance)
{
    auto *wrapper = static_cast<opus_wrapper *>(instance);
    wq_media_marker_destroy(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
    if (wrapper->enc)
        opus_encoder_destroy(wrapper->enc);
    wq_free(wrapper);
}

int encoder_process(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used, void *output,
                    uint32_t output_size, uint32_t *output_bytes)
{
    // The raw path always encodes as mono.
    return wq_opus_encode(static_cast<opus_wrapper *>(instance), static_cast<const int16_t *>(input), input_bytes,
                          input_used, 1, static_cast<uint8_t *>(output), output_size, output_bytes);
}

int encoder_encode_frame(void *instance, audioframe *frame, void *output, uint32_t output_size,
                         uint32_t *output_bytes)
{
    *output_bytes = 0;
    // Only 16-bit sample types are accepted; the channel count comes from the type.
    if (!frame || !audio_sample_is_s16_type(frame->sample_type))
        return -1;
    uint32_t channels = audio_sample_num_channels(frame->sample_type);
    uint32_t used = 0;
    // The byte count is num_samples * 2 * channels, so 960 stereo samples give 3840; the consumed
    // count is discarded.
    return wq_opus_encode(static_cast<opus_wrapper *>(instance), static_cast<const int16_t *>(frame->samples),
                          uint32_t(frame->num_samples) * 2 * channels, &used, channels,
                          static_cast<uint8_t *>(output), output_size, output_bytes);
}

void encoder_control(void *instance, audio_codec_control *control)
{
    auto *wrapper = static_cast<opus_wrapper *>(instance);
    wq_media_marker_check(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
    // The expected loss tells the encoder how much in-band redundancy to add.
    if (control->packet_loss_present)
        opus_encoder_ctl(wrapper->enc, OPUS_SET_PACKET_LOSS_PERC(audio_codec_loss_percent(control->packet_loss)));
    if (control->throttle_present) {
        // Each throttle step lowers complexity by one: throttle 2 gives 4, and anything above 6
        // gives 0. The value is stored so that a rebuilt encoder keeps it.
        wrapper->complexity = control->throttle > kStartComplexity ? 0 : kStartComplexity - control->throttle;
        opus_encoder_ctl(wrapper->enc, OPUS_SET_COMPLEXITY(wrapper->complexity));
    }
    if (control->context_present) {
        wrapper->context = control->context;
        wrapper->context_present = true;
    }
}

} // namespace

int wq_opus_encode(opus_wrapper *wrapper, const int16_t *pcm, uint32_t pcm_bytes, uint32_t *used, uint32_t channels,
                   uint8_t *output, uint32_t output_size, uint32_t *output_bytes)
{
    wq_media_marker_check(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
    *output_bytes = 0;
    *used = 0;
    // The channel count is validated only when it differs from the current one, which is set to 1
    // at create and changes only to 1 or 2.
    if (channels != wrapper->channels) {
        std::printf("re-initialize OPUS to %d channels\n", static_cast<int>(channels));
        if (channels < 1 || channels > 2) {
            wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "wq_opus_encode: %u channels refused", channels);
            return -1;
        }
        OpusEncoder *enc = make_encoder(wrapper, channels);
        if (!enc)
            return -1;
        // The old encoder is freed only after the new one exists, so a failed rebuild leaves the
        // wrapper usable at its old channel count.
        opus_encoder_destroy(wrapper->enc);
        wrapper->enc = enc;
        wrapper->channels = channels;
    }
    // Samples per channel: 1920 bytes of mono is 960, which is 20 ms at 48000 Hz; a count that is
    // not an Opus frame length makes opus_encode fail.
    int samples = static_cast<int>(pcm_bytes / 2 / channels);
    // opus_encode takes a signed 32-bit room, so larger sizes are clamped.
    opus_int32 room = output_size > 0x7fffffffu ? 0x7fffffff : static_cast<opus_int32>(output_size);
    int r = opus_encode(wrapper->enc, pcm, samples, output, room);
    if (r < 0) {
        // An Opus error (an illegal frame length, too little room) loses this
        // packet only.
        wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "wq_opus_encode: opus_encode returned error %d\n", r);
        // used stays 0, so the caller sees nothing consumed.
        return -1;
    }
    *used = pcm_bytes;
    *output_bytes = static_cast<uint32_t>(r);
    return 0;
}

const audio_codec_entry opus_encoder_entry = {
    encoder_create, encoder_destroy, encoder_process, encoder_control, nullptr, encoder_encode_frame, "opus",
};
