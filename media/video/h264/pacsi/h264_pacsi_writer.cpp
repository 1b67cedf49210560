/*
 * Builds one frame's PACSI NAL unit, big-endian, in a caller buffer through a byte cursor whose
 * put helpers never check bounds. h264_pacsi_write therefore computes the full length first and
 * writes nothing when capacity is short. It writes the header, the SVC extension, the flags and
 * the DON count, then the layout and cropping SEIs when asked, then the bitstream-info SEI.
 */
#include "media/video/h264/pacsi/h264_pacsi_writer.h"

#include <cstring>

#include "media/video/h264/pacsi/h264_pacsi_format.h"

namespace {

struct byte_out {
    uint8_t *p;
    size_t n;
};

void put8(byte_out *o, unsigned v)
{
    // There is no bounds check here; every put depends on h264_pacsi_write having compared
    // capacity with the full length before writing the first byte.
    o->p[o->n++] = (uint8_t)v;
}

void put16(byte_out *o, unsigned v)
{
    // High byte first; put8 keeps only the low eight bits of v.
    put8(o, v >> 8);
    put8(o, v);
}

void put32(byte_out *o, uint32_t v)
{
    put16(o, v >> 16);
    put16(o, v & 0xFFFF);
}

void put_id(byte_out *o, const uint8_t id[16])
{
    memcpy(o->p + o->n, id, 16);
    o->n += 16;
}

// An embedded SEI NAL unit: 16-bit unit size, header, payload type 5
// (user data unregistered) and a one-byte payload size.
void sei_start(byte_out *o, size_t payload)
{
    // The 16-bit size adds 3 to the payload for the NAL header, the payload type and the size
    // byte; the payload itself must fit in one byte.
    put16(o, (unsigned)(payload + 3));
    put8(o, 6);
    put8(o, 5);
    put8(o, (unsigned)payload);
}

} // namespace

int h264_pacsi_layer_share(int layers, int layer)
{
    // Each row sums to 100, so the layer rates add up to the target.
    static const int kShares[3][3] = {{100, 0, 0}, {70, 30, 0}, {50, 35, 15}};
    if (layers < 1 || layers > 3 || layer < 0 || layer >= layers)
        return 0;
    return kShares[layers - 1][layer];
}

size_t h264_pacsi_write(const h264_pacsi_frame *f, uint8_t *out, size_t capacity)
{
    if (!f || !out || f->layers < 1 || f->layers > H264_PACSI_MAX_LAYERS || f->layer < 0 || f->layer >= f->layers)
        return 0;
    const int layers = f->layers;
    // Header 1, SVC extension 3, flags plus DON 3, and the bitstream-info SEI 23 (5 framing, 16
    // id, 2 counters). Layout adds 31 + 16 per layer and cropping adds 32, so three layers need
    // 141 bytes.
    size_t need = 1 + 3 + 3 + 23;
    if (f->write_layout)
        need += (size_t)(16 * layers + 31) + 32;
    if (capacity < need)
        return 0;
    byte_out o = {out, 0};
    put8(&o, f->intra ? H264_PACSI_HEADER_INTRA : H264_PACSI_HEADER_INTER);
    // SVC extension: svc_extension_flag, idr_flag, priority_id;
    // no_inter_layer_pred, dependency_id 0, quality_id 0; temporal_id,
    // use_ref_base_pic 0, discardable 1, output 1, reserved 3
    put8(&o, 0x80 | 0x40 | (unsigned)(H264_PACSI_PRIORITY_BASE + f->layer));
    put8(&o, 0x80);
    // temporal_id is the layer in the top three bits, so layer 2 gives 0x40 | 0x0F = 0x4F.
    put8(&o, ((unsigned)f->layer << 5) | 0x08 | 0x04 | 0x03);
    // flags X 0, Y 0, T 1, A 0, P 0, C 0, S 1, E 0, then the DON count
    put8(&o, 0x22);
    put16(&o, f->don);
    if (f->write_layout) {
        sei_start(&o, (size_t)(16 * layers + 26));
        put_id(&o, kH264StreamLayoutId);
        uint8_t presence[8] = {};
        for (int l = 0; l < layers; l++) {
            int prid = H264_PACSI_PRIORITY_BASE + l;
            // One bit per priority id: bit prid % 8 of byte prid / 8.
            presence[prid / 8] |= (uint8_t)(1u << (prid % 8));
        }
        for (uint8_t b : presence)
            put8(&o, b);
        put8(&o, 0x01);  // seven reserved bits, P = 1: a description size follows
        put8(&o, 16);
        for (int l = 0; l < layers; l++) {
            put16(&o, (unsigned)f->width);
            put16(&o, (unsigned)f->height);
            put16(&o, (unsigned)f->width);
            put16(&o, (unsigned)f->height);
            // Computed in 64 bits so rate × 100 cannot wrap; 1,000,000 bit/s with three layers
            // gives layer 1 350,000.
            put32(&o, (uint32_t)((uint64_t)f->target_bitrate * (uint64_t)h264_pacsi_layer_share(layers, l) / 100u));
            // Masked to five bits before the shift; one layer gives 2, and two layers give 0 and
            // 2.
            unsigned fps_index = (unsigned)(4 - 2 * layers + 2 * l) & 31u;
            put8(&o, (fps_index << 3) | (l == 0 ? 0u : 1u));
            put8(&o, ((unsigned)(H264_PACSI_PRIORITY_BASE + l) << 2) | 0x02);
            put16(&o, 0);
        }
        sei_start(&o, 27);
        put_id(&o, kH264CroppingId);
        put8(&o, 1);
        put8(&o, 0);
        put8(&o, 255);
        for (int i = 0; i < 4; i++)
            put16(&o, 0);
    }
    sei_start(&o, 18);
    put_id(&o, kH264BitstreamInfoId);
    put8(&o, f->ref_count);
    put8(&o, f->nal_count);
    return o.n;
}
