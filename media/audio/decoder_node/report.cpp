// The decoder node's report and the timestamp fix-up it checks.

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "media/audio/decoder_node/audio_decoder_internal.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"

namespace {

// Appends into the caller's buffer, keeping used at most size - 1 so the terminator always fits.
struct Writer {
    char *buffer;
    size_t size;
    size_t used;
};

// Nothing is written once the buffer is full. vsnprintf returns the untruncated length, so used is
// clamped: a 10-byte buffer at 5 used, given 8 characters, ends at 9.
void put(Writer *w, const char *format, ...)
{
    if (w->size == 0 || w->used + 1 >= w->size)
        return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(w->buffer + w->used, w->size - w->used, format, args);
    va_end(args);
    if (n > 0)
        w->used = std::min(w->used + static_cast<size_t>(n), w->size - 1);
}

void put_nonzero(Writer *w, const char *format, int32_t value)
{
    if (value != 0)
        put(w, format, value);
}

// Changes every slot with this payload type and tells the receiver the new rate.
void set_table_clock(audio_decoder *node, uint8_t payload_type, uint32_t rate)
{
    for (audio_decoder_pt_slot &slot : node->table)
        if (slot.payload_type == payload_type)
            slot.description.rtp_clock_rate = rate;
    rtp_rx *rx = node->receivers[AUDIO_STREAM_TYPE_AUDIO];
    if (rx != nullptr)
        rtp_rx_add_payload_type(rx, payload_type, 0xFF, rate, false, 0);
    // The codec and the derived values are made again at the next packet.
    node->streams[AUDIO_STREAM_TYPE_AUDIO].payload_type = AUDIO_DECODER_NO_PAYLOAD_TYPE;
}

// Some senders stamp audio with the wrong clock (90 kHz or 32 kHz for a
// 48 kHz or 21.333 kHz stream); the measured rate tells.
void check_fixup(audio_decoder *node, uint32_t measured)
{
    // With a fix-up active, it is undone once the measured rate is within 10% of the configured
    // rate (90000 configured, 88000 measured). Otherwise one starts only for a configured 90000 or
    // 32000 clock with the measured rate inside the matching window: 90000 configured and 48000
    // measured write 48000 to the table.
    if (measured == 0)
        return;
    if (node->fixup_rate != 0) {
        const double ratio = static_cast<double>(measured) / node->fixup_configured_rate;
        if (ratio > 0.9 && ratio < 1.1) {
            set_table_clock(node, node->fixup_payload_type, node->fixup_configured_rate);
            node->fixup_rate = 0;
            node->fixup_payload_type = AUDIO_DECODER_NO_PAYLOAD_TYPE;
        }
        return;
    }
    const audio_decoder_stream &s = node->streams[AUDIO_STREAM_TYPE_AUDIO];
    if (s.payload_type == AUDIO_DECODER_NO_PAYLOAD_TYPE)
        return;
    const uint32_t configured = s.description.rtp_clock_rate;
    uint32_t fixed = 0;
    if (configured == 90000 && measured >= 45601 && measured <= 50399)
        fixed = 48000;
    else if (configured == 32000 && measured >= 20301 && measured <= 22299)
        fixed = 21333;
    if (fixed == 0)
        return;
    node->fixup_payload_type = s.payload_type;
    node->fixup_configured_rate = configured;
    node->fixup_rate = fixed;
    set_table_clock(node, s.payload_type, fixed);
}

} // namespace

// check_fixup runs first, so reading a report can change the table clock. Most zero counters are
// left out. reset clears only three counters here and is also passed to the receiver report. The
// result is the text length, at most size - 1.
size_t audio_decoder_report(audio_decoder *node, char *buffer, size_t size, bool reset)
{
    Writer w{buffer, size, 0};
    if (size > 0)
        buffer[0] = '\0';
    rtp_rx *rx = node->receivers[AUDIO_STREAM_TYPE_AUDIO];
    const uint32_t measured = rx != nullptr ? rtp_rx_get_measured_clock_rate(rx) : 0;
    check_fixup(node, measured);
    const audio_decoder_stats &st = node->stats;
    put(&w, "PayloadType %d\n", node->shown_payload_type);
    if (st.codec_changes > 1)
        put(&w, "CodecChangeCount %d\n", st.codec_changes);
    put(&w, "DecoderOctetsReceived %d\n", st.octets_received);
    put(&w, "FramesDecoded %d\n", st.frames_decoded);
    put_nonzero(&w, "ExpectedTSReset %d\n", st.expected_ts_resets);
    put_nonzero(&w, "PacketsSkippedLate %d\n", st.packets_skipped_late);
    put_nonzero(&w, "ComfortNoisePackets %d\n", st.comfort_noise_packets);
    put_nonzero(&w, "ComfortNoiseOutput %d\n", st.comfort_noise_outputs);
    put_nonzero(&w, "ConcealedAudioRequest %d\n", st.concealed_requests);
    put_nonzero(&w, "ConcealedAudioGap %d\n", st.concealed_gaps);
    put_nonzero(&w, "OutputBufferOverflow %d\n", st.output_overflow);
    put_nonzero(&w, "UnknownPayloadType %d\n", st.unknown_payload_types);
    put_nonzero(&w, "ConfigureRefused %d\n", st.configure_refused);
    put_nonzero(&w, "ConcealmentWithoutSpan %d\n", st.zero_span_concealments);
    const audio_decoder_stream &s = node->streams[AUDIO_STREAM_TYPE_AUDIO];
    if (s.codec != nullptr && s.entry->control != nullptr) {
        audio_codec_stats stats{};
        audio_codec_control control{};
        control.stats_request = 1;
        control.stats = &stats;
        s.entry->control(s.codec, &control);
        if (stats.valid) {
            put_nonzero(&w, "CodecFramesOK %d\n", stats.frames_ok);
            put_nonzero(&w, "CodecFramesError %d\n", stats.frames_failed);
            put_nonzero(&w, "CodecFramesBadLength %d\n", stats.frames_bad_length);
            put_nonzero(&w, "CodecFramesSwapCorrection %d\n", stats.swap_corrections);
        }
    }
    // These reports write straight into the remaining space, and used advances by the length each
    // returns.
    if (rx != nullptr && w.used + 1 < size)
        w.used += rtp_rx_get_report(rx, buffer + w.used, size - w.used, reset);
    if (w.used + 1 < size)
        w.used += lipsync_get_report(&node->sync, buffer + w.used, size - w.used);
    // Fields: payload type, fixed rate, and the rate just measured.
    if (node->fixup_payload_type != AUDIO_DECODER_NO_PAYLOAD_TYPE)
        put(&w, "RtpTimestampFixup %d %d %d\n", node->fixup_payload_type, static_cast<int>(node->fixup_rate),
            static_cast<int>(measured));
    if (reset) {
        node->stats.octets_received = 0;
        node->stats.frames_decoded = 0;
        node->stats.output_overflow = 0;
    }
    return std::min(w.used, size == 0 ? 0 : size - 1);
}
