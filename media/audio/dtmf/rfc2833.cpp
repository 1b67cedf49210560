/*
 * Provides the "rfc2833" decoder entry and the payload helpers. decoder_create accepts only a
 * description named rfc2833 and returns a marked instance. decode turns each input payload into
 * one 12-byte record through rfc2833_parse. rfc2833_write lays out a payload in the same format
 * that rfc2833_parse reads.
 */
#include "media/audio/dtmf/rfc2833.h"

#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

struct rfc2833_decoder {
    uint32_t marker;
};

constexpr const char *kMarkerName = "rfc2833 decoder";

void *decoder_create(const audio_codec_description *description)
{
    if (!description->name || std::strcmp(description->name, "rfc2833") != 0)
        return nullptr;
    // The marker set here is checked by decode and torn down by decoder_destroy.
    auto *d = static_cast<rfc2833_decoder *>(wq_calloc(sizeof(rfc2833_decoder), "rfc2833 decoder"));
    wq_media_assert(d != nullptr, "d");
    wq_media_marker_set(&d->marker);
    return d;
}

void decoder_destroy(void *instance)
{
    auto *d = static_cast<rfc2833_decoder *>(instance);
    wq_media_marker_destroy(&d->marker, kMarkerName);
    wq_free(d);
}

int decode(void *instance, const void *input, uint32_t input_bytes, uint32_t *input_used, void *output,
           uint32_t output_size, uint32_t *output_bytes)
{
    auto *d = static_cast<rfc2833_decoder *>(instance);
    wq_media_marker_check(&d->marker, kMarkerName);
    *input_used = input_bytes;
    *output_bytes = 0;
    // The whole input is reported as used even when the output is too small and nothing is
    // written, so that payload is dropped.
    if (output_size < RFC2833_EVENT_RECORD_BYTES)
        return 0;
    // A null input is parsed as zero bytes, which gives the invalid all-zero record.
    rfc2833_event_record record = rfc2833_parse(static_cast<const uint8_t *>(input), input ? input_bytes : 0);
    std::memcpy(output, &record, sizeof record);
    *output_bytes = RFC2833_EVENT_RECORD_BYTES;
    return 0;
}

} // namespace

rfc2833_event_record rfc2833_parse(const uint8_t *payload, uint32_t payload_bytes)
{
    rfc2833_event_record record;
    std::memset(&record, 0, sizeof record);
    if (!payload || payload_bytes < RFC2833_PAYLOAD_BYTES)
        return record;
    record.valid = 1;
    // Bit 6 (R) is ignored and volume keeps bits 5..0, so a second byte of 0xC9 gives end 1 and
    // volume 9.
    record.end = (payload[1] & 0x80) ? 1 : 0;
    record.event = payload[0];
    record.volume = payload[1] & 0x3f;
    // Big-endian on the wire: bytes 0x03 0x20 give 800.
    record.duration = static_cast<uint16_t>(payload[2] << 8 | payload[3]);
    return record;
}

void rfc2833_write(uint8_t *payload, uint8_t event, bool end, uint8_t volume, uint16_t duration)
{
    payload[0] = event;
    // R is always written as zero, and a volume above 63 is cut to its low six bits.
    payload[1] = static_cast<uint8_t>((end ? 0x80 : 0) | (volume & 0x3f));
    payload[2] = static_cast<uint8_t>(duration >> 8);
    payload[3] = static_cast<uint8_t>(duration);
}

const audio_codec_entry rfc2833_decoder_entry = {
    decoder_create, decoder_destroy, decode, nullptr, nullptr, nullptr, "rfc2833",
};
