// The encoder report: counters, mode and the passthrough refusal reasons.
#include <cstdio>
#include <cstring>

#include "media/media_common/report_text/report_writer.h"
#include "media/video/encoder_node/encoder_internal.h"
#include "media/video/passthrough/video_passthrough.h"

// Fills text with one line per value and returns the characters used, or 0 for a missing or empty
// buffer. With reset, the four frame counters are zeroed after reading, so each report covers the
// time since the previous reset.
int video_encoder_node_report(video_encoder_node *e, char *text, int size, bool reset)
{
    if (text == nullptr || size <= 0)
        return 0;
    text[0] = 0;
    report_writer w{text, size, 0};
    const uint32_t in = e->frames_in.load(), dropped = e->frames_dropped.load();
    w.add("EncoderFramesIn %u\n", in);
    w.add("EncoderFramesDropped %u\n", dropped);
    w.add("EncoderMode %s\n", e->passthrough.load() ? "Passthrough" : "Normal");
    if (e->iframes.load() != 0)
        w.add("IFrames %u\n", e->iframes.load());
    const uint32_t reason = e->passthrough_failure.load();
    if (reason != 0) {
        w.add("PassthroughFailureReason [0x%x],", reason);
        // The flag names go straight after the comma, in the space left, and their length is added
        // to used. The last character written then becomes the line's newline; when no name was
        // added, that character is the comma.
        if (w.used < size - 1)
            w.used += video_passthrough_flag_names(reason, text + w.used, static_cast<size_t>(size - w.used));
        if (w.used > 0)
            text[w.used - 1] = '\n';
    }
    if (e->conversion_failures.load() != 0)
        w.add("EncoderConversionFailures %u\n", e->conversion_failures.load());
    if (e->refused_codec[0] != 0)
        w.add("EncoderCodecRefused %s\n", e->refused_codec);
    // The percentage is recomputed only here and only after more than five frames, so it keeps its
    // previous value until then. Example: 200 in and 30 dropped stores 15.
    if (in > 5)
        e->drop_percentage.store(dropped * 100 / in);
    if (reset) {
        e->frames_in.store(0);
        e->frames_dropped.store(0);
        e->iframes.store(0);
        e->conversion_failures.store(0);
    }
    return w.used;
}
