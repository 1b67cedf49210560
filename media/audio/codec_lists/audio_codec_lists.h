#pragma once

// The two ordered codec lists the encoder and decoder nodes probe.
//
//   encoders: speech codecs, Speex, (empty), (empty), Opus
//   decoders: speech codecs, Speex, (empty), (empty), Opus, comfort noise
//             ("cn"), telephone events ("rfc2833")
//
// Names no entry serves (the iSAC and AAC names among them) give no
// instance from any entry.

#include "media/audio/codec/audio_codec.h"

extern const audio_codec_list audio_encoder_codec_list;
extern const audio_codec_list audio_decoder_codec_list;
