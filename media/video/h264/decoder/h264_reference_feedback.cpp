// The decoder's side of the reference picture buffer exchange: requests
// and repairs from the far-end encoder arrive in-band, acknowledgements
// go back through the send callback, and a repair names the held picture
// that the next picture predicts from.

#include "media/video/h264/decoder/h264_decoder_internal.h"
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"

namespace {

// Lets the reference buffer take a hold on a decoded picture through an untyped surface pointer;
// it casts back and forwards to h264_decoded_picture_reference, returning that call's result.
void *picture_reference(void *surface)
{
    return h264_decoded_picture_reference((h264_decoded_picture *)surface);
}

// Undoes a hold taken through picture_reference; the two form the surface ops the buffer uses on
// pictures it keeps.
void picture_release(void *surface)
{
    h264_decoded_picture_release((h264_decoded_picture *)surface);
}

const h264_rpb_surface_ops picture_ops = {picture_reference, picture_release};

// Scales the decoder clock by 100/9, the same as 1000000/90000, so 90000 clock units come back as
// 1000000 microseconds. The multiply runs before the divide so that no precision is lost.
uint64_t decoder_now_us(void *user)
{
    return h264_decoder_now((const h264_decoder *)user) * 100 / 9;
}

// Built fresh on every call from the decoder's current send callback, capabilities and stream
// SSRC, so changes to these fields reach the next exchange. The clock's user is the decoder
// itself, which lets decoder_now_us read it back.
h264_rpb_decoder_env environment(h264_decoder *dec)
{
    h264_rpb_decoder_env env = {};
    env.output = dec->params.send;
    env.output_user = dec->params.send_user;
    env.advertised_caps = dec->advertised_caps;
    env.peer_caps = dec->peer_caps;
    env.clock.now_us = decoder_now_us;
    env.clock.user = dec;
    env.ops = &picture_ops;
    env.ssrc = dec->stream_ssrc;
    return env;
}

// Builds a non-owning description. The surface is the picture pointer with const cast away, and
// the timestamp is cut to 32 bits, as h264_decoder_history_hash also does. Clean mirrors
// H264_PICTURE_FLAG_CLEAN, which the slice layer clears when the first reference is missing or not
// clean.
h264_rpb_picture describe(const h264_decoded_picture *p)
{
    h264_rpb_picture d = {};
    d.surface = (void *)p;
    d.timestamp = (uint32_t)p->timestamp;
    d.hash = p->history_hash;
    d.clean = (p->flags & H264_PICTURE_FLAG_CLEAN) != 0;
    return d;
}

} // namespace

// With the buffer disabled, a message is treated as handled. The held repair picture goes through
// a local void pointer because the callee takes void**. Writing it back afterwards keeps a repair
// that the call set or replaced, and repair_id is updated in place.
bool h264_decoder_rpb_message(h264_decoder *dec, const uint8_t *message, size_t length)
{
    if (!dec->rpb_enabled)
        return true;
    h264_rpb_decoder_env env = environment(dec);
    void *repair = dec->repair_reference;
    bool ok = h264_decoder_wq_rpb_message(&dec->rpb, &env, &repair, &dec->repair_id, message, length);
    dec->repair_reference = (h264_decoded_picture *)repair;
    return ok;
}

// Passes when the buffer is disabled or no picture is given; otherwise the picture passes only
// when the check returns 0.
bool h264_decoder_rpb_check(h264_decoder *dec, const h264_decoded_picture *picture)
{
    if (!dec->rpb_enabled || !picture)
        return true;
    h264_rpb_picture d = describe(picture);
    return h264_decoder_wq_rpb_check(dec->rpb, &d, true) == 0;
}

void h264_decoder_rpb_picture(h264_decoder *dec, h264_decoded_picture *picture, bool synced)
{
    if (!dec->rpb_enabled || !picture)
        return;
    h264_rpb_decoder_env env = environment(dec);
    h264_rpb_picture d = describe(picture);
    h264_decoder_wq_rpb(&dec->rpb, &env, &d, synced);
}

// Clears the buffer, the held repair picture and its id together, so a later message starts with
// no repair named.
void h264_decoder_rpb_drop(h264_decoder *dec)
{
    h264_wq_rpb_destroy(dec->rpb);
    dec->rpb = nullptr;
    h264_decoded_picture_release(dec->repair_reference);
    dec->repair_reference = nullptr;
    dec->repair_id = 0;
}

uint32_t h264_decoder_history_hash(uint32_t previous, uint64_t timestamp, const char *label)
{
    return h264_rpb_history_hash(previous, (uint32_t)timestamp, label);
}
