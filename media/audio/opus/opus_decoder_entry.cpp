/*
 * Implements the "opus" decoder entry. Create makes a mono decoder at the description's rate. Both
 * the raw process call and the frame call go through opus_wrapper_decode, which recreates the Opus
 * decoder whenever the requested channel count differs from the current one. The frame call yields
 * frames only after a control call has handed over an audioframe context, and it picks mono or
 * stereo from each packet's header, capped by max_channels. Decode results are counted in
 * frames_ok and frames_failed, and the control call reports them back as statistics.
 */
#include <cstdio>
#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/opus/opus_wrapper_internal.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

// Logs and returns null when the library refuses the rate or channel count; callers treat null as
// failure and keep any decoder they already hold.
OpusDecoder *make_decoder(uint32_t sample_rate, uint32_t channels)
{
    int error = 0;
    OpusDecoder *dec = opus_decoder_create(static_cast<opus_int32>(sample_rate), static_cast<int>(channels), &error);
    if (!dec || error != OPUS_OK) {
        wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "opus: decoder create (%u Hz, %u channels) failed: %s",
                     sample_rate, channels, opus_strerror(error));
        return nullptr;
    }
    return dec;
}

void *decoder_create(const audio_codec_description *description)
{
    // Only a description named exactly "opus" gets an instance, so this entry can be tried against
    // any codec description.
    if (!description->name || std::strcmp(description->name, "opus") != 0)
        return nullptr;
    // Starts mono; the first stereo packet of the frame path replaces this decoder inside
    // opus_wrapper_decode.
    OpusDecoder *dec = make_decoder(description->sample_rate, 1);
    if (!dec)
        return nullptr;
    auto *wrapper = static_cast<opus_wrapper *>(wq_calloc(sizeof(opus_wrapper), "opus decoder"));
    wq_media_marker_set(&wrapper->marker);
    wrapper->dec = dec;
    wrapper->sample_rate = description->sample_rate;
    wrapper->channels = 1;
    // A limit of 0 becomes 1, and anything above 2 becomes 2.
    wrapper->max_channels = opus_wrapper_channel_limit(description->max_channels);
    return wrapper;
}

void decoder_destroy(void *instance)
{
    auto *wrapper = static_cast<opus_wrapper *>(instance);
    wq_media_marker_destroy(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
    if (wrapper->dec)
        opus_decoder_destroy(wrapper->dec);
    wq_free(wrapper);
}

int decoder_process(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used, void *output,
                    uint32_t output_size, uint32_t *output_bytes)
{
    // The raw path always decodes to mono, whatever the packet carries.
    return opus_wrapper_decode(static_cast<opus_wrapper *>(instance), static_cast<const uint8_t *>(input),
                               input_bytes, input_used, 1, static_cast<int16_t *>(output), output_size, output_bytes);
}

audioframe *decoder_decode_frame(void *instance, const void *payload, uint32_t payload_bytes, uint32_t *input_used)
{
    auto *wrapper = static_cast<opus_wrapper *>(instance);
    wq_media_marker_check(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
    *input_used = 0;
    // No frames until decoder_control has supplied a context, because the frame is created in that
    // context.
    if (!wrapper->context_present)
        return nullptr;
    uint32_t channels = wrapper->channels;
    // Without a payload this is a concealment request and keeps the current channel count; a
    // negative header result (an invalid packet) falls to mono, and a stereo packet with
    // max_channels 1 is decoded down to mono.
    if (payload && payload_bytes > 0) {
        int n = opus_packet_get_nb_channels(static_cast<const unsigned char *>(payload));
        channels = n == 2 ? 2u : 1u;
        if (channels > wrapper->max_channels)
            channels = wrapper->max_channels;
    }
    uint32_t type = audio_sample_s16_type_for_channels(channels);
    // Room for the longest Opus packet, 5760 samples per channel, which is 23040 bytes for stereo;
    // it also leaves room for 20 ms of concealment.
    audioframe *frame = audioframe_create(wrapper->context, type, OPUS_WRAPPER_MAX_FRAME_SAMPLES);
    if (!frame)
        return nullptr;
    uint32_t bytes = 0;
    opus_wrapper_decode(wrapper, static_cast<const uint8_t *>(payload), payload_bytes, input_used, channels,
                        static_cast<int16_t *>(frame->samples),
                        uint32_t(OPUS_WRAPPER_MAX_FRAME_SAMPLES) * 2 * channels, &bytes);
    // The return value is not needed, because any failure leaves bytes at 0 and the frame is
    // dropped.
    if (bytes == 0) {
        audioframe_destroy(frame);
        return nullptr;
    }
    frame->metadata.sample_rate = wrapper->sample_rate;
    frame->num_samples = static_cast<int32_t>(bytes / audio_sample_bytes_per_sample(type));
    return frame;
}

void decoder_control(void *instance, audio_codec_control *control)
{
    auto *wrapper = static_cast<opus_wrapper *>(instance);
    wq_media_marker_check(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
    // Statistics are written only when requested and a destination is given.
    if (control->stats_request && control->stats) {
        control->stats->valid = 1;
        control->stats->frames_ok = wrapper->frames_ok;
        control->stats->frames_failed = wrapper->frames_failed;
    }
    // Once set, the context stays until another control call replaces it.
    if (control->context_present) {
        wrapper->context = control->context;
        wrapper->context_present = true;
    }
}

} // namespace

int opus_wrapper_decode(opus_wrapper *wrapper, const uint8_t *payload, uint32_t payload_bytes, uint32_t *used,
                        uint32_t channels, int16_t *output, uint32_t output_size_bytes, uint32_t *output_bytes)
{
    wq_media_marker_check(&wrapper->marker, OPUS_WRAPPER_MARKER_NAME);
    *output_bytes = 0;
    *used = payload_bytes;
    // The whole payload counts as used before any check, so even a failed packet is consumed and
    // the stream goes on with the next one.
    if (channels < 1 || channels > 2) {
        wrapper->frames_failed++;
        return -1;
    }
    // Recreates before decoding; if creation fails, the old decoder and channel count stay in
    // place.
    if (channels != wrapper->channels) {
        std::printf("re-initialize OPUS decoder to %d channels\n", static_cast<int>(channels));
        OpusDecoder *dec = make_decoder(wrapper->sample_rate, channels);
        if (!dec) {
            wrapper->frames_failed++;
            return -1;
        }
        opus_decoder_destroy(wrapper->dec);
        wrapper->dec = dec;
        wrapper->channels = channels;
    }
    // Capacity in samples per channel: 23040 bytes for stereo gives 23040 / 4 = 5760.
    int capacity = static_cast<int>(output_size_bytes / (2 * channels));
    int r;
    if (!payload || payload_bytes == 0) {
        // At 48000 Hz, 10 ms is 480 samples, so a capacity of 5760 conceals 960 (20 ms) and a
        // capacity of 700 conceals 480.
        int samples_10ms = static_cast<int>(wrapper->sample_rate / 100);
        int output_size_samples = capacity;
        wq_media_assert(output_size_samples >= samples_10ms, "output_size_samples>=samples_10ms");
        int conceal = capacity >= 2 * samples_10ms ? 2 * samples_10ms : samples_10ms;
        r = opus_decode(wrapper->dec, nullptr, 0, output, conceal, 1);
    } else {
        // opus_decode takes a signed 32-bit length, so larger sizes are clamped.
        opus_int32 length = payload_bytes > 0x7fffffffu ? 0x7fffffff : static_cast<opus_int32>(payload_bytes);
        r = opus_decode(wrapper->dec, payload, length, output, capacity, 0);
    }
    // opus_decode returns samples per channel: 960 stereo samples give 960 * 2 * 2 = 3840 bytes.
    if (r > 0) {
        wrapper->frames_ok++;
        *output_bytes = channels * static_cast<uint32_t>(r) * 2;
        return 0;
    }
    // A zero or negative result from opus_decode ends here.
    wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "opus_decode: opus_decode returned error %d\n", r);
    wrapper->frames_failed++;
    return -1;
}

// The slot order matches the encoder entry: this one fills the fifth slot with the frame decoder
// and leaves the sixth null, and the encoder entry does the reverse.
const audio_codec_entry opus_decoder_entry = {
    decoder_create, decoder_destroy, decoder_process, decoder_control, decoder_decode_frame, nullptr, "opus",
};
