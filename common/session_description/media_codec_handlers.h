/*
 * Declares one stateless handler class per family of codec kinds, which together supply every
 * kind-specific rule of a MediaCodec. MediaCodecInternal::forKind keeps a single static instance
 * of each class and maps a MediaCodec::Kind to it, returning null for kinds it does not list. Each
 * handler sets its kind's parameter defaults, reads one fmtp parameter at a time into its member
 * of the m_parameters union, and emits them again through a ParameterWriter. A class that does not
 * override matches or merge inherits the base rules: any two codecs match, and merge leaves the
 * receiving codec unchanged. Because the handlers hold no fields, one instance serves every codec
 * of its kinds.
 */
#pragma once

// The kind handlers behind MediaCodecInternal::forKind, one class per kind
// family. Stateless; see media_codec_internal.h for the contracts.
#include "common/session_description/media_codec_internal.h"

// Serves both MP4A-LATM and mpeg4-generic. The codec's m_kind decides which names parseFmtp stores
// and writeFmtp emits, and matches compares object only for LATM.
class MediaCodecAac : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
    bool matches(const MediaCodec *a, const MediaCodec *b) const override;
};

// Overrides matches, so two G.722.1 codecs match only with equal bitrate. Merge is the inherited
// no-op.
class MediaCodecG7221 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
    bool matches(const MediaCodec *a, const MediaCodec *b) const override;
};

// Overrides merge but not matches. Merging keeps annexb only when both codecs have it, and any two
// G.729 codecs match.
class MediaCodecG729 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
    void merge(MediaCodec *into, const MediaCodec *from) const override;
};

// Has no matches or merge override, so any two Speex codecs match and merging keeps this codec's
// vbr and cng.
class MediaCodecSpeex : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
};

// Inherits matches and merge. Its parseFmtp marks parametersSeen on every call, even for names it
// does not know.
class MediaCodecOpus : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
};

// Inherits matches and merge, so iSAC codecs match whatever their bitrates.
class MediaCodecIsac : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
};

// Parses and writes the telephone-event list as a 16-bit set. With no matches override, any two
// event sets are compatible.
class MediaCodecDtmf : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
};

// Declares no matches or merge, so the base rules apply to H.261 codecs.
class MediaCodecH261 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
};

// One handler for H.263, H263-1998 and H263-2000, since forKind maps all three here. Matches and
// merge are inherited.
class MediaCodecH263 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
};

// Overrides matches for H.264 only. A codec of kind X-H264UC goes to the separate MediaCodecH264UC
// handler.
class MediaCodecH264 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
    bool matches(const MediaCodec *a, const MediaCodec *b) const override;
};

class MediaCodecH264UC : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
    bool matches(const MediaCodec *a, const MediaCodec *b) const override;
};

// Overrides matches but inherits the no-op merge.
class MediaCodecH265 : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
    bool matches(const MediaCodec *a, const MediaCodec *b) const override;
};

// Serves KIND_X_BW. It overrides merge but inherits matches, so any two such codecs match.
class MediaCodecBw : public MediaCodecInternal {
public:
    void setDefaults(MediaCodec *codec) const override;
    bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                   uint32_t valueLength) const override;
    void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const override;
    void merge(MediaCodec *into, const MediaCodec *from) const override;
};
