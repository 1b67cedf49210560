#pragma once

// The comfort-noise decoder entry "cn" of the decoder codec list: feeds
// RFC 3389 SID payloads to a comfort-noise generator and makes noise when
// asked for output. A payload whose first byte has bit 7 set (not a level)
// changes no description but still starts a new noise period.

#include "media/audio/codec/audio_codec.h"

extern const audio_codec_entry cn_decoder_entry;
