// The transmitter's report and its answers to retransmission feedback.
#include <cstdio>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/encryption/wq_srtp.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "media/media_common/rtp_transmitter/rtp_tx.h"
#include "media/media_common/rtp_transmitter/rtp_tx_internal.h"

namespace {

// Tracks how much of buffer the report has filled; used never passes size - 1, so the terminator
// always fits.
struct Out {
    char *buffer;
    size_t size;
    size_t used;
};

// Advances by a formatted length n; when n reaches the room left (the text was cut), used stops at
// size - 1. With size 64 and used 60, n = 10 leaves room 4 and used becomes 63.
void put(Out *o, uint32_t n)
{
    const size_t room = o->size - o->used;
    o->used += n < room ? n : room - 1;
}

} // namespace

size_t rtp_tx_get_report(rtp_tx *tx, char *buffer, size_t size, bool reset)
{
    if (buffer == nullptr || size == 0)
        return 0;
    buffer[0] = '\0';
    Out o = {buffer, size, 0};
    const uint32_t failures = tx->encryption_failures.load();
    if (failures != 0)
        put(&o, wq_snprintf(buffer + o.used, size - o.used, "EncryptionFailed %d\n", static_cast<int>(failures)));
    // Timestamp and NTP value are copied together under the lock so the pair comes from the same
    // packet.
    wq_native_mutex_lock(tx->lock);
    const uint32_t timestamp = tx->lipsync_timestamp;
    uint64_t ntp = tx->lipsync_ntp;
    wq_native_mutex_unlock(tx->lock);
    const int64_t skew = rtp_tx_get_additional_skew();
    // A positive skew moves a skew target's NTP value later by the skew, and a negative one moves
    // every other transmitter's by its magnitude; the other two cases leave ntp as taken.
    if (skew != 0) {
        wq_printf("additional skew %d\n", static_cast<int>(static_cast<uint32_t>(skew)));
        if (tx->skew_target && skew > 0)
            ntp += static_cast<uint64_t>(skew);
        else if (!tx->skew_target && skew < 0)
            ntp += static_cast<uint64_t>(-skew);
    }
    uint32_t roc = 0;
    if (wq_srtp_get_roc(tx->srtp, tx->ssrc, &roc))
        put(&o, wq_snprintf(buffer + o.used, size - o.used, "SrtpROC %d\n", static_cast<int>(roc)));
    put(&o, wq_snprintf(buffer + o.used, size - o.used, "LipSyncRTP %L32x\nLipSyncNTP %L64x\n", timestamp, ntp));
    wq_native_mutex_lock(tx->lock);
    // The RTX buffer's lines are added only when at least one byte beyond the terminator is still
    // free.
    if (tx->rtx != nullptr && o.used + 1 < size)
        o.used += rtp_rtx_tx_report(tx->rtx, buffer + o.used, size - o.used);
    // The RTX buffer follows the builder's RTX mode on the sending thread
    // only: the builder's settings belong to that thread.
    wq_native_mutex_unlock(tx->lock);
    // Subtracting the count shown, instead of storing zero, keeps failures the sender adds
    // meanwhile: 5 shown, 2 more arrive, 2 remain.
    if (reset)
        tx->encryption_failures.fetch_sub(failures);
    return o.used;
}

bool rtp_tx_get_rtx_stats(rtp_tx *tx, rtp_rtx_tx_stats *stats)
{
    wq_native_mutex_lock(tx->lock);
    // False without an RTX buffer; the lock keeps the buffer from being destroyed during the read.
    const bool have = tx->rtx != nullptr && rtp_rtx_tx_get_stats(tx->rtx, stats);
    wq_native_mutex_unlock(tx->lock);
    return have;
}

void rtp_tx_handle_rtx_feedback(rtp_tx *tx, const uint8_t *message, size_t length)
{
    // The transmitter's lock keeps the buffer alive while it answers; the
    // buffer's own lock serialises it against the sending thread.
    wq_native_mutex_lock(tx->lock);
    if (tx->rtx != nullptr && !rtp_rtx_tx_handle_feedback(tx->rtx, message, length))
        wq_printf("rtp_tx %s: malformed rtx feedback (%d bytes)\n", tx->name, static_cast<int>(length));
    wq_native_mutex_unlock(tx->lock);
}
