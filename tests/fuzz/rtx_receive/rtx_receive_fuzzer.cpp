// Splits the input into datagrams (1-byte length, then bytes) and puts each
// into an RTX receive window (element ID 5), draining it and asking for
// feedback after every one; the feedback goes to a transmit buffer holding a
// few packets, and every 32-byte datagram is also tried as feedback.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_retransmission.h"

namespace {
rtp_rtx_tx *g_tx = nullptr;
void onFeedback(void *, uint16_t base, uint32_t ssrc, uint32_t low, uint32_t high)
{
    uint8_t m[RTP_RTX_FEEDBACK_BYTES];
    rtp_rtx_feedback_write(m, 1, base, ssrc, static_cast<uint64_t>(high) << 32 | low);
    rtp_rtx_tx_handle_feedback(g_tx, m, sizeof m);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    rtp_context *rtp = rtp_get_default_context();
    g_tx = rtp_rtx_tx_create(rtp, 5, "fuzz tx");
    rtp_rtx_tx_set_send_function(g_tx, nullptr, [](void *, rtp_packet *) {});
    for (uint16_t s = 0; s < 8; s++) {
        const uint8_t bytes[] = {0x90, 96, 0, static_cast<uint8_t>(s), 0, 0, 0, 1, 0, 0, 0, 7, 0xBE, 0xDE, 0, 2,
                                 0x53, 0, 0, 0, 0, 0, 0, 0, 1};
        rtp_packet *p = rtp_packet_create_from_data(rtp, bytes, sizeof bytes, "held", false);
        rtp_rtx_tx_stamp(g_tx, p);
        rtp_rtx_tx_add(g_tx, p);
        rtp_packet_release(p);
    }
    rtp_rtx_rx *rx = rtp_rtx_rx_create(rtp, 5, onFeedback, nullptr, "fuzz rx");
    size_t at = 0;
    while (at < size) {
        const size_t n = data[at] < size - at - 1 ? data[at] : size - at - 1;
        const uint8_t *datagram = data + at + 1;
        at += 1 + n;
        if (n == RTP_RTX_FEEDBACK_BYTES)
            rtp_rtx_tx_handle_feedback(g_tx, datagram, n);
        rtp_packet *p = rtp_packet_create_from_data(rtp, datagram, n, "fuzz", false);
        if (p->flags & RTP_PACKET_VALID)
            rtp_rtx_rx_put(rx, p);
        rtp_packet_release(p);
        while (rtp_packet *out = rtp_rtx_rx_get(rx))
            rtp_packet_release(out);
        rtp_rtx_rx_feedback(rx);
        if (rtp_rtx_rx_held(rx) > RTP_RTX_RX_RING)
            __builtin_trap();
    }
    char report[256];
    rtp_rtx_tx_report(g_tx, report, sizeof report);
    rtp_rtx_rx_destroy(rx);
    rtp_rtx_tx_destroy(g_tx);
    return 0;
}
