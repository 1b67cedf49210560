// Input: one configuration byte, then datagrams as {length byte, bytes}.
// Configuration bits: 1 SRTP keys, 2 FEC, 4 RTX, 8 video, 16 multistream,
// 32 SSRC filter, 64 bandwidth estimation. With keys, a datagram whose
// length byte has its top bit clear is protected with the fixed key before
// it is received (the low 7 bits are its length), so the receiver's state
// behind authentication is reached; with the top bit set it goes in as is.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"

namespace {

constexpr int kProfileAes128Sha80 = 1;
const uint8_t kKey[30] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30};

void on_loss(void *, uint16_t, uint32_t) {}
void on_packet(void *, uint16_t, uint32_t) {}
void on_feedback(void *, uint16_t, uint32_t, uint32_t, uint32_t) {}
void on_payload(rtp_packet *p, uint8_t info[RTP_RX_INFO_BYTES])
{
    // A switch point when the payload asks for one.
    if (p->length > p->header_length && (p->data[p->header_length] & 0x80))
        info[0] = info[2] = info[3] = info[4] = 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 1)
        return 0;
    media_environment_initialise(-1);
    const uint8_t config = data[0];
    const bool keys = config & 1;
    rtp_rx *rx = rtp_rx_create(nullptr, "fuzz");
    rtp_rx_add_payload_type(rx, 96, 97, 90000, (config & 8) != 0, 0);
    rtp_rx_add_payload_type(rx, 0, 0xFF, 8000, false, 2);
    rtp_rx_set_loss_callback(rx, on_loss, nullptr);
    rtp_rx_set_packet_callback(rx, on_packet, nullptr);
    rtp_rx_set_payload_callback(rx, 96, on_payload);
    if (config & 2)
        rtp_rx_enable_fec(rx, true, (config >> 7) & 1);
    if (config & 4) {
        rtp_rx_set_rtx_callback(rx, on_feedback, nullptr);
        rtp_rx_set_rtx(rx, true, 5, 0);
    }
    if (config & 16)
        rtp_rx_set_multistream(rx, true);
    if (config & 32)
        rtp_rx_set_ssrc_filter(rx, true, 0x100, 4);
    if (config & 64)
        rtp_rx_enable_bandwidth_estimation(rx, true, 3);
    rtp_rx_set_diagnostics(rx, true, 1, 1);
    wq_srtp *protect = nullptr;
    if (keys) {
        rtp_rx_srtp_add_key(rx, 0, true, kProfileAes128Sha80, kKey, sizeof kKey);
        protect = wq_srtp_create(nullptr, WQ_SRTP_TRANSMIT, "fuzz tx");
        wq_srtp_add_key(protect, 0, true, kProfileAes128Sha80, kKey, sizeof kKey);
    }
    size_t at = 1;
    while (at < size) {
        const bool raw = !keys || (data[at] & 0x80);
        const size_t want = keys ? (data[at] & 0x7F) : data[at];
        const size_t n = want < size - at - 1 ? want : size - at - 1;
        const uint8_t *datagram = data + at + 1;
        at += 1 + n;
        rtp_packet *p = rtp_packet_create_from_data(nullptr, datagram, n, "fuzz", false);
        if (!raw && (p->flags & RTP_PACKET_VALID) && !(p->flags & RTP_PACKET_IS_FEC)) {
            rtp_packet *sealed = wq_srtp_process(protect, p);
            rtp_packet_release(p);
            if (sealed == nullptr)
                continue;
            // Received packets arrive as bytes, not as the sender's record.
            p = rtp_packet_create_from_data(nullptr, sealed->data, static_cast<size_t>(sealed->length), "fuzz", false);
            rtp_packet_release(sealed);
        }
        rtp_rx_receive(rx, p);
        rtp_packet_release(p);
        rtp_packet *out[32];
        const int got = rtp_rx_get_packets(rx, out, 32);
        for (int i = 0; i < got; i++) {
            if (!(out[i]->flags & RTP_PACKET_SRTP_DONE))
                __builtin_trap(); // an unauthenticated packet reached the decoder side
            rtp_packet_release(out[i]);
        }
        if (rtp_rx_get_num_buffered(rx) > RTP_RX_RING)
            __builtin_trap();
        if ((at & 7) == 0) {
            char report[2048];
            rtp_rx_get_report(rx, report, sizeof report, (at & 8) != 0);
            rtp_rx_get_buffer_state(rx);
            rtp_rx_get_reorder_delay(rx);
        }
    }
    wq_srtp_destroy(protect);
    rtp_rx_destroy(rx);
    return 0;
}
