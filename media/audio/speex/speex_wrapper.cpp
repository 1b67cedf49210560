/*
 * Adapts the Speex library to the codec entry table. Create picks a Speex mode from the
 * description's sample rate and sets up either an encoder or a decoder state, plus one bit buffer.
 * Encode or decode then moves exactly one Speex frame per call between PCM and packed bytes. The
 * bit buffer belongs to the wrapper and is reset after every encode, so no bits carry into the
 * next packet. A marker is stamped at create, checked on every call and torn down at destroy, so a
 * stray instance pointer is caught before the library is touched.
 */
#include "media/audio/speex/speex_wrapper.h"

#include <speex/speex.h>

#include <cstring>

#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

// State behind each void* instance; encoder decides which Speex destroy call the state needs.
struct speex_wrapper {
    uint32_t marker;
    void *state;
    SpeexBits bits;
    int frame_size; // samples per frame
    bool encoder;
};

constexpr const char *kMarkerName = "speex wrapper";

bool name_accepted(const char *name)
{
    // A NULL name is refused, as is any name but the three listed. The rate, not the name, picks
    // the mode, so "speex_nb" at 16000 Hz still gets wideband.
    return name && (std::strcmp(name, "speex_nb") == 0 || std::strcmp(name, "speex_wb") == 0 ||
                    std::strcmp(name, "speex_uwb") == 0);
}

const SpeexMode *mode_for_rate(uint32_t rate)
{
    switch (rate) {
    case 8000: return speex_lib_get_mode(SPEEX_MODEID_NB);
    case 16000: return speex_lib_get_mode(SPEEX_MODEID_WB);
    case 32000: return speex_lib_get_mode(SPEEX_MODEID_UWB);
    default: return nullptr;
    }
}

speex_wrapper *wrapper_create(const audio_codec_description *description, bool encoder)
{
    if (!name_accepted(description->name))
        return nullptr;
    const SpeexMode *mode = mode_for_rate(description->sample_rate);
    if (!mode) {
        // A negotiated rate Speex has no mode for: refused, not fatal.
        wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "speex: no mode for %u Hz (modeID!=-1)",
                     description->sample_rate);
        return nullptr;
    }
    auto *w = static_cast<speex_wrapper *>(wq_calloc(sizeof(speex_wrapper), encoder ? "speex encoder" : "speex decoder"));
    wq_media_marker_set(&w->marker);
    w->encoder = encoder;
    spx_int32_t rate = static_cast<spx_int32_t>(description->sample_rate);
    if (encoder) {
        w->state = speex_encoder_init(mode);
        WQ_MEDIA_CHECK(w->state != nullptr);
        // Complexity 3 and quality 8 are fixed; a description bit rate within 8000..80000 is set
        // after quality, and a bit rate outside that range is ignored.
        spx_int32_t complexity = 3, quality = 8, off = 0;
        speex_encoder_ctl(w->state, SPEEX_SET_COMPLEXITY, &complexity);
        speex_encoder_ctl(w->state, SPEEX_SET_SAMPLING_RATE, &rate);
        speex_encoder_ctl(w->state, SPEEX_SET_QUALITY, &quality);
        if (description->bit_rate >= 8000 && description->bit_rate <= 80000) {
            spx_int32_t bit_rate = static_cast<spx_int32_t>(description->bit_rate);
            speex_encoder_ctl(w->state, SPEEX_SET_BITRATE, &bit_rate);
        }
        // VAD and DTX stay off, so every call codes a full frame.
        speex_encoder_ctl(w->state, SPEEX_SET_VAD, &off);
        speex_encoder_ctl(w->state, SPEEX_SET_DTX, &off);
        // Frame size in mono samples comes from the mode, e.g. 320 for a 20 ms frame at 16000 Hz;
        // encode and decode derive their byte counts from it.
        speex_encoder_ctl(w->state, SPEEX_GET_FRAME_SIZE, &w->frame_size);
    } else {
        w->state = speex_decoder_init(mode);
        WQ_MEDIA_CHECK(w->state != nullptr);
        spx_int32_t enhance = 1;
        speex_decoder_ctl(w->state, SPEEX_GET_FRAME_SIZE, &w->frame_size);
        speex_decoder_ctl(w->state, SPEEX_SET_SAMPLING_RATE, &rate);
        speex_decoder_ctl(w->state, SPEEX_SET_ENH, &enhance);
    }
    speex_bits_init(&w->bits);
    return w;
}

void *encoder_create(const audio_codec_description *description) { return wrapper_create(description, true); }
void *decoder_create(const audio_codec_description *description) { return wrapper_create(description, false); }

void wrapper_destroy(void *instance)
{
    auto *w = static_cast<speex_wrapper *>(instance);
    wq_media_marker_destroy(&w->marker, kMarkerName);
    speex_bits_destroy(&w->bits);
    if (w->encoder)
        speex_encoder_destroy(w->state);
    else
        speex_decoder_destroy(w->state);
    wq_free(w);
}

int encode(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used, void *output,
           uint32_t output_size, uint32_t *output_bytes)
{
    auto *w = static_cast<speex_wrapper *>(instance);
    wq_media_marker_check(&w->marker, kMarkerName);
    *input_used = 0;
    *output_bytes = 0;
    // One call takes exactly frame_size 16-bit samples, e.g. 640 bytes at 16000 Hz. Shorter input
    // is refused with nothing consumed; extra input is left for the caller to pass again after
    // input_used.
    if (input_bytes < uint32_t(w->frame_size) * 2)
        return -1;
    // speex_encode_int takes a non-const buffer it does not write to.
    int ok = speex_encode_int(w->state, static_cast<spx_int16_t *>(const_cast<void *>(input)), &w->bits);
    if (!ok) {
        // Reset on every failure path so stale bits never prefix the next packet.
        speex_bits_reset(&w->bits);
        return -1;
    }
    speex_bits_insert_terminator(&w->bits);
    // Checked before writing so a packet is never cut short into the output.
    if (speex_bits_nbytes(&w->bits) > static_cast<int>(output_size)) {
        speex_bits_reset(&w->bits);
        return -1;
    }
    int written = speex_bits_write(&w->bits, static_cast<char *>(output), static_cast<int>(output_size));
    speex_bits_reset(&w->bits);
    *output_bytes = static_cast<uint32_t>(written);
    *input_used = uint32_t(w->frame_size) * 2;
    return 0;
}

int decode(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used, void *output,
           uint32_t output_size, uint32_t *output_bytes)
{
    auto *w = static_cast<speex_wrapper *>(instance);
    wq_media_marker_check(&w->marker, kMarkerName);
    *input_used = 0;
    *output_bytes = 0;
    // Decoding always yields a whole frame, so output must hold frame_size * 2 bytes, concealment
    // included.
    if (output_size < uint32_t(w->frame_size) * 2)
        return -1;
    SpeexBits *bits = nullptr;
    // Only a non-empty payload is loaded into the bit buffer; otherwise bits stays NULL.
    if (input && input_bytes > 0) {
        speex_bits_read_from(&w->bits, static_cast<const char *>(input), static_cast<int>(input_bytes));
        bits = &w->bits;
    }
    // NULL bits: the decoder conceals a lost frame.
    int r = speex_decode_int(w->state, bits, static_cast<spx_int16_t *>(output));
    if (r != 0)
        return -1;
    // The bytes read into the bit buffer: all of the payload.
    *input_used = bits ? input_bytes : 0;
    *output_bytes = uint32_t(w->frame_size) * 2;
    return 0;
}

void encoder_control(void *instance, audio_codec_control *control)
{
    auto *w = static_cast<speex_wrapper *>(instance);
    wq_media_marker_check(&w->marker, kMarkerName);
    // Only the loss field is acted on: its percentage tunes the encoder's packet-loss tuning.
    if (control->packet_loss_present) {
        spx_int32_t percent = audio_codec_loss_percent(control->packet_loss);
        speex_encoder_ctl(w->state, SPEEX_SET_PLC_TUNING, &percent);
    }
}

} // namespace

// Same name list that name_accepted checks.
const audio_codec_entry speex_encoder_entry = {
    encoder_create, wrapper_destroy, encode, encoder_control, nullptr, nullptr, "speex_nb speex_wb speex_uwb",
};

const audio_codec_entry speex_decoder_entry = {
    decoder_create, wrapper_destroy, decode, nullptr, nullptr, nullptr, "speex_nb speex_wb speex_uwb",
};
