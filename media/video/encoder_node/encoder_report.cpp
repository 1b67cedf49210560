// The encoder report: counters, mode and the passthrough refusal reasons.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "media/video/encoder_node/encoder_internal.h"

namespace {

// The passthrough join refusal bits, in print order.
const struct {
    uint32_t bit;
    const char *name;
} kPassthroughFlags[] = {
    {0x1, "Disabled,"},   {0x8000, "NoLarge,"},  {0x10000, "NotShareD,"}, {0x20000, "Not1Pane,"},
    {0x2, "Caps,"},       {0x4, "Ifr,"},         {0x8, "Pbuild,"},        {0x10, "Tlayer,"},
    {0x20, "H264UC,"},    {0x40, "NoID,"},       {0x80, "Bitrate,"},      {0x2000000, "BBuf,"},
    {0x100, "MBPS,"},     {0x200, "FS,"},        {0x4000000, "FRATE,"},   {0x400, "PSize,"},
    {0x800, "Cabac,"},    {0x1000, "NEx,"},      {0x4000, "TCode,"},      {0x40000, "Decor,"},
    {0x2000, "Thint,"},   {0x80000, "CQsrc,"},   {0x100000, "CQpp,"},     {0x200000, "CQsalpha,"},
    {0x400000, "TXloss,"}, {0x800000, "RXloss,"}, {0x1000000, "RXFF,"},   {0x8000000, "Frag,"},
};

struct writer {
    char *text;
    int size;
    int used;
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used >= size - 1)
            return;
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(text + used, static_cast<size_t>(size - used), format, args);
        va_end(args);
        used = n < 0 ? used : (used + n < size ? used + n : size - 1);
    }
};

} // namespace

int video_encoder_node_report(video_encoder_node *e, char *text, int size, bool reset)
{
    if (text == nullptr || size <= 0)
        return 0;
    text[0] = 0;
    writer w{text, size, 0};
    const uint32_t in = e->frames_in.load(), dropped = e->frames_dropped.load();
    w.add("EncoderFramesIn %u\n", in);
    w.add("EncoderFramesDropped %u\n", dropped);
    w.add("EncoderMode %s\n", e->passthrough.load() ? "Passthrough" : "Normal");
    if (e->iframes.load() != 0)
        w.add("IFrames %u\n", e->iframes.load());
    const uint32_t reason = e->passthrough_failure.load();
    if (reason != 0) {
        w.add("PassthroughFailureReason [0x%x],", reason);
        for (const auto &f : kPassthroughFlags)
            if (reason & f.bit)
                w.add("%s", f.name);
        if (w.used > 0)
            text[w.used - 1] = '\n';
    }
    if (e->conversion_failures.load() != 0)
        w.add("EncoderConversionFailures %u\n", e->conversion_failures.load());
    if (e->refused_codec[0] != 0)
        w.add("EncoderCodecRefused %s\n", e->refused_codec);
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
