/*
 * Relays a received RTP video stream to encoders that can forward it without re-encoding. A
 * source, looked up by id through a global bucket table, gathers one frame's packets in
 * video_passthrough_add_packet. video_passthrough_update_stats then updates the rate and loss
 * estimates and hand_over packs the packets into one RTP surface, which is queued on every joined
 * entry. An encoder joins with video_passthrough_check_join, takes surfaces with
 * video_passthrough_get_surfaces and ends with video_passthrough_release_entry. The source's
 * reference_count is guarded by g_table_lock and the other source and entry fields by the source's
 * lock; only the entry's active is atomic.
 */
#include "media/video/passthrough/video_passthrough.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/connection/video_trace.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"

struct video_passthrough;

// One encoder's subscription to a source, linked into the source's entries list: its limits, the
// decision flags from the last check_join and a queue of RTP surfaces waiting to be taken.
struct video_passthrough_entry {
    video_passthrough *source;
    video_passthrough_entry *next;
    // Only compared by pointer: check_join finds the calling encoder's entry by matching this
    // clock.
    media_clock *clock; // identifies the encoder
    // Set by video_passthrough_entry_request_key_frame and OR-ed across entries in refresh_check;
    // cleared when an intra surface is queued or when a refresh is reported due.
    uint8_t request;    // the encoder asks for a key frame
    // refresh_check counts the entries with this set; when all of them have it, an asked refresh
    // waits 91000 instead of 180000 ticks.
    uint8_t second;
    uint8_t exact;
    uint8_t option;
    // Set when the queue was dropped or the timestamps ran too far from the target; the next
    // get_surfaces empties the queue, zeroes taken and reports the reset.
    uint8_t reset;
    uint32_t bit_rate_limit, mbps_limit, frame_size_limit, packet_size_limit;
    uint32_t accepted_features;
    uint32_t frame_interval_limit;
    // taken counts surfaces handed out since the last reset; while it is zero, get_surfaces sets
    // offset afresh from the caller's times.
    uint32_t num_surfaces, taken;
    uint32_t accepted_mask, debug_flags;
    // Added to a surface's RTP timestamp to place it on the caller's target timeline.
    int64_t offset;
    uint64_t last_output;
    uint64_t last_take_us;
    // Time of the first surface queued since the last take; hand_over and check_join use it for
    // the one-second age limit.
    uint64_t first_queue_us; // 0 = unset
    // 1 from a joining check_join until release_entry; the compare-exchanges assert that joins and
    // releases alternate.
    std::atomic<int32_t> active;
    uint32_t marker;
    char name[33];
    uint8_t can_join;
    // Each slot holds its own surface reference; index 0 is the oldest and the one taken next.
    videosurface *queue[VIDEO_PASSTHROUGH_MAX_SURFACES];
};

// One relayed stream. reference_count counts the creator's reference, each access and each joined
// entry, and is guarded by g_table_lock.
struct video_passthrough {
    uint32_t marker;
    media_environment *environment;
    media_clock *clock;
    uint64_t id;
    // Reasons for a key-frame refresh; both are cleared when refresh_check reports one due.
    uint8_t refresh_asked, discontinuity;
    uint8_t has_entries;
    uint8_t option;
    // Nonzero lets hand_over run the parser; it starts at 1 and set_params can change it.
    uint8_t parse;
    // Set by close_loss_window when at least two of the last five loss windows were lossy; it
    // raises VP_FLAG_RX_LOSS.
    uint8_t receive_loss;
    int32_t reference_count;
    // frames_total only grows; frames counts the frames of the current measurement.
    uint32_t frames_total, frames;
    uint32_t macroblocks_per_second;
    uint32_t frame_interval;
    uint32_t ssrc;
    uint32_t bit_rate;
    uint32_t macroblocks_per_frame;
    uint32_t packet_size;
    uint64_t measurement_start; // 0 = not measuring
    // Start of the current loss window, in RTP timestamp ticks.
    uint64_t window_start;
    uint64_t last_frame_timestamp;
    uint64_t bits;
    uint64_t macroblock_total;
    uint32_t largest_payload;
    uint32_t expected_packets, lost_packets;
    // One bit per closed loss window, newest in bit 0; a set bit means that window was lossy.
    uint32_t loss_history;
    uint32_t feature_flags;
    uint32_t debug_flags;
    // Completed estimates since the last reset; above 1 they smooth rate drops and packet size,
    // above 3 the windows double.
    uint32_t estimates;
    uint32_t packets;
    uint32_t num_entries;
    uint32_t accepted_mask;
    uint16_t expected_sequence;
    const video_passthrough_parser_ops *parser_ops;
    void *parser;
    uint32_t last_ssrc;
    bool seen_packets;
    bool loss_in_frame;
    uint64_t last_packet_time;
    // Times of the last two refreshes on the 90 kHz clock, [0] the newest.
    uint64_t refresh_times[2];
    // Packets of the frame being gathered, each with a reference taken in add_packet; hand_over
    // passes them to the surface.
    rtp_packet *pkt[MAX_RTP_SURFACE_PACKETS];
    uint32_t num_packets;
    uint32_t cabac, fragmented;
    video_passthrough_entry *entries;
    video_trace_subscription trace;
    char name[33];
    std::mutex lock;
};

namespace {

// One second: an entry whose oldest queued surface is older than this is dropped or reset.
constexpr uint64_t kAgeLimitUs = 1000000;

// One table slot; id is stored so that an id which maps to the same slot but is not the current
// source finds nothing.
struct bucket {
    uint64_t id;
    video_passthrough *source;
};

std::mutex g_table_lock;
bucket g_table[VIDEO_PASSTHROUGH_BUCKETS];
// Ids only count up, so a released id is never handed out again.
std::atomic<uint64_t> g_next_id{VIDEO_PASSTHROUGH_FIRST_ID};

// The stand-in parser: notes the stream and flags a discontinuity on an
// SSRC change or a jump of the time stamps.
struct standin_parser {
    // False until the first surface, so the first one can never be flagged as a discontinuity.
    bool started;
    uint32_t ssrc;
    uint32_t timestamp;
};
// May return null when allocation fails; standin_parse then does nothing.
void *standin_create(media_environment *) { return new (std::nothrow) standin_parser(); }
void standin_parse(void *p, videosurface *rtp, uint8_t *discontinuity)
{
    standin_parser *sp = static_cast<standin_parser *>(p);
    videosurface_rtp_list *list = videosurface_rtp_packets(rtp);
    if (sp == nullptr || list == nullptr || list->num_packets == 0)
        return;
    const rtp_packet *first = list->packets[0];
    // The difference is taken in 32 bits and read as signed, so a timestamp wrap counts as a small
    // step: 0xFFFFFF00 to 0x00000100 gives 512. A step beyond 270000 ticks either way is flagged.
    const int32_t jump = static_cast<int32_t>(first->timestamp - sp->timestamp);
    if (sp->started && (first->ssrc != sp->ssrc || jump > 270000 || jump < -270000))
        *discontinuity = 1;
    sp->started = true;
    sp->ssrc = first->ssrc;
    sp->timestamp = first->timestamp;
}
void standin_destroy(void *p) { delete static_cast<standin_parser *>(p); }
const video_passthrough_parser_ops kStandinParser = {standin_create, standin_parse, standin_destroy};
// Each source copies this pointer when created, so a later change only affects sources created
// after it.
std::atomic<const video_passthrough_parser_ops *> g_parser_ops{&kStandinParser};

// The expected marker value is derived from the field's own address, so a freed or overwritten
// record fails the assert.
void check_source(const video_passthrough *vp)
{
    wq_media_assert(wq_media_marker_value(&vp->marker) == vp->marker, "media marker check failed [%s; is %x expected %x]",
                    "video passthrough", vp->marker, wq_media_marker_value(&vp->marker));
}

void check_entry(const video_passthrough_entry *pe)
{
    wq_media_assert(wq_media_marker_value(&pe->marker) == pe->marker, "media marker check failed [%s; is %x expected %x]",
                    "passthrough entry", pe->marker, wq_media_marker_value(&pe->marker));
}

uint64_t now_us(const video_passthrough *vp) { return media_clock_get_us(vp->clock); }
uint64_t now_90khz(const video_passthrough *vp) { return media_clock_get_90khz(vp->clock); }

// Keeps at most 32 characters plus the terminator; a null name becomes empty.
void copy_name(char *out, const char *name)
{
    snprintf(out, 33, "%s", name != nullptr ? name : "");
}

// Drops the queue's reference on each queued surface.
void empty_queue(video_passthrough_entry *pe)
{
    wq_media_assert(pe->num_surfaces <= VIDEO_PASSTHROUGH_MAX_SURFACES,
                    "pe->num_surfaces<=VIDEO_PASSTHROUGH_MAX_SURFACES");
    for (uint32_t i = 0; i < pe->num_surfaces; i++)
        videosurface_destroy(pe->queue[i]);
    pe->num_surfaces = 0;
}

// The entry must be inactive, meaning no encoder holds it between check_join and release_entry;
// the marker is made dead before delete.
void destroy_entry(video_passthrough_entry *pe)
{
    check_entry(pe);
    wq_media_assert(pe->active.load() == 0, "pe->active==0");
    empty_queue(pe);
    pe->marker = WQ_MEDIA_MARKER_DEAD;
    delete pe;
}

void release_packets(video_passthrough *vp)
{
    for (uint32_t i = 0; i < vp->num_packets; i++)
        rtp_packet_release(vp->pkt[i]);
    vp->num_packets = 0;
}

// Runs when the last reference is gone or when create cannot place the source; every remaining
// entry must be inactive for destroy_entry's assert to hold.
void free_source(video_passthrough *vp)
{
    release_packets(vp);
    while (vp->entries != nullptr) {
        video_passthrough_entry *pe = vp->entries;
        vp->entries = pe->next;
        destroy_entry(pe);
    }
    if (vp->parser != nullptr)
        vp->parser_ops->destroy(vp->parser);
    vp->marker = WQ_MEDIA_MARKER_DEAD;
    delete vp;
}

// Id 0 is never valid, since create returns 0 on failure. The reference is added under the table
// lock, so the source cannot be freed between the lookup and the increment.
video_passthrough *acquire(uint64_t id)
{
    if (id == 0)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_table_lock);
    bucket &b = g_table[id % VIDEO_PASSTHROUGH_BUCKETS];
    if (b.id != id || b.source == nullptr)
        return nullptr;
    video_passthrough *vp = b.source;
    check_source(vp);
    wq_media_assert(vp->reference_count < VP_MAX_REF - 1, "vp->reference_count<VP_MAX_REF");
    vp->reference_count++;
    return vp;
}

// The count drops under the table lock, but the source is freed after the lock is let go. The slot
// is cleared only if it still points at this source.
void release(video_passthrough *vp)
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(g_table_lock);
        wq_media_assert(vp->reference_count > 0, "vp->reference_count>0");
        last = --vp->reference_count == 0;
        if (last) {
            bucket &b = g_table[vp->id % VIDEO_PASSTHROUGH_BUCKETS];
            if (b.source == vp)
                b = bucket{0, nullptr};
        }
    }
    if (last)
        free_source(vp);
}

// An id's source for the length of one call.
struct access {
    // Null when the id is unknown or already released; the destructor then does nothing.
    video_passthrough *vp;
    explicit access(uint64_t id) : vp(acquire(id)) {}
    ~access()
    {
        if (vp != nullptr)
            release(vp);
    }
    access(const access &) = delete;
    access &operator=(const access &) = delete;
};

// Rounds each side up to whole 16-pixel macroblocks: 1280 x 720 gives 80 x 45 = 3600.
uint32_t macroblocks_of(const videosurface *s)
{
    return static_cast<uint32_t>((s->width + 15) / 16) * static_cast<uint32_t>((s->height + 15) / 16);
}

void start_measurement(video_passthrough *vp, uint64_t ts)
{
    vp->measurement_start = ts;
    vp->bits = 0;
    vp->macroblock_total = 0;
    vp->frames = 0;
    vp->largest_payload = 0;
}

// The window is 90000 ticks, or 180000 after more than three estimates, and it closes once more
// than half of it has passed and some packet carried over 10 payload bytes. Time going backwards
// or a gap beyond 540000 restarts the window without recording it. More than 1% lost makes a
// window lossy: 2 lost of 150 expected gives 200 > 150.
void close_loss_window(video_passthrough *vp, uint64_t ts)
{
    const uint64_t window = vp->estimates > 3 ? 180000 : 90000;
    if (ts < vp->window_start || ts - vp->window_start > 540000) {
        vp->window_start = ts;
        vp->expected_packets = vp->lost_packets = 0;
    } else if (ts - vp->window_start > window / 2 && vp->largest_payload > 10) {
        const bool lossy = static_cast<uint64_t>(vp->lost_packets) * 100 > vp->expected_packets;
        vp->loss_history = vp->loss_history << 1 | (lossy ? 1u : 0u);
        // Counts the set bits among the last five windows by clearing the lowest set bit on each
        // pass.
        uint32_t recent = vp->loss_history & 0x1f, count = 0;
        for (; recent; recent &= recent - 1)
            count++;
        vp->receive_loss = count > 1;
        vp->window_start = ts;
        vp->expected_packets = vp->lost_packets = 0;
    }
}

// Once more than a window has passed with more than one frame, it turns the gathered totals into
// per-second rates. With 100000 elapsed ticks and 500000 bits the rate is 500000 x 90000 / 100000
// = 450000. After two estimates a drop is smoothed: 4000000 falling towards 2000000 gives
// (60000000 + 2000000 + 4) / 16 = 3875000, while a rise is taken at once.
void estimate(video_passthrough *vp, const videosurface *s, uint64_t ts)
{
    const uint64_t window = vp->estimates > 3 ? 180000 : 90000;
    if (ts < vp->measurement_start || ts - vp->measurement_start > 540000) {
        start_measurement(vp, ts);
    } else {
        const uint64_t elapsed = ts - vp->measurement_start;
        if (elapsed > window && vp->largest_payload > 10 && vp->frames > 1) {
            vp->macroblocks_per_second = static_cast<uint32_t>(vp->macroblock_total * 90000 / elapsed);
            const uint32_t rate = static_cast<uint32_t>(vp->bits * 90000 / elapsed);
            if (vp->estimates > 1 && rate < vp->bit_rate)
                vp->bit_rate = static_cast<uint32_t>((15ull * vp->bit_rate + rate + 4) / 16);
            else
                vp->bit_rate = rate;
            if (vp->frames > 4)
                vp->frame_interval = static_cast<uint32_t>(elapsed / vp->frames) + 200;
            // After two estimates the packet size shrinks by at most 10 per estimate, but grows to
            // the largest payload at once.
            if (vp->estimates > 1 && vp->largest_payload + 10 < vp->packet_size)
                vp->packet_size -= 10;
            else
                vp->packet_size = vp->largest_payload;
            start_measurement(vp, ts);
            vp->estimates++;
        }
    }
    // A nonzero source word on the surface overrides the measured bit rate on every frame.
    if (s->metadata.source_word != 0)
        vp->bit_rate = s->metadata.source_word;
}

// Moves the gathered packets into a new RTP surface, giving their references to the surface's list
// instead of releasing them, and queues the surface with one reference per entry. The creation
// reference is dropped at the end, so the surface lives only as long as the queues hold it.
void hand_over(video_passthrough *vp, videosurface *s, uint32_t value)
{
    if (vp->num_packets == 0)
        return;
    wq_debugout("passthrough add", vp->num_packets);
    videosurface *rtp = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, s->width, s->height, false);
    // Without a surface the frame's packets are released and the frame is lost to every entry.
    if (rtp == nullptr) {
        release_packets(vp);
        return;
    }
    videosurface_copy_metadata(s, rtp);
    videosurface_copy_pane_data(s, rtp);
    rtp->mh = mhint_reference(s->mh);
    rtp->reserved_word = value;
    vp->last_frame_timestamp = rtp->metadata.rtp_timestamp;
    wq_media_assert(rtp->layout == nullptr, "rtp_surf->layout==0");
    videosurface_rtp_list *list = videosurface_rtp_packets(rtp);
    wq_media_assert(wq_media_marker_value(&list->marker) == list->marker, "rtp list marker");
    for (uint32_t i = 0; i < vp->num_packets; i++) {
        wq_media_assert(i < MAX_RTP_SURFACE_PACKETS, "i<MAX_RTP_SURFACE_PACKETS");
        wq_media_assert(vp->pkt[i] != nullptr, "vp->pkt[i]!=0");
        list->packets[i] = vp->pkt[i];
    }
    list->num_packets = vp->num_packets;
    // Read before num_packets is zeroed; the early return guarantees at least one packet. The
    // frame is complete only when no loss was seen and the last packet carries the marker bit.
    const bool whole = !vp->loss_in_frame && (vp->pkt[vp->num_packets - 1]->flags & RTP_PACKET_MARKER);
    vp->num_packets = 0;
    vp->loss_in_frame = false;
    if (whole)
        rtp->metadata.flags |= VIDEOSURFACE_FLAG_COMPLETE_FRAME;
    // The parser runs only when the surface carries no macroblock map, there are entries, parsing
    // is on and the parser was created.
    if (rtp->mh == nullptr && vp->has_entries && vp->parse && vp->parser != nullptr) {
        wq_debugout("pt h264 parse");
        vp->parser_ops->parse(vp->parser, rtp, &vp->discontinuity);
        wq_debugout("pt h264 parse ok");
    }
    const uint64_t now = now_us(vp);
    for (video_passthrough_entry *pe = vp->entries; pe != nullptr; pe = pe->next) {
        if (pe->first_queue_us == 0)
            pe->first_queue_us = now;
        // A queue holding VIDEO_PASSTHROUGH_MAX_SURFACES - 1 surfaces already counts as full, so
        // at least one slot always stays free.
        if (now - pe->first_queue_us > kAgeLimitUs || pe->num_surfaces > VIDEO_PASSTHROUGH_MAX_SURFACES - 1) {
            // Nobody has taken surfaces for a second, or the queue is full:
            // the consumer resynchronises at its next take.
            empty_queue(pe);
            pe->reset = 1;
            continue;
        }
        // A queued intra surface satisfies this entry's pending key-frame request.
        if (rtp->metadata.flags & VIDEOSURFACE_FLAG_INTRA)
            pe->request = 0;
        pe->queue[pe->num_surfaces++] = videosurface_reference(rtp);
    }
    videosurface_destroy(rtp);
}

// Unlinks without freeing; the caller destroys the entry. has_entries follows the count so that
// add_packet stops storing packets once no entry is left.
void remove_entry(video_passthrough *vp, video_passthrough_entry *pe)
{
    for (video_passthrough_entry **link = &vp->entries; *link != nullptr; link = &(*link)->next)
        if (*link == pe) {
            *link = pe->next;
            vp->num_entries--;
            break;
        }
    vp->has_entries = vp->num_entries > 0;
}

} // namespace

// Null restores the built-in parser.
void video_passthrough_set_parser_ops(const video_passthrough_parser_ops *ops)
{
    g_parser_ops.store(ops != nullptr ? ops : &kStandinParser);
}

const video_passthrough_parser_ops *video_passthrough_get_parser_ops() { return g_parser_ops.load(); }

// Returns the new id holding the caller's one reference, or 0 when allocation fails or the id's
// slot is taken; in that case the half-built source is freed. The estimates start at 4000000 bps,
// 1400-byte packets and a frame interval of 90000 ticks.
uint64_t video_passthrough_create(const video_passthrough_create_params *params)
{
    const uint64_t id = g_next_id.fetch_add(1);
    video_passthrough *vp = new (std::nothrow) video_passthrough();
    if (vp == nullptr)
        return 0;
    vp->environment = params != nullptr ? params->environment : nullptr;
    vp->clock = vp->environment != nullptr ? vp->environment->default_clock : nullptr;
    if (vp->clock == nullptr)
        vp->clock = media_environment_get_default_clock();
    vp->id = id;
    vp->parse = 1;
    vp->reference_count = 1;
    vp->frame_interval = 90000;
    vp->bit_rate = 4000000;
    vp->packet_size = 1400;
    copy_name(vp->name, params != nullptr ? params->name : nullptr);
    // Kept on the source, so destroy is always called through the same table as create.
    vp->parser_ops = g_parser_ops.load();
    vp->parser = vp->parser_ops->create(vp->environment);
    wq_media_marker_set(&vp->marker);
    {
        std::lock_guard<std::mutex> guard(g_table_lock);
        bucket &b = g_table[id % VIDEO_PASSTHROUGH_BUCKETS];
        // The slot is id modulo the bucket count; if a live source still holds it, the new id is
        // refused rather than replacing it.
        if (b.source == nullptr) {
            b = bucket{id, vp};
            return id;
        }
    }
    printf("video passthrough: bucket of id %llx taken\n", static_cast<unsigned long long>(id));
    free_source(vp);
    return 0;
}

// Returns false, storing nothing, when the id is unknown, the packet is null or no entry is
// joined. The source takes its own reference to each stored packet.
bool video_passthrough_add_packet(uint64_t id, rtp_packet *p, bool frame_start)
{
    access a(id);
    video_passthrough *vp = a.vp;
    if (vp == nullptr || p == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(vp->lock);
    if (!vp->has_entries)
        return false;
    const uint32_t payload = p->length > p->header_length ? static_cast<uint32_t>(p->length - p->header_length) : 0;
    vp->bits += static_cast<uint64_t>(payload) * 8;
    vp->largest_payload = std::max(vp->largest_payload, payload);
    vp->packets++;
    bool discontinuity = false;
    if (!(p->flags & RTP_PACKET_SUB_STREAM)) {
        // Loss is judged only at a frame's first packet and only for packets without
        // RTP_PACKET_SUB_STREAM; later packets just advance the expected number.
        if (frame_start && vp->seen_packets) {
            if (p->sequence_number == vp->expected_sequence) {
                vp->expected_packets += 1;
                discontinuity = p->ssrc != vp->last_ssrc;
            } else if (p->ssrc == vp->last_ssrc) {
                // The 16-bit cast handles wraparound: 65535 expected and 2 received gives a gap of
                // 3. A gap is counted as at most 8 lost packets.
                const uint32_t gap = std::min<uint32_t>(static_cast<uint16_t>(p->sequence_number - vp->expected_sequence), 8);
                vp->lost_packets += gap;
                vp->expected_packets += gap;
                vp->loss_in_frame = true;
                discontinuity = true;
            } else {
                vp->expected_packets += 1;
                discontinuity = true;
            }
        }
        vp->seen_packets = true;
        vp->last_ssrc = p->ssrc;
        vp->expected_sequence = static_cast<uint16_t>(p->sequence_number + 1);
    }
    vp->last_packet_time = p->time;
    // A full buffer drops the whole gathered frame so that the new packet can start over.
    if (vp->num_packets == MAX_RTP_SURFACE_PACKETS)
        release_packets(vp);
    wq_media_assert(vp->num_packets < MAX_RTP_SURFACE_PACKETS, "vp->num_packets<=MAX_RTP_SURFACE_PACKETS");
    vp->pkt[vp->num_packets++] = rtp_packet_add_ref(p);
    if (discontinuity)
        vp->discontinuity = 1;
    return true;
}

// Called once per frame after its packets were added. An SSRC change restarts the measurement with
// the default estimates; a 3600-macroblock frame then starts at 3600 x 30 / 16 = 6750 macroblocks
// per second. close_loss_window must run before estimate, because estimate's restart clears
// largest_payload, which both read.
void video_passthrough_update_stats(uint64_t id, videosurface *s, const video_passthrough_stream_record *stream,
                                    uint32_t value, uint32_t feature_flags)
{
    access a(id);
    video_passthrough *vp = a.vp;
    if (vp == nullptr || s == nullptr)
        return;
    std::lock_guard<std::mutex> guard(vp->lock);
    wq_debugout("passthrough update stats", vp->num_packets);
    const uint64_t ts = s->metadata.rtp_timestamp;
    vp->macroblocks_per_frame = macroblocks_of(s);
    vp->macroblock_total += vp->macroblocks_per_frame;
    if (stream != nullptr) {
        vp->cabac = stream->cabac;
        vp->fragmented = stream->fragmented;
    }
    vp->frames++;
    vp->frames_total++;
    if (s->metadata.ssrc != vp->ssrc) {
        vp->ssrc = s->metadata.ssrc;
        vp->measurement_start = 0;
    }
    if (feature_flags != vp->feature_flags) {
        wq_debugout("PT new ff", vp->feature_flags, feature_flags);
        if (vp->debug_flags & 1)
            printf("%s PT new ff 0x%x->0x%x\n", vp->name, vp->feature_flags, feature_flags);
        vp->feature_flags = feature_flags;
    }
    if (vp->measurement_start == 0) {
        vp->bit_rate = 4000000;
        vp->packet_size = 1400;
        vp->bits = 0;
        vp->macroblocks_per_second = vp->macroblocks_per_frame * 30 / 16;
        vp->measurement_start = ts;
        vp->macroblock_total = 0;
        vp->feature_flags = 0;
        vp->estimates = 0;
        vp->frames = 0;
        vp->window_start = ts;
    }
    close_loss_window(vp, ts);
    estimate(vp, s, ts);
    hand_over(vp, s, value);
}

void video_passthrough_ask_refresh(uint64_t id)
{
    access a(id);
    if (a.vp == nullptr)
        return;
    std::lock_guard<std::mutex> guard(a.vp->lock);
    a.vp->refresh_asked = 1;
}

// Fills result with the entry count, the exact count and the smallest packet-size limit, and sets
// refresh_due when a key frame should be asked for. A request is due after 90000 ticks, an asked
// refresh after 91000 or 180000, and a discontinuity alone after 450000. Any pending reason is
// also due once 9000 ticks passed since the last refresh and 270000 since the one before: with
// refreshes at 100000 and 500000, an asked refresh at 600000 is due.
void video_passthrough_refresh_check(uint64_t id, video_passthrough_refresh_result *result)
{
    *result = video_passthrough_refresh_result{false, 0, 0, 1400};
    access a(id);
    video_passthrough *vp = a.vp;
    if (vp == nullptr)
        return;
    std::lock_guard<std::mutex> guard(vp->lock);
    uint8_t requests = 0;
    uint32_t with_second = 0;
    for (video_passthrough_entry *pe = vp->entries; pe != nullptr; pe = pe->next) {
        requests |= pe->request;
        result->entries++;
        result->exact_entries += pe->exact;
        // The smallest limit starts at 1400 and can only fall.
        result->smallest_packet_size = std::min(result->smallest_packet_size, pe->packet_size_limit);
        with_second += pe->second != 0;
    }
    if (!vp->refresh_asked && !vp->discontinuity && !requests)
        return;
    const uint64_t now = now_90khz(vp);
    const uint64_t since = now - vp->refresh_times[0], before = now - vp->refresh_times[1];
    bool due;
    if (requests)
        due = since > 90000;
    else if (vp->refresh_asked)
        due = since > (result->entries > 0 && with_second == result->entries ? 91000u : 180000u);
    else
        due = since > 450000;
    if (!due && since > 9000 && before > 270000)
        due = true;
    if (!due)
        return;
    // Sliding the two times lets the second rule see when the refresh before the last one
    // happened.
    vp->refresh_times[1] = vp->refresh_times[0];
    vp->refresh_times[0] = now;
    vp->refresh_asked = 0;
    vp->discontinuity = 0;
    for (video_passthrough_entry *pe = vp->entries; pe != nullptr; pe = pe->next)
        pe->request = 0;
    result->refresh_due = true;
}

// Drops the gathered packets and every queued surface; entries stay joined, and their reset flags
// are left as they are.
void video_passthrough_flush(uint64_t id)
{
    access a(id);
    if (a.vp == nullptr)
        return;
    std::lock_guard<std::mutex> guard(a.vp->lock);
    release_packets(a.vp);
    a.vp->loss_in_frame = false;
    for (video_passthrough_entry *pe = a.vp->entries; pe != nullptr; pe = pe->next)
        empty_queue(pe);
}

void video_passthrough_set_trace(uint64_t id, const video_trace_subscription *subscription)
{
    access a(id);
    if (a.vp == nullptr || subscription == nullptr)
        return;
    std::lock_guard<std::mutex> guard(a.vp->lock);
    a.vp->trace = *subscription;
}

// Drops the caller's reference; if it was the last one besides this call's own, the access
// destructor frees the source.
void video_passthrough_release(uint64_t id)
{
    access a(id);
    if (a.vp != nullptr)
        release(a.vp); // the caller's reference; the access drops its own
}

// On success the caller holds a reference that it must give back with video_passthrough_release.
bool video_passthrough_acquire(uint64_t id) { return acquire(id) != nullptr; }

bool video_passthrough_get_stats(uint64_t id, uint32_t *bit_rate, uint32_t *mbps, uint32_t *mb_per_frame)
{
    access a(id);
    if (a.vp == nullptr)
        return false;
    std::lock_guard<std::mutex> guard(a.vp->lock);
    if (bit_rate != nullptr)
        *bit_rate = a.vp->bit_rate;
    if (mbps != nullptr)
        *mbps = a.vp->macroblocks_per_second;
    if (mb_per_frame != nullptr)
        *mb_per_frame = a.vp->macroblocks_per_frame;
    return true;
}

// Only fields marked present change. Option, accepted mask and debug flags are copied into entries
// when they are created, so existing entries keep their old values.
void video_passthrough_set_params(uint64_t id, const video_passthrough_params *p)
{
    access a(id);
    if (a.vp == nullptr || p == nullptr)
        return;
    std::lock_guard<std::mutex> guard(a.vp->lock);
    if (p->option_present)
        a.vp->option = p->option;
    if (p->parse_present)
        a.vp->parse = p->parse;
    if (p->accepted_present)
        a.vp->accepted_mask = p->accepted_flags;
    if (p->debug_present)
        a.vp->debug_flags = p->debug_flags;
}

// Prunes other entries whose queues aged past one second, freeing inactive ones and flagging
// active ones with queued surfaces for reset. With join false it removes the caller's entry, which
// must already be released. With join true it marks the entry active and sets a flag for every way
// the source exceeds the encoder's limits. A returned entry keeps the acquired reference until
// release_entry.
video_passthrough_entry *video_passthrough_check_join(uint64_t id, media_clock *encoder_clock, bool join,
                                                      uint32_t bit_rate_limit, uint32_t mbps_limit,
                                                      uint32_t frame_size_limit, uint32_t frame_interval_limit,
                                                      uint32_t packet_size_limit,
                                                      const video_passthrough_encoder_record *encoder,
                                                      uint32_t *flags, bool exact_allowed, const char *name)
{
    video_passthrough *vp = acquire(id);
    if (vp == nullptr)
        return nullptr;
    video_passthrough_entry *pe = nullptr;
    {
        std::lock_guard<std::mutex> guard(vp->lock);
        const uint64_t now = now_us(vp);
        for (video_passthrough_entry *e = vp->entries, *next; e != nullptr; e = next) {
            next = e->next;
            if (e->clock == encoder_clock) {
                pe = e;
                continue;
            }
            if (e->first_queue_us != 0 && now - e->first_queue_us > kAgeLimitUs) {
                if (e->active.load() == 0) {
                    remove_entry(vp, e);
                    destroy_entry(e);
                } else if (e->num_surfaces > 0) {
                    e->reset = 1;
                }
            }
        }
        if (!join) {
            if (pe != nullptr) {
                remove_entry(vp, pe);
                destroy_entry(pe);
            }
            pe = nullptr;
        } else {
            if (pe == nullptr) {
                pe = new (std::nothrow) video_passthrough_entry();
                wq_media_assert(pe != nullptr, "pe_new!=0");
                pe->source = vp;
                pe->clock = encoder_clock;
                pe->option = vp->option;
                pe->accepted_mask = vp->accepted_mask;
                pe->debug_flags = vp->debug_flags;
                pe->accepted_features = VIDEO_PASSTHROUGH_ACCEPTED_FEATURES;
                pe->last_take_us = now;
                copy_name(pe->name, name);
                wq_media_marker_set(&pe->marker);
                pe->next = vp->entries;
                vp->entries = pe;
                vp->num_entries++;
                vp->has_entries = 1;
            }
            int32_t idle = 0;
            // Joining again before release_entry fails this assert.
            wq_media_assert(pe->active.compare_exchange_strong(idle, 1), "wq_compare_exchange(&pe->active,0,1)==0");
            pe->bit_rate_limit = bit_rate_limit;
            pe->mbps_limit = mbps_limit;
            pe->frame_size_limit = frame_size_limit;
            pe->frame_interval_limit = frame_interval_limit;
            pe->packet_size_limit = packet_size_limit;
            uint32_t f = 0;
            if (mbps_limit < vp->macroblocks_per_second)
                f |= VP_FLAG_MBPS;
            if (bit_rate_limit < vp->bit_rate)
                f |= VP_FLAG_BITRATE;
            if (frame_size_limit < vp->macroblocks_per_frame)
                f |= VP_FLAG_FRAME_SIZE;
            // Reversed compared with the others: a smaller source interval means more frames than
            // the encoder allows, so 3000 against a limit of 3600 sets the flag.
            if (vp->frame_interval < frame_interval_limit)
                f |= VP_FLAG_FRAME_RATE;
            if (packet_size_limit < vp->packet_size)
                f |= VP_FLAG_PACKET_SIZE;
            if (vp->feature_flags & ~pe->accepted_features)
                f |= VP_FLAG_RX_FEATURES;
            if (vp->receive_loss)
                f |= VP_FLAG_RX_LOSS;
            if (vp->cabac && (encoder == nullptr || encoder->mode != 1))
                f |= VP_FLAG_CABAC;
            // Set unless both low bits of the encoder's flags are set.
            if (encoder == nullptr || (encoder->flags & 3) != 3)
                f |= VP_FLAG_TX_LOSS;
            if (vp->fragmented)
                f |= VP_FLAG_FRAGMENTED;
            // The encoder can join only if each raised flag is in its accepted mask; exact also
            // ignores the CABAC, receive-feature and fragmentation flags.
            pe->can_join = (f & ~pe->accepted_mask) == 0;
            pe->exact = exact_allowed && (f & ~(VP_FLAG_CABAC | VP_FLAG_RX_FEATURES | VP_FLAG_FRAGMENTED)) == 0;
            // Flags are OR-ed in, so the caller must clear them first.
            if (flags != nullptr)
                *flags |= f;
            if ((pe->debug_flags & 1) && !pe->can_join) {
                char names[512];
                video_passthrough_flag_names(f, names, sizeof names);
                printf("PE [%s]: Can join %d : Pkt %d>%d Br %d>%d MBbps %d>%d FS %d>%d (%x %x) FF 0x%x [%s]\n", pe->name,
                       pe->can_join, packet_size_limit, vp->packet_size, bit_rate_limit, vp->bit_rate, mbps_limit,
                       vp->macroblocks_per_second, frame_size_limit, vp->macroblocks_per_frame, f, pe->accepted_mask,
                       vp->feature_flags, names);
            }
        }
    }
    if (pe == nullptr)
        release(vp); // leaving keeps no reference
    return pe;
}

// Both report the decision from the entry's last joining check_join; null reads as false.
bool video_passthrough_entry_can_join(const video_passthrough_entry *pe) { return pe != nullptr && pe->can_join; }
bool video_passthrough_entry_exact(const video_passthrough_entry *pe) { return pe != nullptr && pe->exact; }

void video_passthrough_entry_request_key_frame(video_passthrough_entry *pe)
{
    check_entry(pe);
    std::lock_guard<std::mutex> guard(pe->source->lock);
    pe->request = 1;
}

void video_passthrough_entry_set_second(video_passthrough_entry *pe, uint8_t value)
{
    check_entry(pe);
    std::lock_guard<std::mutex> guard(pe->source->lock);
    pe->second = value;
}

// Takes surfaces in queue order while they are due on the caller's target timeline, up to count of
// them; each returned surface carries the queue's reference, which now belongs to the caller.
// Taking also restarts the entry's age timer.
int video_passthrough_get_surfaces(video_passthrough_entry *pe, uint64_t source_time, uint64_t target,
                                   videosurface **surfaces, int count, uint64_t *timestamps, bool *reset)
{
    check_entry(pe);
    video_passthrough *vp = pe->source;
    std::lock_guard<std::mutex> guard(vp->lock);
    pe->first_queue_us = 0;
    if (reset != nullptr)
        *reset = false;
    if (pe->reset) {
        empty_queue(pe);
        pe->taken = 0;
        pe->reset = 0;
        if (reset != nullptr)
            *reset = true;
    }
    int n = 0;
    uint64_t last_taken = 0;
    const int64_t goal = static_cast<int64_t>(target);
    while (n < count) {
        pe->last_take_us = now_us(vp);
        if (pe->num_surfaces == 0)
            break;
        // At the first take after a reset, offset maps source_time onto target: with target
        // 1000000 and source_time 990000 the offset is 10000.
        if (pe->taken == 0)
            pe->offset = goal - static_cast<int64_t>(source_time);
        videosurface *head = pe->queue[0];
        if (head->fmt != VIDEOSURFACE_PIXEL_FORMAT_RTP) {
            wq_debugout("pt badsurf", head->fmt);
            wq_debugout("sz", static_cast<uint32_t>(head->width), static_cast<uint32_t>(head->height));
        }
        wq_media_assert(head->fmt == VIDEOSURFACE_PIXEL_FORMAT_RTP, "surf->fmt==VIDEOSURFACE_PIXEL_FORMAT_RTP");
        const int64_t t = static_cast<int64_t>(head->metadata.rtp_timestamp) + pe->offset;
        // More than 900000 ticks from the goal flags a reset for the next call, but this surface
        // is still considered now.
        if (goal - t > 900000 || t - goal > 900000)
            pe->reset = 1;
        // The first surface may be up to 600 ticks early, and later ones must be at least 600
        // ticks late. With goal 1000000, a head at 990000 maps to 1000000 and is taken; the next
        // at 993000 maps to 1003000 and stops the loop.
        if (goal - t < (n == 0 ? -600 : 600))
            break;
        uint64_t out = static_cast<uint64_t>(t);
        // Output times never go backwards: a surface that maps before the last output is stamped
        // 100 ticks after it.
        if (t < static_cast<int64_t>(pe->last_output))
            out = pe->last_output + 100;
        pe->last_output = out;
        last_taken = head->metadata.rtp_timestamp;
        memmove(pe->queue, pe->queue + 1, (pe->num_surfaces - 1) * sizeof pe->queue[0]);
        pe->num_surfaces--;
        surfaces[n] = head;
        timestamps[n] = out;
        n++;
        pe->taken++;
    }
    if (n > 0) {
        // Follow the source: the taken position drifts towards source_time.
        const int64_t p = std::max(static_cast<int64_t>(last_taken), goal - pe->offset);
        const int64_t e = static_cast<int64_t>(source_time) - p;
        // Nudges offset by 300 ticks per call for an error between 1000 and 22500 ticks, and by
        // 3000 beyond that. An error of 0, as in the example above, leaves it unchanged.
        if (e < -22500)
            pe->offset += 3000;
        else if (e < -1000)
            pe->offset += 300;
        else if (e > 22500)
            pe->offset -= 3000;
        else if (e > 1000)
            pe->offset -= 300;
    }
    return n;
}

// Ends a join: active goes from 1 to 0 and the source reference check_join kept is dropped. The
// entry stays linked, for the next join or for pruning.
void video_passthrough_release_entry(video_passthrough_entry *pe)
{
    check_entry(pe);
    video_passthrough *vp = pe->source;
    int32_t busy = 1;
    wq_media_assert(pe->active.compare_exchange_strong(busy, 0), "wq_compare_exchange(&pe->active,1,0)==1");
    release(vp);
}

// Writes the names of the set flags in table order, not bit order, and returns the length written.
// Flags 0x180 give "Bitrate,MBPS," with length 13.
int video_passthrough_flag_names(uint32_t flags, char *text, size_t size)
{
    static const struct {
        uint32_t bit;
        const char *name;
    } kNames[] = {
        {0x1, "Disabled,"},     {0x8000, "NoLarge,"}, {0x10000, "NotShareD,"}, {0x20000, "Not1Pane,"},
        {0x2, "Caps,"},         {0x4, "Ifr,"},        {0x8, "Pbuild,"},        {0x10, "Tlayer,"},
        {0x20, "H264UC,"},      {0x40, "NoID,"},      {0x80, "Bitrate,"},      {0x2000000, "BBuf,"},
        {0x100, "MBPS,"},       {0x200, "FS,"},       {0x4000000, "FRATE,"},   {0x400, "PSize,"},
        {0x800, "Cabac,"},      {0x1000, "NEx,"},     {0x4000, "TCode,"},      {0x40000, "Decor,"},
        {0x2000, "Thint,"},     {0x80000, "CQsrc,"},  {0x100000, "CQpp,"},     {0x200000, "CQsalpha,"},
        {0x400000, "TXloss,"},  {0x800000, "RXloss,"}, {0x1000000, "RXFF,"},   {0x8000000, "Frag,"},
    };
    // Nothing is written for a null or zero-sized buffer.
    if (text == nullptr || size == 0)
        return 0;
    size_t at = 0;
    text[0] = 0;
    for (const auto &n : kNames) {
        if (!(flags & n.bit))
            continue;
        const size_t len = strlen(n.name);
        // Stops at the first name that would not fit together with the terminator, so the text is
        // always terminated.
        if (at + len + 1 > size)
            break;
        memcpy(text + at, n.name, len + 1);
        at += len;
    }
    return static_cast<int>(at);
}
