/*
 * Wraps the platform speech codecs as audio codec entries. A name is looked up in kRows, whose row
 * gives the kit name, rate, frame length and the frame types to pass for full, short and lost
 * frames. Each instance keeps the codec, the full-frame byte count and decode statistics. Encoding
 * cuts input into whole codec frames. Decoding splits a payload into full frames with an optional
 * short last frame, or asks for one concealment frame when there is no payload. Rows with
 * word_swap have their 16-bit words swapped on encode, and on decode only while the swap-repair
 * state says so.
 */
#include "media/ipp/ipp_interface_audio/ipp_audio_codec.h"

#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/ipp/ipp_interface_audio/ipp_swap_repair.h"
#include "media/ipp/ipp_stuff/ipp_stuff.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "platform/speech_codecs/speech_codec.h"

namespace {

// Payloads longer than this are not speech-codec packets (G.722 at 64
// kbit/s with 120 ms is 960 bytes).
constexpr uint32_t kMaxSwapInputBytes = 4096;

// Frame types are passed to the codec unchanged. The full-frame length comes from the bit rate and
// frame time: G.723.1 at 6300 bit/s and 30 ms gives 24 bytes.
const ipp_audio_codec_row kRows[] = {
    {"g711a", "IPP_G711A", 8000, 8000, 64000, 10, 1, 3, 0, 0, 0, false, false, {29343, 29344, 0}},
    {"g711u", "IPP_G711U", 8000, 8000, 64000, 10, 1, 3, 0, 0, 0, false, false, {29345, 29346, 0}},
    {"g722", "IPP_G722", 16000, 8000, 64000, 10, 2, 0, 0, 0, 0, false, false, {29342, 29342, -1}},
    {"g7221", "IPP_G722.1", 16000, 16000, 24000, 20, 1, 0, 0, 0, 0, true, true, {29217, 29217, 1}},
    {"g7221c", "IPP_G722.1", 32000, 32000, 32000, 20, 1, 0, 0, 0, 0, true, true, {29217, 29217, 1}},
    {"g728", "IPP_G728", 8000, 16000, 16000, 10, 1, 0, 0, 0, 0, false, false, {29312, 29312, 1}},
    {"g729a", "IPP_G729A_FP", 8000, 8000, 8000, 10, 1, 3, 2, 1, 0, false, false, {29340, 29341, -1}},
    {"g7231", "IPP_G723.1", 8000, 8000, 6300, 30, 1, 0, 0, 0, 0, false, false, {29232, 29233, 1}},
    {"amr", "IPP_GSMAMR", 8000, 8000, 12200, 20, 1, 0, 0, 0, 0, false, false, {29332, 29333, 0}},
    {"amr_wb", "IPP_AMRWB", 16000, 16000, 18250, 20, 1, 0, 0, 0, 0, false, false, {29334, 29335, 0}},
};

struct ipp_audio_instance {
    uint32_t marker;
    const ipp_audio_codec_row *row;
    speech_codec *codec;
    // Full-frame payload size at the instance's bit rate, which may differ from the row's.
    uint32_t frame_bytes;
    int frame_samples;
    ipp_swap_repair repair;
    int32_t frames_ok;
    int32_t frames_failed;
    int32_t frames_bad_length;
};

constexpr const char *kMarkerName = "ipp audio codec";

// Swaps bytes in pairs; an odd last byte is left in place.
void swap_words(uint8_t *bytes, uint32_t length)
{
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        uint8_t t = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = t;
    }
}

ipp_audio_instance *instance_create(const audio_codec_description *description, speech_codec_direction direction)
{
    const ipp_audio_codec_row *row = ipp_audio_codec_find(description->name);
    if (!row)
        return nullptr;
    // A description bit rate of 0 takes the row's: amr at 12200 bit/s gives 20 ms frames of 31
    // bytes.
    uint32_t bit_rate = description->bit_rate ? description->bit_rate : row->bit_rate;
    speech_codec *codec = speech_codec_create(row->kit_name, direction, row->sample_rate, bit_rate);
    if (!codec)
        return nullptr;
    auto *d = static_cast<ipp_audio_instance *>(
        ipp_calloc(sizeof(ipp_audio_instance), direction == SPEECH_CODEC_ENCODE ? "ipp audio encoder" : "ipp audio decoder"));
    wq_media_marker_set(&d->marker);
    d->row = row;
    d->codec = codec;
    d->frame_bytes = ipp_audio_frame_bytes(row->frame_size_ms, bit_rate);
    d->frame_samples = speech_codec_frame_samples(codec);
    return d;
}

void *encoder_create(const audio_codec_description *description)
{
    return instance_create(description, SPEECH_CODEC_ENCODE);
}

void *decoder_create(const audio_codec_description *description)
{
    return instance_create(description, SPEECH_CODEC_DECODE);
}

void instance_destroy(void *instance)
{
    auto *d = static_cast<ipp_audio_instance *>(instance);
    wq_media_marker_destroy(&d->marker, kMarkerName);
    speech_codec_destroy(d->codec);
    ipp_free(d);
}

int encode(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used, void *output,
           uint32_t output_size, uint32_t *output_bytes)
{
    auto *d = static_cast<ipp_audio_instance *>(instance);
    wq_media_marker_check(&d->marker, kMarkerName);
    *input_used = 0;
    *output_bytes = 0;
    const auto *pcm = static_cast<const int16_t *>(input);
    auto *out = static_cast<uint8_t *>(output);
    uint32_t samples = input_bytes / 2;
    uint32_t consumed = 0;
    uint32_t produced = 0;
    // Only whole frames are encoded: with a 160-sample codec frame, 400 input bytes (200 samples)
    // encode one frame and report 320 bytes used, leaving the rest to the caller.
    while (consumed + uint32_t(d->frame_samples) <= samples) {
        int n = speech_codec_encode(d->codec, pcm + consumed, out + produced, static_cast<int>(output_size - produced));
        if (n < 0)
            return -1;
        if (d->row->word_swap)
            swap_words(out + produced, static_cast<uint32_t>(n));
        consumed += uint32_t(d->frame_samples);
        produced += static_cast<uint32_t>(n);
    }
    *input_used = consumed * 2;
    *output_bytes = produced;
    return 0;
}

// Decodes one frame (length 0: a lost one) into out; the samples written.
int decode_one(ipp_audio_instance *d, const uint8_t *frame, int length, int type, int16_t *out, int room)
{
    int n = speech_codec_decode(d->codec, frame, length, type, out, room);
    if (n > 0)
        d->frames_ok++;
    else
        d->frames_failed++;
    if (d->row->swap_repair) {
        // A zero-length frame is concealment, which lowers the failure count like a good frame but
        // does not count as good.
        ipp_swap_repair_event event = length == 0 ? IPP_SWAP_REPAIR_CONCEALED
                                      : n > 0     ? IPP_SWAP_REPAIR_GOOD
                                                  : IPP_SWAP_REPAIR_FAILED;
        if (ipp_swap_repair_step(&d->repair, event))
            wq_media_log(0, WQ_MEDIA_LOG_LEVEL_WARNING, "audio_decode: g.722.1 byte swap fix %d", d->repair.swap);
        // Good output is zeroed while no more than 30 good frames have followed creation or the
        // last flip, so a new instance is silent for its first 30 good frames.
        if (n > 0 && ipp_swap_repair_muted(&d->repair))
            std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
    }
    // A failed decode yields no samples, though the caller still advances past its input bytes.
    return n > 0 ? n : 0;
}

int ipp_audio_decode(void *instance, const void *input, uint32_t input_size, uint32_t *input_used, void *output,
                     uint32_t output_size, uint32_t *output_bytes)
{
    auto *d = static_cast<ipp_audio_instance *>(instance);
    wq_media_marker_check(&d->marker, kMarkerName);
    *input_used = 0;
    *output_bytes = 0;
    const auto *bytes = static_cast<const uint8_t *>(input);
    // Swapped copies are made in a stack buffer, so longer payloads that need swapping are refused
    // with -1.
    uint8_t swapped[kMaxSwapInputBytes];
    if (d->row->word_swap && d->repair.swap && input_size > 0) {
        if (input_size > kMaxSwapInputBytes)
            return -1;
        std::memcpy(swapped, bytes, input_size);
        swap_words(swapped, input_size);
        bytes = swapped;
    }
    auto *out = static_cast<int16_t *>(output);
    const int room = static_cast<int>(output_size / 2);
    uint32_t src_used = 0;
    int dst_used = 0;
    // No payload means one lost frame, decoded only if a whole frame's samples fit in the output.
    if (input_size == 0 || !input) {
        if (room >= d->frame_samples)
            dst_used += decode_one(d, nullptr, 0, d->row->lost_frame_type, out, room);
    } else {
        // The loop also stops when the output has no room for another frame; input_used then tells
        // the caller how much was consumed.
        while (src_used < input_size && dst_used + d->frame_samples <= room) {
            uint32_t remaining = input_size - src_used;
            int length;
            int type;
            // A G.729A payload of 22 bytes gives two 10-byte frames, then its last 2 bytes match
            // the short frame. With 23 bytes, the 3 left over are logged as a bad length and
            // input_used stays 20.
            if (remaining >= d->frame_bytes) {
                length = static_cast<int>(d->frame_bytes);
                type = d->row->full_frame_type;
            } else if (d->row->short_frame_length > 0 && remaining == uint32_t(d->row->short_frame_length)) {
                length = d->row->short_frame_length;
                type = d->row->short_frame_type;
            } else {
                wq_media_log(6, WQ_MEDIA_LOG_LEVEL_WARNING, "ipp_audio_decode: bad frame length (%d %d)\n",
                             static_cast<int>(remaining), static_cast<int>(d->frame_bytes));
                d->frames_bad_length++;
                // The rest of the payload is skipped, but the call still returns 0.
                break;
            }
            dst_used += decode_one(d, bytes + src_used, length, type, out + dst_used, room - dst_used);
            src_used += static_cast<uint32_t>(length);
        }
    }
    wq_debugout("ipp dec", src_used, static_cast<uint32_t>(dst_used));
    wq_media_assert(src_used <= input_size, "SrcUsed<=input_size");
    wq_media_assert(dst_used <= room, "DstUsed<=output_size");
    *input_used = src_used;
    *output_bytes = static_cast<uint32_t>(dst_used) * 2;
    return 0;
}

void decoder_control(void *instance, audio_codec_control *control)
{
    auto *d = static_cast<ipp_audio_instance *>(instance);
    wq_media_marker_check(&d->marker, kMarkerName);
    // Stats are filled only when requested and given somewhere to go.
    if (control->stats_request && control->stats) {
        control->stats->valid = 1;
        control->stats->frames_ok = d->frames_ok;
        control->stats->frames_failed = d->frames_failed;
        control->stats->frames_bad_length = d->frames_bad_length;
        control->stats->swap_corrections = d->repair.corrections;
    }
}

} // namespace

const ipp_audio_codec_row *ipp_audio_codec_find(const char *name)
{
    // Lookup is case-sensitive; a null name finds nothing.
    if (!name)
        return nullptr;
    for (const ipp_audio_codec_row &row : kRows)
        if (std::strcmp(row.name, name) == 0)
            return &row;
    return nullptr;
}

uint32_t ipp_audio_frame_bytes(uint16_t frame_size_ms, uint32_t bit_rate)
{
    // Adding 4000 rounds to the nearest byte: g711a, 10 ms at 64000 bit/s, is 644000 / 8000 = 80
    // bytes; g729a, 10 ms at 8000 bit/s, is 84000 / 8000 = 10.
    return static_cast<uint32_t>((uint64_t(frame_size_ms) * bit_rate + 4000) / 8000);
}

#define IPP_AUDIO_NAMES "g711a g711u g722 g7221 g7221c g728 g729a g7231 amr amr_wb"

const audio_codec_entry ipp_audio_encoder_entry = {
    encoder_create, instance_destroy, encode, nullptr, nullptr, nullptr, IPP_AUDIO_NAMES,
};

const audio_codec_entry ipp_audio_decoder_entry = {
    decoder_create, instance_destroy, ipp_audio_decode, decoder_control, nullptr, nullptr, IPP_AUDIO_NAMES,
};
