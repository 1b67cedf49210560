/*
 * Serves comfort noise as the decoder entry named "cn". create accepts only that name and starts a
 * generator in its start state. decode passes each SID payload to the generator and fills the
 * whole output buffer with noise. A payload received since the last output makes that output start
 * a new noise period, which blends toward the new description faster.
 */
#include "media/audio/comfort_noise/webrtc_cn.h"

#include <cstdio>
#include <cstring>

#include "media/audio/comfort_noise/cng_decoder.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

struct cn_decoder {
    uint32_t marker;
    int16_t sid_received;
    cng_decoder *cng_inst;
};

constexpr const char *kMarkerName = "cn decoder";

void *decoder_create(const audio_codec_description *description)
{
    if (!description->name || std::strcmp(description->name, "cn") != 0)
        return nullptr;
    auto *d = static_cast<cn_decoder *>(wq_calloc(sizeof(cn_decoder), "cn decoder"));
    wq_media_marker_set(&d->marker);
    wq_media_assert(0 == WebRtcCng_CreateDec(&d->cng_inst), "0==WebRtcCng_CreateDec(&d->cng_inst)");
    wq_media_assert(0 == WebRtcCng_InitDec(d->cng_inst), "0==WebRtcCng_InitDec(d->cng_inst)");
    return d;
}

void decoder_destroy(void *instance)
{
    auto *d = static_cast<cn_decoder *>(instance);
    wq_media_marker_destroy(&d->marker, kMarkerName);
    cng_free_dec(d->cng_inst);
    wq_free(d);
}

int decode(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used, void *output,
           uint32_t output_size, uint32_t *output_bytes)
{
    auto *d = static_cast<cn_decoder *>(instance);
    wq_media_marker_check(&d->marker, kMarkerName);
    *input_used = input_bytes;
    *output_bytes = 0;
    // All input is consumed, whatever its content.
    const auto *payload = static_cast<const uint8_t *>(input);
    if (payload && input_bytes > 0) {
        // A first byte with the top bit set is not taken as a SID, since levels run 0..127. It
        // still counts as a received payload.
        if (!(payload[0] & 0x80)) {
            // cng_update_sid takes an int length, so larger sizes are clamped to INT_MAX.
            int length = input_bytes > 0x7fffffffu ? 0x7fffffff : static_cast<int>(input_bytes);
            // A failed update is only printed, and the noise goes on from the previous
            // description.
            if (cng_update_sid(d->cng_inst, payload, length) != 0)
                std::printf("webrtc cng: update error %d\n", d->cng_inst->error_code);
        }
        d->sid_received = 1;
    }
    // With no output room, sid_received stays set, so the next call that has room still starts a
    // new period.
    if (output_size > 0) {
        // At 48 kHz one 20 ms frame is 960 samples, more than one generator
        // call makes: the noise is made in chunks it accepts.
        auto *out = static_cast<int16_t *>(output);
        // An odd output_size leaves its last byte unwritten.
        uint32_t samples = output_size / 2;
        uint32_t done = 0;
        bool new_period = d->sid_received != 0;
        while (done < samples) {
            // 960 samples go out as 640 then 320; only the first chunk gets new_period.
            uint32_t chunk = samples - done < uint32_t(CNG_MAX_SAMPLES) ? samples - done : uint32_t(CNG_MAX_SAMPLES);
            if (cng_generate(d->cng_inst, out + done, static_cast<int>(chunk), new_period) != 0) {
                std::printf("webrtc cng: generate error\n");
                d->sid_received = 0;
                return -1;
            }
            new_period = false;
            done += chunk;
        }
        *output_bytes = samples * 2;
        d->sid_received = 0;
    }
    return 0;
}

} // namespace

// There are no control or frame slots, so nodes call decode through process.
const audio_codec_entry cn_decoder_entry = {
    decoder_create, decoder_destroy, decode, nullptr, nullptr, nullptr, "cn",
};
