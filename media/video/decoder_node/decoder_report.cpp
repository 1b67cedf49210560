// The decoder report with the receiver's clock-rate check and timestamp
// fix-up, the names of the decoder error codes and the feature print.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/media_common/media_environment/wq_media_util.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/media_common/report_text/report_writer.h"
#include "media/video/decoder_node/decoder_internal.h"

namespace {

// Read and written atomically; when true, every code passed to video_decoder_es_error is also
// printed to standard output.
std::atomic<bool> g_show_errors{false};

// Only codes 0 to 47 and 97 to 100 have names; any other code, such as 50, runs through the whole
// lookup in video_decoder_error_name and gets "unknown".
const struct {
    uint32_t code;
    const char *name;
} kErrorNames[] = {
    {0, "ok"},
    {1, "bad pps"},
    {2, "bad sps"},
    {3, "unsupported poc"},
    {4, "unsupported feature"},
    {5, "coefficient error"},
    {6, "missing macroblocks"},
    {7, "wrong frame"},
    {8, "dropped packet"},
    {9, "bad mba start"},
    {10, "bad reference frame"},
    {11, "parameter set mid-frame"},
    {12, "bad fu-a start"},
    {13, "fu-a buffer overflow"},
    {14, "unknown type"},
    {15, "unterminated fu-a"},
    {16, "stap-a overrun"},
    {17, "out of sync"},
    {18, "bad payload header"},
    {19, "frame num gap"},
    {20, "bad packet"},
    {21, "bad resolution"},
    {22, "fu-a dropped packet"},
    {23, "unsupported slice type"},
    {24, "bad b8mode"},
    {25, "gpu decode error"},
    {26, "reset"},
    {27, "wq rpb bad history hash"},
    {28, "wq rpb bad ltr timestamp"},
    {29, "missing macroblocks at end"},
    {30, "bitbuffer overflow"},
    {31, "bad sequence header"},
    {32, "bad entry point header"},
    {33, "bad frame header"},
    {34, "unhandled start code"},
    {35, "wq rpb bad operation"},
    {36, "passthrough encoder out of sync"},
    {37, "unsupported feature b8"},
    {38, "unsupported feature multi ref"},
    {39, "unsupported feature cabac"},
    {40, "unsupported feature pic reordering"},
    {41, "unsupported feature tr8x8"},
    {42, "bad cbp"},
    {43, "bad chroma ipredmode"},
    {44, "fu-a error"},
    {45, "bad temporal layer"},
    {46, "missing pacsi"},
    {47, "missing nalu"},
    {97, "can't start sequence"},
    {98, "bad picture header"},
    {99, "no start code"},
    {100, "unspecified error"},
};

// Each entry names one bit of the feature words. video_decoder_features_print walks them in this
// table order, not in bit order, so RETR (bit 13) prints before LAYI (bit 9).
const struct {
    const char *name;
    int bit;
} kFeatures[] = {{"SPR", 0},   {"HLLO", 1},  {"RPS", 2},   {"RPR", 3},   {"CABC", 4}, {"DSCF", 5}, {"FEC", 6},
                 {"FRAG", 7},  {"RETR", 13}, {"LAYI", 9},  {"USGE", 10}, {"PART", 11}, {"PANE", 12}, {"PDAT", 14}};

// Follows the receiver's measured clock rate; a sender whose clock is far
// from 90 kHz gets our own time stamps instead of its own.
void check_clock_rate(video_decoder_node *d)
{
    // Skipped unless a frame was decoded since the last report. video_decoder_node_report clears
    // decoded_since_report after each report, so the rate is smoothed at most once per report, and
    // only when there are fresh frames.
    if (!d->decoded_since_report || d->receiver == nullptr)
        return;
    d->kept_clock_rate = video_decoder_smooth_clock_rate(d->kept_clock_rate, rtp_rx_get_measured_clock_rate(d->receiver));
    // The kept rate is smoothed first, so the on/off decision is made on the updated value.
    const bool on = video_decoder_fixup_after(d->timestamp_fixup != 0, d->kept_clock_rate);
    // A new random SSRC is drawn only when the fix-up turns on. Every restamped frame of one
    // fix-up period therefore carries the same SSRC.
    if (on && !d->timestamp_fixup)
        d->fixup_ssrc = wq_random();
    d->timestamp_fixup = on;
}

} // namespace

// Measurements are used only when strictly between 45000 and 150000; any other value leaves kept
// unchanged. An accepted value moves kept a quarter of the way toward it, with rounding. Example:
// kept 90000 and measured 100000 give (100000 + 270000 + 2) / 4 = 92500.
uint32_t video_decoder_smooth_clock_rate(uint32_t kept, uint32_t measured)
{
    if (measured > 45000 && measured < 150000)
        return (measured + 3 * kept + 2) / 4;
    return kept;
}

// Hysteresis on the distance from 90000. Under 5000 the fix-up is always off, over 10000 it is
// always on, and from 5000 to 10000 it keeps its previous state. Example: kept 97000 is 7000 away,
// so the state is unchanged; 101000 is 11000 away and turns it on.
bool video_decoder_fixup_after(bool on, uint32_t kept)
{
    const uint32_t diff = kept > 90000 ? kept - 90000 : 90000 - kept;
    if (diff < 5000)
        return false;
    return on || diff > 10000;
}

const char *video_decoder_error_name(uint32_t code)
{
    for (const auto &e : kErrorNames)
        if (e.code == code)
            return e.name;
    return "unknown";
}

void video_decoder_set_show_errors(bool on) { g_show_errors.store(on); }

// Only the first error sticks, because the word is written only while it is zero: codes 5 then 8
// leave 5 in it. Printing, when enabled, happens for every code, and the word's address identifies
// the stream.
void video_decoder_es_error(uint32_t *word, uint32_t code)
{
    if (*word == 0)
        *word = code;
    if (g_show_errors.load())
        printf("video decoder es %p: error %d (%s)\n", static_cast<void *>(word), static_cast<int>(code),
               video_decoder_error_name(code));
}

// Each feature adds "NAME X,", where X is B when both words have the bit, L for local only, R for
// remote only and - for neither. For example, HLLO set on both sides gives "HLLO B,". The text
// always ends with a comma, and the return value is the writer's used count.
int video_decoder_features_print(char *text, int size, uint32_t local, uint32_t remote)
{
    if (text == nullptr || size <= 0)
        return 0;
    // The buffer holds a terminated empty string before any writing starts.
    text[0] = 0;
    report_writer w{text, size, 0};
    for (const auto &f : kFeatures) {
        const bool l = (local >> f.bit) & 1, r = (remote >> f.bit) & 1;
        w.add("%s %s,", f.name, l && r ? "B" : l ? "L" : r ? "R" : "-");
    }
    return w.used;
}

int video_decoder_node_report(video_decoder_node *d, char *text, int size, bool reset)
{
    if (text == nullptr || size <= 0)
        return 0;
    // The buffer holds a terminated empty string before any field is written.
    text[0] = 0;
    // Runs before anything is written, so the RtpTimestampFixup line below reflects the clock-rate
    // state of this report.
    check_clock_rate(d);
    report_writer w{text, size, 0};
    w.add("PayloadType %d\n", d->current_payload_type);
    if (d->codec_changes > 1)
        w.add("CodecChangeCount %d\n", static_cast<int>(d->codec_changes));
    w.add("DecoderOctetsReceived %d\n", static_cast<int>(d->octets_received));
    w.add_if("PacketsDroppedNoOutput %d\n", d->dropped_no_output);
    w.add_if("PacketsDroppedNoCodec %d\n", d->dropped_no_codec);
    w.add("FramesDecoded %d\n", static_cast<int>(d->frames_decoded));
    w.add_if("IFrames %d\n", d->iframes);
    // The source size is printed only when it is known (nonzero width) and differs from the
    // decoded size; the decoded size is then labelled optimised. Example: source 1280x720 and
    // decoded 640x360 print 1280 and 720 as DecodedWidth/Height and 640 and 360 as
    // DecodedOptimisedWidth/Height.
    if (d->source_width == 0 || (d->source_width == d->decoded_width && d->source_height == d->decoded_height)) {
        w.add("DecodedWidth %d\n", d->decoded_width);
        w.add("DecodedHeight %d\n", d->decoded_height);
    } else {
        w.add("DecodedWidth %d\n", d->source_width);
        w.add("DecodedHeight %d\n", d->source_height);
        w.add("DecodedOptimisedWidth %d\n", d->decoded_width);
        w.add("DecodedOptimisedHeight %d\n", d->decoded_height);
    }
    if (d->source_bitrate != 0)
        w.add("DecodedOriginalBitrate %u\n", d->source_bitrate);
    w.add_if("DecoderPassthroughConsumers %d\n", d->passthrough_consumers);
    w.add_if("DecoderPassthroughExactConsumers %d\n", d->passthrough_exact_consumers);
    if (d->sar_den != 0)
        w.add("DecodedPar %d %d %c\n", static_cast<int>(d->sar_num), static_cast<int>(d->sar_den),
              d->sar_auto ? '*' : ' ');
    w.add_if("LostSync %d\n", d->lost_sync);
    w.add_if("GainedSync %d\n", d->gained_sync);
    w.add_if("RequestFir %d\n", d->full_update_requests);
    w.add("UniqueFrames %d\n", static_cast<int>(d->unique_frames));
    w.add_if("LTRFrames %d\n", d->ltr_frames);
    w.add_if("RepairFrames %d\n", d->repair_frames);
    w.add_if("IntraFrames %d\n", d->intra_frames);
    w.add_if("DiscardableFrames %d\n", d->discardable_frames);
    // Printed only when either side has some bit set. Fourteen entries of at most seven characters
    // each need under 100 bytes, well within the 256-byte buffer.
    if (d->local_features != 0 || d->remote_features != 0) {
        char features[256];
        video_decoder_features_print(features, sizeof features, d->local_features, d->remote_features);
        w.add("WqMediaControlFeatures %s\n", features);
    }
    w.add_if("InBandFECPacketsReceived %d\n", d->inband_fec_packets);
    w.add_if("InBandFECRecoveredFrames %d\n", d->inband_fec_restored);
    w.add_if("SuperPFrames %d\n", d->super_p_frames);
    w.add_if("CachedFrames %d\n", d->cached_frames);
    w.add_if("BFrames %d\n", d->b_frames);
    if (d->refused[0] != 0)
        w.add("DecoderConfigurationRefused %s\n", d->refused);
    if (d->timestamp_fixup)
        w.add("RtpTimestampFixup %d %d %d\n", d->current_payload_type, 90000, static_cast<int>(d->kept_clock_rate));
    // The receiver's report is appended into the space left, and only when at least two bytes
    // remain. Its returned length is added to used, so the return value covers both parts.
    if (d->receiver != nullptr && w.used < size - 1)
        w.used += static_cast<int>(rtp_rx_get_report(d->receiver, text + w.used, static_cast<size_t>(size - w.used),
                                                     reset));
    // Cleared on every report, whether or not it resets, so check_clock_rate waits for a newly
    // decoded frame.
    d->decoded_since_report = 0;
    // Reset zeroes only the event counters. Sizes, aspect ratio, bitrate, passthrough counts, the
    // refusal text and the clock-rate state carry over to the next report.
    if (reset) {
        d->codec_changes = d->octets_received = d->dropped_no_output = d->dropped_no_codec = 0;
        d->frames_decoded = d->iframes = d->lost_sync = d->gained_sync = d->full_update_requests = 0;
        d->unique_frames = d->ltr_frames = d->repair_frames = d->intra_frames = d->discardable_frames = 0;
        d->inband_fec_packets = d->inband_fec_restored = d->super_p_frames = d->cached_frames = d->b_frames = 0;
    }
    return w.used;
}
