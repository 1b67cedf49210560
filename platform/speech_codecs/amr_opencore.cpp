// AMR (opencore-amrnb) and AMR-WB (vo-amrwbenc encoder, opencore-amrwb
// decoder). The libraries speak the storage format, one header byte
// (frame type << 3 | quality bit) before each frame; the payload here is the
// raw frame alone, so the header is dropped after encoding and rebuilt from
// the configured mode before decoding. A lost frame is handed over as a
// NO_DATA header, which the decoders conceal.

#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
#include <opencore-amrwb/dec_if.h>
#include <vo-amrwbenc/enc_if.h>

#include <cstring>

#include "platform/speech_codecs/speech_codec_backend.h"

namespace {

constexpr uint8_t kQualityBit = 0x04;
constexpr int kNoDataType = 15;

// Bit rates by mode, and the raw frame bytes of each (bits rounded up).
const uint32_t kNarrowRates[] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
const int kNarrowBytes[] = {12, 13, 15, 17, 19, 20, 26, 31};
const uint32_t kWideRates[] = {6600, 8850, 12650, 14250, 15850, 18250, 19850, 23050, 23850};
const int kWideBytes[] = {17, 23, 32, 36, 40, 46, 50, 58, 60};

template <size_t N> int mode_of(const uint32_t (&rates)[N], uint32_t bit_rate)
{
    for (size_t i = 0; i < N; i++)
        if (rates[i] == bit_rate)
            return static_cast<int>(i);
    return -1;
}

bool nb_open(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate)
{
    codec->mode = mode_of(kNarrowRates, bit_rate);
    if (sample_rate != 8000 || codec->mode < 0)
        return false;
    codec->state = codec->direction == SPEECH_CODEC_ENCODE ? Encoder_Interface_init(0) : Decoder_Interface_init();
    codec->frame_samples = 160;
    return codec->state != nullptr;
}

void nb_close(speech_codec *codec)
{
    if (codec->direction == SPEECH_CODEC_ENCODE)
        Encoder_Interface_exit(codec->state);
    else
        Decoder_Interface_exit(codec->state);
}

int nb_encode(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room)
{
    // The library works on its input in place; the caller's samples stay.
    int16_t speech[160];
    std::memcpy(speech, pcm, sizeof speech);
    uint8_t stored[64];
    int n = Encoder_Interface_Encode(codec->state, static_cast<Mode>(codec->mode), speech, stored, 0);
    int raw = n - 1;
    if (n < 1 || raw > output_room)
        return -1;
    std::memcpy(output, stored + 1, static_cast<size_t>(raw));
    return raw;
}

int nb_decode(speech_codec *codec, const uint8_t *input, int length, int16_t *output)
{
    uint8_t stored[64] = {};
    if (length == 0) {
        stored[0] = static_cast<uint8_t>(kNoDataType << 3 | kQualityBit);
    } else if (length == kNarrowBytes[codec->mode]) {
        stored[0] = static_cast<uint8_t>(codec->mode << 3 | kQualityBit);
        std::memcpy(stored + 1, input, static_cast<size_t>(length));
    } else {
        return -1;
    }
    Decoder_Interface_Decode(codec->state, stored, output, 0);
    return 160;
}

bool wb_open(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate)
{
    codec->mode = mode_of(kWideRates, bit_rate);
    if (sample_rate != 16000 || codec->mode < 0)
        return false;
    codec->state = codec->direction == SPEECH_CODEC_ENCODE ? E_IF_init() : D_IF_init();
    codec->frame_samples = 320;
    return codec->state != nullptr;
}

void wb_close(speech_codec *codec)
{
    if (codec->direction == SPEECH_CODEC_ENCODE)
        E_IF_exit(codec->state);
    else
        D_IF_exit(codec->state);
}

int wb_encode(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room)
{
    int16_t speech[320];
    std::memcpy(speech, pcm, sizeof speech);
    uint8_t stored[96];
    int n = E_IF_encode(codec->state, codec->mode, speech, stored, 0);
    int raw = n - 1;
    if (n < 1 || raw > output_room)
        return -1;
    std::memcpy(output, stored + 1, static_cast<size_t>(raw));
    return raw;
}

int wb_decode(speech_codec *codec, const uint8_t *input, int length, int16_t *output)
{
    uint8_t stored[96] = {};
    if (length == 0) {
        stored[0] = static_cast<uint8_t>(kNoDataType << 3 | kQualityBit);
    } else if (length == kWideBytes[codec->mode]) {
        stored[0] = static_cast<uint8_t>(codec->mode << 3 | kQualityBit);
        std::memcpy(stored + 1, input, static_cast<size_t>(length));
    } else {
        return -1;
    }
    D_IF_decode(codec->state, stored, output, 0);
    return 320;
}

} // namespace

const speech_codec_backend speech_backend_amr = {"IPP_GSMAMR", nb_open, nb_close, nb_encode, nb_decode};
const speech_codec_backend speech_backend_amr_wb = {"IPP_AMRWB", wb_open, wb_close, wb_encode, wb_decode};
