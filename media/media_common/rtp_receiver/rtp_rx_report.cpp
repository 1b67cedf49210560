// The receiver's statistics report and the diagnostics events it raises.
#include <cstdarg>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/bandwidth_estimation/wq_bandwidth_estimator.h"
#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/media_common/rtp_receiver/rtp_rx_internal.h"

namespace {

// Diagnostics start only when the first arrival since the reset is more than 4 s old; each event
// lasts 2000 ms.
constexpr uint64_t kDiagnosticsAfterUs = 4000000;
constexpr uint32_t kDiagnosticsDurationMs = 2000;
// Weight of each new report value in the smoothed loss and jitter: starting from 0, a steady value
// of 100 gives 30, then 51.
constexpr float kSmoothing = 0.3f;
// Measurement periods in 90 kHz arrival ticks, one second for video and one third of a second for
// audio; measuring starts once more than 16 packets have been accepted since the reset.
constexpr uint64_t kVideoMeasureTicks = 90000;
constexpr uint64_t kAudioMeasureTicks = 30000;
constexpr uint32_t kMeasureAfterPackets = 16;

struct Out {
    char *buffer;
    size_t size;
    size_t used;
};

void put(Out *o, const char *format, ...)
{
    // Once the buffer is full up to its terminator, every later line is skipped.
    if (o->used + 1 >= o->size)
        return;
    va_list args;
    va_start(args, format);
    const uint32_t n = wq_vsnprintf(o->buffer + o->used, o->size - o->used, format, args);
    va_end(args);
    const size_t room = o->size - o->used;
    // A line that does not fit leaves used at size - 1. For example, size 10, used 5 and a line of
    // 8 bytes give used 9, and the next put returns at once.
    o->used += n < room ? n : room - 1;
}

void put_nonzero(Out *o, const char *format, uint32_t value)
{
    if (value != 0)
        put(o, format, static_cast<int>(value));
}

void update_measured_rate(rtp_rx *rx)
{
    const uint64_t now = rx->last_arrival;
    if (rx->measuring) {
        const uint64_t elapsed = now - rx->measure_start_arrival;
        if (elapsed > (rx->video ? kVideoMeasureTicks : kAudioMeasureTicks)) {
            const uint32_t ticks = rx->last_inserted_ts - rx->measure_start_ts;
            // RTP ticks per arrival second. For example, 90000 RTP ticks over 90001 arrival ticks
            // give 89999; each finished period starts the next at the latest inserted timestamp.
            rx->measured_rate = static_cast<uint32_t>(static_cast<uint64_t>(ticks) * 90000 / elapsed);
            rx->measure_start_ts = rx->last_inserted_ts;
            rx->measure_start_arrival = now;
        }
    } else if (rx->accepted_since_reset > kMeasureAfterPackets) {
        rx->measuring = true;
        rx->measure_start_ts = rx->last_inserted_ts;
        rx->measure_start_arrival = now;
    }
}

float smooth(float *s, float x)
{
    *s += (x - *s) * kSmoothing;
    return *s;
}

void diagnose(rtp_rx *rx, uint32_t reorder_ms)
{
    const uint64_t now_us = rtp_context_time_us(rx->arrival_rtp);
    // Arrivals rather than accepted packets decide the start, so a stream whose every packet fails
    // authentication is still diagnosed.
    if (!rx->diagnostics_on || rx->arrivals_since_reset == 0 || now_us - rx->first_arrival_us <= kDiagnosticsAfterUs)
        return;
    const uint32_t object = rx->diagnostics_object;
    const uint32_t id = rx->diagnostics_id;
    const rtp_rx_period &c = rx->period;
    // Decryption failure is raised only when failures came but no packet was received in the
    // period.
    if (c.decryption_failed != 0 && c.packets_received == 0)
        media_diagnostics_set(object, id, MEDIA_DIAGNOSTICS_DECRYPTION_FAILURE, 3, 0, kDiagnosticsDurationMs);
    if (c.packets_received == 0) {
        media_diagnostics_set(object, id, MEDIA_DIAGNOSTICS_PACKET_LOSS, 3, 100, kDiagnosticsDurationMs);
    } else {
        // Loss per mille of the period: 5 dropped against 95 received gives 50.
        const float x = static_cast<float>(static_cast<uint64_t>(c.dropped) * 1000) /
                        static_cast<float>(static_cast<uint64_t>(c.dropped) + c.packets_received);
        const uint32_t v = static_cast<uint32_t>(smooth(&rx->smoothed_loss, x));
        // Smoothed per-mille levels: 100 and above 3, 50 and above 2, 20 and above 1, below 10 0;
        // from 10 to 19 no event is sent, leaving the last one.
        const int level = v >= 100 ? 3 : v >= 50 ? 2 : v >= 20 ? 1 : v < 10 ? 0 : -1;
        if (level >= 0)
            media_diagnostics_set(object, id, MEDIA_DIAGNOSTICS_PACKET_LOSS, level, v, kDiagnosticsDurationMs);
    }
    // The jitter in 90 kHz ticks divided by 90 gives milliseconds, graded above 50, 100 and 200
    // ms.
    const uint32_t j = static_cast<uint32_t>(smooth(&rx->smoothed_jitter, rx->jitter / 90.0f));
    media_diagnostics_set(object, id, MEDIA_DIAGNOSTICS_NETWORK_JITTER, j > 200 ? 3 : j > 100 ? 2 : j > 50 ? 1 : 0, j,
                          kDiagnosticsDurationMs);
    const uint32_t r = reorder_ms;
    media_diagnostics_set(object, id, MEDIA_DIAGNOSTICS_PACKET_REORDERING, r > 150 ? 3 : r > 75 ? 2 : r > 35 ? 1 : 0, r,
                          kDiagnosticsDurationMs);
}

float density(const rtp_rx_state_counts &s)
{
    // Percentage of the state's slots whose delayed bit was bad.
    return s.slots == 0 ? 0.0f : static_cast<float>(s.losses) / static_cast<float>(s.slots) * 100.0f;
}

uint32_t duration(const rtp_rx_state_counts &s)
{
    // Average length of one state in milliseconds: 180000 ticks over 1 completed state give 180000
    // / 180 = 1000.
    return static_cast<uint32_t>(s.time_90khz / ((static_cast<uint64_t>(s.completed) + 1) * 90));
}

} // namespace

size_t rtp_rx_get_report(rtp_rx *rx, char *buffer, size_t size, bool reset)
{
    rtp_rx_check(rx);
    if (buffer == nullptr || size == 0)
        return 0;
    // An empty report still comes back terminated.
    buffer[0] = '\0';
    // The clock-rate measurement only advances here, once per report.
    update_measured_rate(rx);
    Out o = {buffer, size, 0};
    const rtp_rx_period &c = rx->period;
    const uint64_t now_us = rtp_context_time_us(rx->arrival_rtp);
    // The period length in milliseconds since the last reset of the counters.
    put(&o, "ReportPeriod %d\n", static_cast<int>((now_us - rx->period_start_us) / 1000));
    put(&o, "PacketsReceived %d\n", static_cast<int>(c.packets_received));
    put(&o, "Ssrc %L32x\n", rx->ssrc);
    put(&o, "HighestSeq %d\n", static_cast<int>(rx->highest_seq));
    put(&o, "RtpTimestampFrequency %d\n", static_cast<int>(rx->clock_rate));
    put(&o, "RtpTimestampArrivalTimeNow %L32x\n", rx->last_inserted_ts);
    uint32_t roc = 0;
    if (wq_srtp_get_roc(rx->srtp, rx->ssrc, &roc))
        put(&o, "SrtpROC %d\n", static_cast<int>(roc));
    put(&o, "OctetsReceived %d\n", static_cast<int>(c.octets_received));
    put_nonzero(&o, "FECPacketsReceived %d\n", c.fec_packets);
    put_nonzero(&o, "PacketsDropped %d\n", c.dropped);
    put_nonzero(&o, "PacketsDroppedPreRtx %d\n", c.dropped_pre_rtx);
    put_nonzero(&o, "PacketsDroppedNotRtp %d\n", c.not_rtp);
    put_nonzero(&o, "PacketsDroppedUnknownPt %d\n", c.unknown_pt);
    put_nonzero(&o, "PacketsDroppedWrongSsrc %d\n", c.wrong_ssrc);
    put_nonzero(&o, "PacketsDroppedOverflow %d\n", c.overflow);
    put_nonzero(&o, "PacketsDroppedLate %d\n", c.late);
    put_nonzero(&o, "PacketsDroppedDecryptionFailed %d\n", c.decryption_failed);
    put_nonzero(&o, "PacketsFECRecovered %d\n", c.fec_rebuilt);
    put_nonzero(&o, "LargestPacketReceived %d\n", c.largest_packet);
    put_nonzero(&o, "PacketsNoPayload %d\n", c.no_payload);
    put(&o, "NetworkJitter %d\n", static_cast<int>(rx->jitter / 90.0f + 0.5f));
    uint32_t reorder_ms = 0;
    if (rx->reorder_estimate != 0 && rx->clock_rate != 0) {
        // Reorder estimate in milliseconds: 4500 ticks at 90000 Hz give 50.
        reorder_ms = static_cast<uint32_t>(static_cast<uint64_t>(rx->reorder_estimate) * 1000 / rx->clock_rate);
        put(&o, "MaxJitterReorderDelay %d\n", static_cast<int>(reorder_ms));
    }
    for (int i = 0; i < rx->csrc_count; i++)
        put(&o, "Csrc %L32x\n", rx->csrcs[i]);
    put(&o, "GapDuration %u\n", duration(rx->gap));
    put(&o, "GapDensity %4.2f\n", static_cast<double>(density(rx->gap)));
    put(&o, "BurstDuration %u\n", duration(rx->burst));
    put(&o, "BurstDensity %4.2f\n", static_cast<double>(density(rx->burst)));
    if (rx->bwe_on && rx->bwe != nullptr) {
        const uint32_t estimate = wq_bwe_estimate(rx->bwe);
        if (estimate != 0)
            put(&o, "WebrtcBandwidthEstimate %u\n", estimate);
    }
    // Diagnostics read the period counters before the reset below clears them.
    diagnose(rx, reorder_ms);
    if (reset) {
        memset(&rx->period, 0, sizeof rx->period);
        rx->period_start_us = now_us;
    }
    return o.used;
}
