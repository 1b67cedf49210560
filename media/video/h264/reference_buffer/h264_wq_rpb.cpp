/*
 * Implements the reference picture buffer that both codec ends keep, plus its 24-byte type-3
 * messages and the decoder's side of the protocol. Up to eight slots hold surfaces that the
 * owner's reference and release callbacks keep alive; count tracks the filled ones against a
 * capacity of seven. Pruning, eviction and the free-slot check decide what leaves the buffer. On
 * the decoder, h264_decoder_wq_rpb_message records a pending acknowledgement request or serves a
 * repair. h264_decoder_wq_rpb then runs at the end of each picture: it checks the picture against
 * the pending request, stores it if it matches, and sends one ACK or NACK, possibly preceded by a
 * re-acknowledgement.
 */
#include "media/video/h264/reference_buffer/h264_wq_rpb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/video/videosurface/videosurface.h"

namespace {

// Writes v in little-endian byte order, which fixes the wire layout whatever the host order is.
void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// a is later than b (signed 32-bit difference).
int32_t ts_diff(uint32_t a, uint32_t b)
{
    // Positive when a is later, even across wrap. For example, a=5 and b=0xFFFFFFF0 give 21.
    return (int32_t)(a - b);
}

bool both_rps(uint32_t a, uint32_t b)
{
    // The feature is on only when both the advertised word and the peer's word carry the bit.
    return (a & H264_RPB_FEATURE) && (b & H264_RPB_FEATURE);
}

} // namespace

void h264_wq_rpb_check_marker(const h264_wq_rpb *rpb)
{
    // A destroyed record carries the dead marker, so any call on it stops the process here.
    if (!rpb || rpb->marker != H264_WQ_RPB_MARKER) {
        fprintf(stderr, "assertion failed: rpb->marker==MARKER_VAL\n");
        abort();
    }
}

uint64_t h264_wq_rpb_now_us(const h264_wq_rpb *rpb)
{
    // Without a clock callback every time reads as 0.
    return rpb->clock.now_us ? rpb->clock.now_us(rpb->clock.user) : 0;
}

uint64_t h264_wq_rpb_now_90khz(const h264_wq_rpb *rpb)
{
    // Converts microseconds to 90 kHz ticks. For example, 1,000,000 µs becomes 90,000 ticks.
    return h264_wq_rpb_now_us(rpb) * 9 / 100;
}

h264_wq_rpb *h264_wq_rpb_create(const h264_rpb_clock *clock, const h264_rpb_surface_ops *ops)
{
    h264_wq_rpb *rpb = (h264_wq_rpb *)calloc(1, sizeof(h264_wq_rpb));
    if (!rpb)
        return nullptr;
    rpb->marker = H264_WQ_RPB_MARKER;
    rpb->capacity = H264_WQ_RPB_CAPACITY;
    // 27000 ticks is 300 ms at 90 kHz.
    rpb->rtt = 27000;
    rpb->ack_ratio = 1.0f;
    rpb->refresh_interval = 5400000;
    if (clock)
        rpb->clock = *clock;
    rpb->ops = ops;
    // The two microsecond stamps and the 90 kHz reset stamp all start at creation time.
    rpb->created_time = rpb->last_good_time = h264_wq_rpb_now_us(rpb);
    rpb->last_reset_time = h264_wq_rpb_now_90khz(rpb);
    return rpb;
}

void h264_wq_rpb_destroy(h264_wq_rpb *rpb)
{
    if (!rpb)
        return;
    h264_wq_rpb_check_marker(rpb);
    // Every filled slot goes back through the release callback before the record is freed.
    for (int i = 0; i < H264_WQ_RPB_SLOTS; i++)
        h264_wq_rpb_release(rpb, i);
    rpb->marker = H264_WQ_RPB_MARKER_DEAD;
    free(rpb);
}

void h264_wq_rpb_reset(h264_wq_rpb *rpb)
{
    h264_wq_rpb_check_marker(rpb);
    for (int i = 0; i < H264_WQ_RPB_SLOTS; i++)
        h264_wq_rpb_release(rpb, i);
    // Besides emptying the slots, a reset clears the bad-event count and the forced reset, and
    // restamps the reset time.
    rpb->count = 0;
    rpb->bad_events = 0;
    rpb->force_reset = 0;
    rpb->last_reset_time = h264_wq_rpb_now_90khz(rpb);
}

int h264_wq_rpb_find(const h264_wq_rpb *rpb, uint32_t ts)
{
    h264_wq_rpb_check_marker(rpb);
    // Returns the first filled slot with that timestamp; empty slots never match.
    for (int i = 0; i < H264_WQ_RPB_SLOTS; i++)
        if (rpb->surf[i].surface && rpb->surf[i].timestamp == ts)
            return i;
    return -1;
}

int h264_wq_rpb_find_acknowledged(const h264_wq_rpb *rpb)
{
    h264_wq_rpb_check_marker(rpb);
    for (int i = 0; i < H264_WQ_RPB_SLOTS; i++)
        if (rpb->surf[i].surface && (rpb->surf[i].flags & H264_RPB_ACKNOWLEDGED))
            return i;
    return -1;
}

void h264_wq_rpb_release(h264_wq_rpb *rpb, int slot)
{
    h264_wq_rpb_check_marker(rpb);
    // A slot of -1, one out of range, or an empty one is ignored, so a failed find can be passed
    // straight in.
    if (slot < 0 || slot >= H264_WQ_RPB_SLOTS || !rpb->surf[slot].surface)
        return;
    h264_rpb_entry &e = rpb->surf[slot];
    if (e.flags & H264_RPB_REPAIR)
        rpb->repairs_released++;
    if (rpb->ops && rpb->ops->release)
        rpb->ops->release(e.surface);
    // Zeroing the slot makes its null surface mark it as empty.
    memset(&e, 0, sizeof(e));
    rpb->count--;
}

int h264_wq_rpb_prune(h264_wq_rpb *rpb, uint32_t ts, bool drop_acknowledged)
{
    h264_wq_rpb_check_marker(rpb);
    // A prune point earlier than the last acknowledged picture forgets that picture, so no
    // re-acknowledgements are sent for it.
    if (rpb->last_acked_hash != 0 && ts_diff(ts, (uint32_t)rpb->last_acked_ts) < 0) {
        rpb->last_acked_ts = 0;
        rpb->last_acked_hash = 0;
        rpb->reack_count = 0;
    }
    int released = 0;
    for (int i = 0; i < H264_WQ_RPB_SLOTS; i++) {
        const h264_rpb_entry &e = rpb->surf[i];
        if (!e.surface)
            continue;
        bool acknowledged = (e.flags & H264_RPB_ACKNOWLEDGED) != 0;
        bool older = ts_diff(ts, e.timestamp) > 0;
        // For example, with slots at 100 (acknowledged), 200 and 300: prune(300, false) keeps 100
        // and drops 200, plus 300 if it is unacknowledged. prune(300, true) drops 100 and 200 and
        // keeps 300.
        bool drop = older && (drop_acknowledged || !acknowledged);
        if (!drop_acknowledged && e.timestamp == ts && !acknowledged)
            drop = true;
        if (drop) {
            h264_wq_rpb_release(rpb, i);
            released++;
        }
    }
    return released;
}

bool h264_wq_rpb_add_surface(h264_wq_rpb *rpb, void *surface, uint32_t ts, uint32_t hash, uint32_t flags)
{
    h264_wq_rpb_check_marker(rpb);
    // A null surface or a timestamp already in the buffer is refused.
    if (!surface || h264_wq_rpb_find(rpb, ts) >= 0)
        return false;
    if (!(flags & H264_RPB_CLEAN)) {
        printf("h264_wq_rpb: add_surface that is not in sync\n");
        return false;
    }
    // When full, the eviction picks the unacknowledged entry farthest behind newest_ts, skipping
    // protected_ts. Ties go to the later slot. If no entry qualifies, release(-1) does nothing.
    if (rpb->count == rpb->capacity) {
        // evict the oldest unacknowledged surface the encoder does not protect
        int victim = -1;
        uint32_t oldest = 0;
        for (int i = 0; i < H264_WQ_RPB_SLOTS; i++) {
            const h264_rpb_entry &e = rpb->surf[i];
            if (!e.surface || (e.flags & H264_RPB_ACKNOWLEDGED) || e.timestamp == rpb->protected_ts)
                continue;
            uint32_t age = rpb->newest_ts - e.timestamp;
            if (victim < 0 || age >= oldest) {
                victim = i;
                oldest = age;
            }
        }
        h264_wq_rpb_release(rpb, victim);
    }
    for (int i = 0; i < H264_WQ_RPB_SLOTS; i++) {
        h264_rpb_entry &e = rpb->surf[i];
        if (e.surface)
            continue;
        // With a reference callback the buffer holds its own reference; without one it stores the
        // caller's pointer.
        e.surface = rpb->ops && rpb->ops->reference ? rpb->ops->reference(surface) : surface;
        e.timestamp = ts;
        e.hash = hash;
        e.flags = flags;
        e.repair_uses = 0;
        rpb->count++;
        // newest_ts becomes this timestamp even if it is older than entries already held.
        rpb->newest_ts = ts;
        return true;
    }
    return false;
}

int h264_wq_rpb_free_slots(h264_wq_rpb *rpb, uint32_t now_ts, uint32_t rtt)
{
    h264_wq_rpb_check_marker(rpb);
    // Acts only when fewer than two slots are free. For example, rtt 27000 gives a limit of 54000
    // ticks, and the floor is 9009, so the limit is at least 18018. Unacknowledged entries older
    // than the limit are released while more than one entry remains.
    if (rpb->capacity - rpb->count < 2) {
        uint32_t limit = 2 * (rtt > 9009 ? rtt : 9009);
        for (int i = 0; i < H264_WQ_RPB_SLOTS; i++) {
            const h264_rpb_entry &e = rpb->surf[i];
            if (e.surface && !(e.flags & H264_RPB_ACKNOWLEDGED) && rpb->count > 1 && now_ts - e.timestamp > limit)
                h264_wq_rpb_release(rpb, i);
        }
    }
    return rpb->capacity - rpb->count;
}

float h264_wq_rpb_ack_ratio(const h264_wq_rpb *rpb)
{
    return rpb ? rpb->ack_ratio : 1.0f;
}

uint32_t h264_rpb_history_hash(uint32_t previous, uint32_t timestamp, const char *label)
{
    // Only the low 24 bits of the timestamp enter the hash.
    return videosurface_history_hash(previous, timestamp & 0xFFFFFFu, label);
}

void h264_rpb_message_write(uint8_t out[H264_RPB_MESSAGE_BYTES], const h264_rpb_message *m)
{
    // Header bytes are version 0x12, type 3, 0 and payload length 16, followed by a zero word and
    // then the four fields little-endian at offsets 8, 12, 16 and 20.
    out[0] = 0x12;
    out[1] = 3;
    out[2] = 0;
    out[3] = 16;
    put_le32(out + 4, 0);
    put_le32(out + 8, m->flags);
    put_le32(out + 12, m->timestamp);
    put_le32(out + 16, m->value1);
    put_le32(out + 20, m->value2);
}

bool h264_rpb_message_read(const uint8_t *bytes, size_t length, h264_rpb_message *m)
{
    // Bytes 4 to 7 are not read.
    if (!bytes || length < H264_RPB_MESSAGE_BYTES || bytes[0] != 0x12 || bytes[1] != 3 || bytes[2] != 0 ||
        bytes[3] != 16)
        return false;
    m->flags = le32(bytes + 8);
    m->timestamp = le32(bytes + 12);
    m->value1 = le32(bytes + 16);
    m->value2 = le32(bytes + 20);
    return true;
}

// ---------------------------------------------------------------- decoder

namespace {

h264_wq_rpb *decoder_buffer(h264_wq_rpb **slot, const h264_rpb_decoder_env *env)
{
    // The buffer is created on first need with the environment's clock and surface table.
    if (!*slot)
        *slot = h264_wq_rpb_create(&env->clock, env->ops);
    return *slot;
}

void send(const h264_rpb_decoder_env *env, const uint8_t *bytes, size_t length)
{
    // With no output callback the feedback is dropped.
    if (env->output)
        env->output(env->output_user, bytes, length, env->ssrc);
}

} // namespace

bool h264_decoder_wq_rpb_message(h264_wq_rpb **slot, const h264_rpb_decoder_env *env, void **repair_reference,
                                 uint32_t *repair_id, const uint8_t *bytes, size_t length)
{
    h264_rpb_message m;
    // A message that does not parse is ignored but still reported as handled.
    if (!h264_rpb_message_read(bytes, length, &m))
        return true;
    if (m.flags & H264_RPB_MSG_ACK_REQUEST) {
        // value2 is taken as the expected hash only when the HASH flag is set; 0 accepts any hash.
        uint32_t hash = (m.flags & H264_RPB_MSG_HASH) ? m.value2 : 0;
        // The request is recorded as pending only when both feature words have the bit; the next
        // picture step answers it.
        if (both_rps(env->advertised_caps, env->peer_caps)) {
            h264_wq_rpb *rpb = decoder_buffer(slot, env);
            if (rpb) {
                rpb->expected_ts = m.timestamp;
                rpb->expected_hash = hash;
                rpb->pending = 1;
            }
        }
        // value1 names the acknowledged picture the encoder keeps. Everything older goes,
        // acknowledged or not, and that picture itself stays.
        if (*slot && (m.flags & H264_RPB_MSG_ACKED_REFERENCE)) {
            (*slot)->protected_ts = m.value1;
            h264_wq_rpb_prune(*slot, m.value1, true);
        }
        return true;
    }
    if (m.flags & H264_RPB_MSG_REPAIR) {
        h264_wq_rpb *rpb = *slot;
        // A repair without a buffer fails.
        if (!rpb)
            return false;
        int i = h264_wq_rpb_find(rpb, m.timestamp);
        // When the named picture is not held, REPAIR_FAILED goes back with the same timestamp.
        if (i < 0) {
            printf("=====> h264 dec repair failed\n");
            uint8_t out[H264_RPB_MESSAGE_BYTES];
            h264_rpb_message failed = {H264_RPB_MSG_REPAIR_FAILED, m.timestamp, 0, 0};
            h264_rpb_message_write(out, &failed);
            send(env, out, sizeof(out));
            return false;
        }
        h264_wq_rpb_prune(rpb, m.timestamp, true);
        i = h264_wq_rpb_find(rpb, m.timestamp);  // the prune never drops it, but the slot is read again
        // The repaired-from picture becomes acknowledged, so later unforced prunes and evictions
        // keep it.
        rpb->surf[i].flags |= H264_RPB_ACKNOWLEDGED;
        if (repair_reference) {
            // The old repair reference is released before the new reference is taken, so the
            // caller holds exactly one.
            if (*repair_reference && rpb->ops && rpb->ops->release)
                rpb->ops->release(*repair_reference);
            void *s = rpb->surf[i].surface;
            *repair_reference = rpb->ops && rpb->ops->reference ? rpb->ops->reference(s) : s;
        }
        if (repair_id)
            *repair_id = m.value1;
        return true;
    }
    return true;
}

bool h264_decoder_wq_rpb(h264_wq_rpb **slot, const h264_rpb_decoder_env *env, const h264_rpb_picture *p, bool synced)
{
    // A null picture gets no feedback and clears no pending request.
    if (!p)
        return false;
    // If either side lacks the feature, the buffer is destroyed and the slot nulled, so a later
    // message finds no buffer.
    if (!both_rps(env->advertised_caps, env->peer_caps)) {
        h264_wq_rpb_destroy(*slot);
        *slot = nullptr;
        return false;
    }
    h264_wq_rpb *rpb = decoder_buffer(slot, env);
    if (!rpb)
        return false;
    // last_good_time advances on every clean synced picture, even with nothing pending.
    bool in_sync = synced && p->clean;
    uint64_t now = h264_wq_rpb_now_us(rpb);
    if (in_sync)
        rpb->last_good_time = now;
    if (!rpb->pending)
        return false;
    bool added = false;
    if (in_sync) {
        // A match needs the pending timestamp and, if one was given, the hash.
        in_sync = rpb->expected_ts == p->timestamp && (rpb->expected_hash == 0 || rpb->expected_hash == p->hash);
        // Only a picture the buffer took is acknowledged: a repair that
        // names one it could not keep would fail a round trip later.
        if (in_sync) {
            added = h264_wq_rpb_add_surface(rpb, p->surface, p->timestamp, p->hash, H264_RPB_CLEAN | H264_RPB_HELD);
            in_sync = added;
        }
    }
    // Milliseconds since the last good picture, computed in 32-bit so a wrap of the microsecond
    // count stays small. For example, 7,500,000 µs now and 1,000,000 µs last good give 6500, above
    // the 5000 warning limit.
    uint32_t age = ((uint32_t)now - (uint32_t)rpb->last_good_time) / 1000;
    uint8_t out[2 * H264_RPB_MESSAGE_BYTES];
    size_t length = 0;
    // A NACK is preceded by a repeat ACK of the last acknowledged picture, at most 10 times in a
    // row. A new ACK or a prune past it resets the count.
    if (!in_sync && rpb->last_acked_hash != 0 && rpb->reack_count < 10) {
        h264_rpb_message again = {H264_RPB_MSG_ACK, (uint32_t)rpb->last_acked_ts, (uint32_t)rpb->last_acked_hash, age};
        h264_rpb_message_write(out, &again);
        length += H264_RPB_MESSAGE_BYTES;
        rpb->reack_count++;
    }
    // The feedback names the requested timestamp, not the picture's, with the picture's hash and
    // the age.
    h264_rpb_message fb = {in_sync ? H264_RPB_MSG_ACK : H264_RPB_MSG_NACK, rpb->expected_ts, p->hash, age};
    // The reset request is sent once and then cleared.
    if (rpb->reset_request) {
        fb.flags |= H264_RPB_MSG_RESET_REQUEST;
        rpb->reset_request = 0;
    }
    if (age > 5000)
        printf("h264_decoder_wq_rpb:  out of sync for %d ms\n", (int)age);
    h264_rpb_message_write(out + length, &fb);
    length += H264_RPB_MESSAGE_BYTES;
    // The acknowledged picture is remembered for later re-acknowledgements.
    if (in_sync) {
        rpb->last_acked_ts = (int32_t)rpb->expected_ts;
        rpb->last_acked_hash = (int32_t)p->hash;
        rpb->reack_count = 0;
    }
    send(env, out, length);
    // Clearing pending means each request gets exactly one feedback.
    rpb->pending = 0;
    return added;
}

int h264_decoder_wq_rpb_check(h264_wq_rpb *rpb, const h264_rpb_picture *p, bool set_reset_request)
{
    // With nothing pending, or no buffer or picture, there is nothing to check.
    if (!rpb || !p || !rpb->pending)
        return 0;
    if (rpb->expected_ts != p->timestamp)
        return 28;
    if (rpb->expected_hash != 0 && rpb->expected_hash != p->hash) {
        if (set_reset_request)
            rpb->reset_request = 1;
        return 27;
    }
    return 0;
}
