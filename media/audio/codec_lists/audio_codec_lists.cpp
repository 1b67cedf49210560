#include "media/audio/codec_lists/audio_codec_lists.h"

#include "media/audio/comfort_noise/webrtc_cn.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_wrapper.h"
#include "media/audio/speex/speex_wrapper.h"
#include "media/ipp/ipp_interface_audio/ipp_audio_codec.h"

namespace {

// Two slots once held codecs this client no longer carries; they stay empty
// so the order (and the registration report) keeps its shape.
const audio_codec_entry kEmptySlot = {};

const audio_codec_entry *const kEncoders[] = {
    &ipp_audio_encoder_entry, &speex_encoder_entry, &kEmptySlot, &kEmptySlot, &opus_encoder_entry,
};

const audio_codec_entry *const kDecoders[] = {
    &ipp_audio_decoder_entry, &speex_decoder_entry, &kEmptySlot,      &kEmptySlot,
    &opus_decoder_entry,      &cn_decoder_entry,    &rfc2833_decoder_entry,
};

} // namespace

const audio_codec_list audio_encoder_codec_list = {kEncoders, sizeof kEncoders / sizeof kEncoders[0]};
const audio_codec_list audio_decoder_codec_list = {kDecoders, sizeof kDecoders / sizeof kDecoders[0]};
