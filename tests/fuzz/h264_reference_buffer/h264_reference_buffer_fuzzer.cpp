#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_frame_state.h"
#include "media/video/h264/frame/h264_reference_protocol.h"
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"

// Both ends of the reference exchange driven by far-end bytes: each record
// of 25 bytes is an operation byte and a 24-byte type-3 message, handled
// as the decoder's in-band message, the end of a decoded picture (its
// timestamp and hash from the message), far-end feedback to the encoder,
// or an encoder picture step. The fixed clock advances per record.

namespace {

uint64_t now_us_value = 10000000;
uint64_t clock_us(void *) { return now_us_value; }
uint64_t clock_90khz(void *) { return now_us_value * 9 / 100; }
const h264_encoder_owner kOwner = {clock_90khz, clock_us, nullptr};

int surfaces[256];
int references[256];
void *ref(void *s)
{
    references[(int *)s - surfaces]++;
    return s;
}
void release(void *s)
{
    references[(int *)s - surfaces]--;
}
const h264_rpb_surface_ops ops = {ref, release};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    now_us_value = 10000000;
    memset(references, 0, sizeof(references));

    h264_encoder_create_params params = {};
    params.codec_name = "h264";
    params.name = "fuzz";
    params.owner = &kOwner;
    h264_encoder *enc = h264_encoder_create(&params);
    enc->remote_features = 0x7;
    h264_frame_state *s = h264_frame_state_get(enc);

    h264_wq_rpb *dec = nullptr;
    void *repair = nullptr;
    uint32_t repair_id = 0;
    h264_rpb_decoder_env env = {};
    env.advertised_caps = env.peer_caps = 0x7EF7;
    env.clock = {clock_us, nullptr};
    env.ops = &ops;

    for (size_t at = 0; at + 25 <= size; at += 25) {
        const uint8_t op = data[at];
        uint8_t m[24];
        memcpy(m, data + at + 1, 24);
        m[0] = 0x12;  // past the header check most of the time
        m[1] = 3;
        m[2] = 0;
        m[3] = 16;
        now_us_value += (op >> 2) * 1000u;
        h264_rpb_message msg;
        h264_rpb_message_read(m, 24, &msg);
        switch (op & 3) {
        case 0:
            h264_decoder_wq_rpb_message(&dec, &env, &repair, &repair_id, m, 24);
            break;
        case 1: {
            int i = (int)(at / 25) % 256;
            references[i]++;  // the caller's own reference
            h264_rpb_picture p = {&surfaces[i], msg.timestamp, msg.value1, (msg.flags & 1) != 0};
            h264_decoder_wq_rpb(&dec, &env, &p, (msg.flags & 2) != 0);
            h264_decoder_wq_rpb_check(dec, &p, true);
            references[i]--;
            break;
        }
        case 2:
            h264_encoder_media_control(enc, m, 24);
            break;
        case 3: {
            enc->rtp_timestamp = msg.timestamp;
            h264_recon_picture *r = h264_recon_picture_create(16, 16);
            if (!r)
                break;
            r->width = r->height = 16;
            r->timestamp = msg.timestamp;
            r->hash = msg.value1;
            r->flags = H264_RPB_CLEAN;
            h264_encoder_wq_rpb_before_encode(enc, s, r, (msg.flags & 1) != 0, (msg.flags & 2) != 0, true);
            h264_encoder_wq_rpb_add_reconstruction(enc, s, r);
            h264_encoder_wq_rpb_after_slices(enc, s, (msg.flags & 1) ? nullptr : r);
            h264_recon_picture_release(r);
            if (enc->mc_out)
                wq_media_control_container_clear(enc->mc_out);
            break;
        }
        }
    }
    if (repair)
        release(repair);
    h264_wq_rpb_destroy(dec);
    h264_encoder_destroy(enc);
    // every reference the decoder's buffer took was given back
    for (int r : references)
        if (r != 0)
            __builtin_trap();
    return 0;
}
