#include "media/video/h264/pacsi/h264_pacsi_reader.h"

#include <cstdio>
#include <cstring>

#include "media/video/h264/pacsi/h264_pacsi_format.h"

namespace {

// Most significant bit first; every read is checked against the end.
struct bits {
    const uint8_t *p;
    size_t length;  // bytes
    size_t pos;     // bits read

    size_t left() const { return length * 8 - pos; }
    uint32_t read(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, pos++)
            v = (v << 1) | ((p[pos >> 3] >> (7 - (pos & 7))) & 1u);
        return v;
    }
};

// Every described layer with the PACSI's priority id takes its SSRC and
// temporal id and counts as seen.
void apply_current(h264_uc_state *s)
{
    for (h264_uc_layer &l : s->layers) {
        if (l.described && l.prid == s->last_prid) {
            l.ssrc = s->last_ssrc;
            l.tid = s->last_tid;
            l.seen = 1;
        }
    }
}

// The highest temporal id of the stream: the layers the last stream layout
// described, before one the highest seen.
uint32_t top_layer(const h264_uc_state *s)
{
    if (s->stream_layout_seen) {
        uint32_t described = 0;
        for (const h264_uc_layer &l : s->layers)
            described += l.described && l.present;
        if (described > 0)
            return described - 1;
    }
    return s->num_temporal_layers > 0 ? s->num_temporal_layers - 1 : 0;
}

void read_bitstream_info(const uint8_t *p, size_t n, h264_uc_state *s, uint32_t tid)
{
    if (!s || n <= 16)
        return;
    s->bitstream_info_seen = 1;
    uint32_t counter = p[16];
    // The counter advances with every frame that is not of the top layer,
    // so it is followed across all layers: a frame below the top layer
    // must carry the newest value of any layer plus one, a top-layer frame
    // the newest value itself. A top-layer frame whose counter moved on
    // follows a reference frame that never arrived (a whole middle-layer
    // picture lost), and it predicts from that frame.
    const uint32_t top = top_layer(s);
    const bool top_frame = top > 0 && tid == top;
    const uint32_t expected = top_frame ? s->last_frame_counter : (s->last_frame_counter + 1) & 0xFF;
    if (counter != expected)
        s->counter_gap = 1;
    s->last_frame_counter = counter;
    if (n > 17)
        s->num_of_nal_unit = p[17];
}

void read_stream_layout(const uint8_t *p, size_t n, h264_uc_state *s, h264_pacsi_summary *summary, uint32_t prid)
{
    if (n < 16 + 8)
        return;
    const uint8_t *presence = p + 16;
    if (summary) {
        summary->layout_seen = 1;
        summary->present = (presence[(prid / 8) & 7] >> (prid % 8)) & 1;
    }
    bits b = {p + 24, n - 24, 0};
    if (b.left() < 8)
        return;
    b.read(7);
    if (b.read(1)) {
        if (b.left() < 8)
            return;
        b.read(8);  // description size
    }
    if (!s)
        return;
    s->stream_layout_seen = 1;
    for (h264_uc_layer &l : s->layers)
        l.described = 0;
    for (int i = 0; b.left() >= 128; i++) {
        b.read(16);  // coded width
        b.read(16);  // coded height
        b.read(16);  // display width
        b.read(16);  // display height
        b.read(32);  // bit rate
        b.read(5);   // frame-rate index
        b.read(3);   // layer type
        uint32_t described_prid = b.read(6);
        b.read(1);   // constrained baseline
        uint32_t reserved_bit = b.read(1);
        uint32_t reserved = b.read(16);
        if (reserved_bit || (reserved & 0xFF) != 0)
            break;
        if (i < H264_UC_MAX_LAYERS) {
            h264_uc_layer &l = s->layers[i];
            if (l.prid != described_prid)
                l.seen = 0;
            l.prid = described_prid;
            l.described = 1;
            l.present = (presence[described_prid / 8] >> (described_prid % 8)) & 1;
        }
    }
    apply_current(s);
}

// One contained SEI NAL unit (after its header byte).
void read_sei(const uint8_t *p, size_t n, h264_uc_state *s, h264_pacsi_summary *summary, uint32_t prid, uint32_t tid)
{
    if (n < 2)
        return;
    size_t at = 0;
    uint32_t type = p[at++];
    size_t size = 0;
    for (;;) {
        if (at >= n)
            return;
        uint8_t b = p[at++];
        size += b;
        if (b != 0xFF)
            break;
    }
    if (size > n - at)
        return;
    if (type != 5) {
        printf("h264_decoder: received unknown SEI %d\n", (int)type);
        return;
    }
    const uint8_t *payload = p + at;
    if (size < 16)
        return;
    if (memcmp(payload, kH264BitstreamInfoId, 16) == 0)
        read_bitstream_info(payload, size, s, tid);
    else if (memcmp(payload, kH264StreamLayoutId, 16) == 0)
        read_stream_layout(payload, size, s, summary, prid);
}

} // namespace

void h264_decode_pacsi(const uint8_t *bytes, size_t length, uint32_t ssrc, uint64_t timestamp, h264_uc_state *state,
                       h264_pacsi_summary *summary)
{
    if (!bytes || length < 4)
        return;
    bits b = {bytes, length, 0};
    b.read(1);
    uint32_t idr = b.read(1);
    uint32_t prid = b.read(6);
    b.read(1);  // no_inter_layer_pred
    uint32_t dependency_id = b.read(3);
    uint32_t quality_id = b.read(4);
    uint32_t tid = b.read(3);
    b.read(1);  // use_ref_base_pic
    b.read(1);  // discardable
    b.read(1);  // output
    b.read(2);
    uint32_t x = b.read(1), y = b.read(1), t = b.read(1);
    (void)x;
    b.read(5);  // A, P, C, S, E
    if (summary) {
        summary->has_pacsi = 1;
        summary->idr = (uint8_t)idr;
        summary->base = dependency_id == 0 && tid == 0 && quality_id == 0;
        summary->prid = (uint8_t)prid;
        summary->layout_seen = summary->present = 0;  // until a stream layout says otherwise
    }
    if (state) {
        state->last_ssrc = ssrc;
        state->last_prid = prid;
        state->last_tid = tid;
        state->last_timestamp = timestamp;
        state->bitstream_info_seen = state->num_of_nal_unit = state->spare = 0;
        apply_current(state);
        if (tid + 1 > state->num_temporal_layers)
            state->num_temporal_layers = tid + 1;
        if (tid == 0)
            state->base_prid = prid;
    }
    if (y) {
        if (b.left() < 24)
            return;
        b.read(8);   // TL0PICIDX
        b.read(16);  // IDRPICID
    }
    if (t) {
        if (b.left() < 16)
            return;
        b.read(16);  // DONC
    }
    size_t at = b.pos / 8;
    while (length - at >= 2) {
        size_t size = ((size_t)bytes[at] << 8) | bytes[at + 1];
        at += 2;
        if (size == 0 || size > length - at || (bytes[at] & 0x1F) != 6)
            return;
        read_sei(bytes + at + 1, size - 1, state, summary, prid, tid);
        at += size;
    }
}

void h264_decode_pacsi_nal(h264_uc_state *state, const uint8_t *bytes, size_t length, uint32_t ssrc,
                           uint64_t timestamp)
{
    h264_decode_pacsi(bytes, length, ssrc, timestamp, state, nullptr);
}

int h264_decode_uc_ssrc_to_layer(h264_uc_state *state, uint32_t ssrc)
{
    if (!state)
        return 0;
    for (const h264_uc_layer &l : state->layers)
        if (l.seen && l.present && l.ssrc == ssrc)
            return l.tid > 3 ? 3 : (int)l.tid;
    if (state->stream_layout_seen) {
        printf("h264_decode_uc_ssrc_to_layer: **** failed **** for ssrc %x\n", ssrc);
        return -1;
    }
    return 0;
}

bool h264_uc_single_layer(const h264_uc_state *state)
{
    return !state || state->num_temporal_layers < 2;
}
