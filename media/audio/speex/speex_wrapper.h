#pragma once

// Speex wrapper: the "speex_nb", "speex_wb" and "speex_uwb" encoder and
// decoder entries of the codec lists. The mode follows the description's
// sample rate (8000 narrowband, 16000 wideband, 32000 ultra-wideband); any
// other rate is refused at create with a log line. One call codes one Speex
// frame (20 ms).

#include "media/audio/codec/audio_codec.h"

extern const audio_codec_entry speex_encoder_entry;
extern const audio_codec_entry speex_decoder_entry;
