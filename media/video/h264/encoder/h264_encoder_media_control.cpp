/*
 * Parses the far end's concatenated media-control messages and queues the encoder's own outgoing
 * ones. The parser walks the buffer header by header and dispatches by type. A hello updates the
 * feature words and forces an acknowledgement. Picture and retransmission feedback go to the
 * reference-picture buffer and the packet builder. Requests and pane usage fill far_request, and
 * opaque messages land in the locked pending slot that slot 7 drains from any thread. Every
 * outgoing message passes through h264_encoder_enqueue_media_control, which creates mc_out on
 * first use.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/encoder/h264_parameter_sets.h"

// Media-control messages between the two endpoints: the 8-byte header of
// media_control_container.h, payload words little-endian.
//
// Received:
//   type 1  hello             24 bytes: [0..7] send time, [8..11] sender's features,
//                             [12..15] sender's view of our features
//   type 3  picture feedback  24 bytes, for the reference-picture buffer
//   type 4  rtx feedback      32 bytes, for the packet builder
//   type 6  opaque           8..64 bytes, kept for slot 7
//   type 9  encoder request   payload >= 16: [0] size limit given, [1] bit-rate limit
//                             given, [4..5] max width, [6..7] max height, [8..11] max
//                             bit rate; >= 20: [3] flag, [16..17] value; >= 28: [18] extra
//   type 34 pane usage        9 bytes per pane
// Sent: type 2 hello ack (24), type 5 application data, type 33 reliable
// retransmission (16).

namespace {

// The sizes and rates a far end may ask for are clamped to what this
// encoder takes before anything uses them.
const uint16_t kMinRequestSize = 32;    // the smallest input picture side
const uint16_t kMaxRequestSize = 4096;  // the largest picture side
const uint32_t kMaxRequestBitRate = 20000000;

void check_alive(const h264_encoder *enc)
{
    if (!enc || enc->marker != H264_ENCODER_MARKER_ALIVE) {
        fprintf(stderr, "assertion failed: H264_ENCODER_MARKER_ALIVE==enc->marker\n");
        abort();
    }
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
uint16_t le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
void put_le32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// Zero passes through, so an absent size stays 0. Other values are clamped, e.g. 20 becomes 32 and
// 5000 becomes 4096.
uint16_t clamp_size(uint16_t v)
{
    if (v == 0)
        return 0;
    return v < kMinRequestSize ? kMinRequestSize : v > kMaxRequestSize ? kMaxRequestSize : v;
}

void handle_hello(h264_encoder *enc, const uint8_t *m)
{
    const uint8_t *payload = m + WQ_MEDIA_CONTROL_HEADER_BYTES;
    enc->hello_time = (uint64_t)le32(payload) | ((uint64_t)le32(payload + 4) << 32);
    enc->remote_features = le32(payload + 8);
    enc->reflected_features = le32(payload + 12);
    enc->hello_count++;
    const h264_packet_builder *pb = enc->params.packet_builder;
    if (pb && pb->set_reserve)
        pb->set_reserve(pb->user, 12);
    // The ack is forced because a hello just arrived, so it goes out even when the reflected
    // features already match.
    h264_encoder_send_hello_ack(enc, 1);
}

void handle_request(h264_encoder *enc, const uint8_t *payload, size_t length)
{
    h264_encoder_far_request &r = enc->far_request;
    // A payload under 16 bytes leaves the limits from an earlier message. A limit whose flag byte
    // is 0 stores 0 whatever bytes 4..11 hold, and a rate of 25,000,000 is cut to 20,000,000.
    if (length >= 16) {
        r.size_limit_valid = payload[0];
        r.bitrate_limit_valid = payload[1];
        r.max_width = payload[0] ? clamp_size(le16(payload + 4)) : 0;
        r.max_height = payload[0] ? clamp_size(le16(payload + 6)) : 0;
        uint32_t rate = payload[1] ? le32(payload + 8) : 0;
        r.max_bit_rate = rate > kMaxRequestBitRate ? kMaxRequestBitRate : rate;
    }
    if (length >= 20) {
        r.request_flag = payload[3];
        r.request_value = le16(payload + 16);
    } else {
        // A request shorter than 20 bytes clears the flag but keeps request_value from an earlier
        // message.
        r.request_flag = 0;
    }
    if (length >= 28)
        r.request_extra = payload[18];
}

void handle_pane_usage(h264_encoder *enc, const uint8_t *payload, size_t length)
{
    h264_encoder_far_request &r = enc->far_request;
    // Bytes past the last whole 9-byte pane are ignored and at most 16 panes are kept. For
    // example, 40 bytes give 4 panes and 200 bytes give 16. The new count replaces the previous
    // list.
    size_t count = length / 9;
    if (count > H264_MAX_PANE_USAGES)
        count = H264_MAX_PANE_USAGES;
    r.pane_usage_count = (uint8_t)count;
    memcpy(r.pane_usages, payload, count * 9);
}

} // namespace

void h264_encoder_media_control(h264_encoder *enc, const uint8_t *bytes, size_t length)
{
    check_alive(enc);
    size_t at = 0;
    int handled = 0;
    // Each header has the version in byte 0, the type in byte 1 and a big-endian payload length in
    // bytes 2..3. A short header, wrong version, overlong length or unknown type stops parsing,
    // and messages already handled stay in effect.
    while (at < length) {
        size_t left = length - at;
        const uint8_t *m = bytes + at;
        if (left < WQ_MEDIA_CONTROL_HEADER_BYTES) {
            printf("H264 encoder: Bad media control message received [%d]\n", (int)left);
            return;
        }
        uint8_t type = m[1];
        if (m[0] != WQ_MEDIA_CONTROL_VERSION) {
            printf("H264 encoder: incorrect wq_media_control version received %x %x type=%d count=%d len=%d\n", m[0],
                   WQ_MEDIA_CONTROL_VERSION, type, handled, (int)left);
            return;
        }
        // Example: bytes 2..3 = 0x00 0x10 give n = 24, a hello. A length running past the buffer
        // end stops parsing without a log line.
        size_t n = WQ_MEDIA_CONTROL_HEADER_BYTES + (((size_t)m[2] << 8) | m[3]);
        if (n > left)
            return;
        const uint8_t *payload = m + WQ_MEDIA_CONTROL_HEADER_BYTES;
        size_t payload_length = n - WQ_MEDIA_CONTROL_HEADER_BYTES;
        switch (type) {
        case 1:
            if (n == 24)
                handle_hello(enc, m);
            break;
        case 3:
            // For the reference-picture buffer, which reads the newest.
            if (n == 24) {
                // The newest message is kept even before rpb_feedback is installed, and
                // rpb_messages counts every one.
                memcpy(enc->rpb_last_message, m, 24);
                enc->rpb_messages++;
                if (enc->rpb_feedback)
                    enc->rpb_feedback(enc, m, n);
            }
            break;
        case 4:
            if (n == 32 && enc->params.packet_builder && enc->params.packet_builder->handle_rtx_feedback)
                enc->params.packet_builder->handle_rtx_feedback(enc->params.packet_builder->user, m, n);
            break;
        case 6:
            // The whole message, header included, is zero-padded to 64 bytes and replaces any
            // uncollected one. The flag is set last under the lock, so a reader that sees it finds
            // the full copy.
            if (n >= 8 && n <= 64) {
                std::lock_guard<std::mutex> hold(enc->lock);
                memset(enc->pending_message, 0, sizeof(enc->pending_message));
                memcpy(enc->pending_message, m, n);
                enc->pending_message_valid = 1;
            }
            break;
        case 9:
            handle_request(enc, payload, payload_length);
            break;
        case 34:
            if (payload_length >= 1)
                handle_pane_usage(enc, payload, payload_length);
            break;
        default:
            printf("received unknown media control message %d\n", type);
            return;
        }
        handled++;
        at += n;
    }
}

bool h264_encoder_enqueue_media_control(h264_encoder *enc, const uint8_t *message, size_t length)
{
    if (!enc->mc_out)
        enc->mc_out = wq_media_control_container_create(nullptr, enc->name, WQ_MEDIA_CONTROL_CONTAINER_GROWTH);
    return enc->mc_out && wq_media_control_container_append_raw(enc->mc_out, message, length);
}

void h264_encoder_send_hello_ack(h264_encoder *enc, int force)
{
    // remote_features is zero until a hello arrives, so nothing is sent before then.
    if (!(enc->remote_features & H264_FEATURE_HLLO))
        return;
    uint64_t now = h264_encoder_now_90khz(enc);
    // A mismatch alone resends only when more than 9000 ticks (0.1 s at 90 kHz) have passed since
    // the last ack.
    if (enc->reflected_features != enc->local_features) {
        if (enc->log_callback)
            enc->log_callback(enc->log_user, "%s H264E send hello ack for refl caps %x %x", enc->name,
                              enc->reflected_features, enc->local_features);
        if (now - enc->last_hello_ack > 9000)
            force = 1;
    }
    if (!force)
        return;
    uint8_t ack[24] = {0};
    wq_media_control_write_header(ack, 2, 16);
    put_le32(ack + 8, (uint32_t)enc->hello_time);
    put_le32(ack + 12, (uint32_t)(enc->hello_time >> 32));
    put_le32(ack + 16, enc->local_features);
    put_le32(ack + 20, enc->remote_features);
    if (!h264_encoder_enqueue_media_control(enc, ack, sizeof(ack)))
        h264_encoder_internal_error(enc, H264_ENC_ERR_ENQUEUE_MEDIA_CONTROL);
    // The time advances even when queuing failed, so a failed ack waits for the next 0.1 s window.
    enc->last_hello_ack = now;

    const h264_packet_builder *pb = enc->params.packet_builder;
    // Retransmission is announced only when both sides set RETR. The type-33 payload holds the on
    // flag, the extension id and the SSRC, and reliable_rtx follows the builder's answer.
    if ((enc->local_features & H264_FEATURE_RETR) && (enc->remote_features & H264_FEATURE_RETR)) {
        uint8_t extension_id = 0;
        bool rtx = pb && pb->rtx_info && pb->rtx_info(pb->user, &extension_id);
        uint8_t message[16] = {0};
        wq_media_control_write_header(message, 33, 8);
        message[8] = rtx ? 1 : 0;
        message[9] = rtx ? extension_id : 0;
        put_le32(message + 12, pb && pb->ssrc ? pb->ssrc(pb->user) : 0);
        if (!h264_encoder_enqueue_media_control(enc, message, sizeof(message)))
            h264_encoder_internal_error(enc, H264_ENC_ERR_ENQUEUE_MEDIA_CONTROL);
        enc->reliable_rtx = rtx ? 1 : 0;
    } else {
        enc->reliable_rtx = 0;
    }
}

bool h264_encoder_send_data(h264_encoder *enc, const uint8_t *bytes, size_t length)
{
    check_alive(enc);
    uint8_t message[WQ_MEDIA_CONTROL_HEADER_BYTES + WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH] = {0};
    wq_media_control_write_header(message, 5, length);  // stops the process for 1000 or more
    if (length)
        memcpy(message + WQ_MEDIA_CONTROL_HEADER_BYTES, bytes, length);
    return h264_encoder_enqueue_media_control(enc, message, WQ_MEDIA_CONTROL_HEADER_BYTES + length);
}

bool h264_encoder_get_pending_message(h264_encoder *enc, uint8_t *buffer, size_t size)
{
    if (!buffer) {
        fprintf(stderr, "assertion failed: buffer\n");
        abort();
    }
    // The atomic flag is read first so the empty case takes no lock. It is read again under the
    // lock because another caller may have taken the message meanwhile. A buffer under 64 bytes
    // gets false and the message stays pending.
    if (!enc->pending_message_valid || size < 64)
        return false;
    std::lock_guard<std::mutex> hold(enc->lock);
    if (!enc->pending_message_valid)
        return false;
    memcpy(buffer, enc->pending_message, 64);
    enc->pending_message_valid = 0;
    return true;
}
