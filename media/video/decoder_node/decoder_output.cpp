// Handing decoded pictures to the outputs, whole or per pane, scaled to what
// the consumers ask; the usage and pane usage messages built from their
// wishes; and the picture given again to a consumer that connects late.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_control/wq_media_control.h"
#include "media/media_common/media_environment/wq_media_util.h"
#include "media/video/connection/backchannel.h"
#include "media/video/decoder_node/decoder_internal.h"
#include "media/video/layout/layout_info.h"
#include "media/video/picofont/picofont.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// One switch for all decoder nodes; it is off until video_decoder_set_output_scaling turns it on.
std::atomic<bool> g_output_scaling{false};

// Used by both usage senders: an unchanged record is not sent again until this many microseconds
// have passed.
constexpr uint64_t kUsageIntervalUs = 500000;
// In ticks of the 90 kHz media clock: 45000 / 90000 = 0.5 s.
constexpr uint64_t kRedeliverTicks = 45000; // 0.5 s
// Floor applied to every bit rate the node reports, so a consumer asking for less, or not asking
// at all, still yields 64000.
constexpr uint32_t kMinBitrate = 64000;

struct wishes {
    bool size_given;
    int width, height;
    bool count_given;
    uint16_t count;
    bool bitrate_given;
    uint32_t bitrate;
    bool unscaled;
};

// The query zeroes the record whenever nothing answers, so an unconnected or silent consumer gives
// no flags, a count of 0 and a bit rate of 0.
wishes ask(video_decoder_output_record *o)
{
    video_backchannel b;
    video_output_connection_query(&o->connection, &b);
    wishes w{};
    w.size_given = b.size_valid != 0;
    // Without a size wish the consumer counts as wanting 4096x4096, which is large enough to stop
    // any halving and dominates the max taken over a pane's entries.
    w.width = w.size_given ? b.wanted_width : 4096;
    w.height = w.size_given ? b.wanted_height : 4096;
    w.count_given = b.consumer_count_valid != 0;
    w.count = b.consumer_count;
    w.bitrate_given = b.bitrate_valid != 0;
    w.bitrate = b.bitrate_limit;
    w.unscaled = b.take_unscaled != 0;
    return w;
}

// The surface a consumer gets: halved (to the format's alignment) while both
// halves still cover what it asked for, when output scaling is on.
void deliver_scaled(video_decoder_output_record *o, videosurface *s, const wishes &w)
{
    videosurface *out = nullptr;
    // Scaling happens only when turned on, when the consumer gave a size and did not ask for the
    // unscaled picture.
    if (g_output_scaling.load() && w.size_given && !w.unscaled && w.width > 0 && w.height > 0) {
        const int alignment = videosurface_format_alignment(s->fmt);
        int width = s->width, height = s->height;
        // Both dimensions are halved together and rounded down to the alignment while both still
        // cover the wish. For example, 1920x1080 with alignment 16 and a wish of 640x360 becomes
        // 960x528. The next step would give 480 in width, which is below 640, so halving stops
        // there.
        while (((width / 2) & ~(alignment - 1)) >= w.width && ((height / 2) & ~(alignment - 1)) >= w.height) {
            width = (width / 2) & ~(alignment - 1);
            height = (height / 2) & ~(alignment - 1);
        }
        out = videosurface_scale(s, width, height);
    } else {
        out = videosurface_reference(s);
    }
    // If scaling or referencing fails, the consumer gets nothing for this picture.
    if (out == nullptr)
        return;
    video_output_connection_deliver(&o->connection, out);
    // The consumer took its own reference on delivery, so this one is dropped.
    videosurface_destroy(out);
}

video_decoder_output_record *record_of(connection_list_node *n)
{
    return reinterpret_cast<video_decoder_output_record *>(n);
}

void serialise_usage(const video_usage &u, uint8_t out[VIDEO_USAGE_RECORD_BYTES])
{
    memset(out, 0, VIDEO_USAGE_RECORD_BYTES);
    // A fixed header sits in bytes 0 to 7. The fields follow from byte 8, with multibyte values
    // least significant byte first: a width of 1280 (0x0500) becomes bytes 0x00, 0x05.
    out[0] = WQ_MEDIA_CONTROL_VERSION;
    out[1] = 9;
    out[3] = 28;
    uint8_t *p = out + 8;
    p[0] = u.size_known;
    p[1] = u.bitrate_known;
    p[3] = u.consumer_count_known;
    p[4] = static_cast<uint8_t>(u.width);
    p[5] = static_cast<uint8_t>(u.width >> 8);
    p[6] = static_cast<uint8_t>(u.height);
    p[7] = static_cast<uint8_t>(u.height >> 8);
    for (int i = 0; i < 4; i++)
        p[8 + i] = static_cast<uint8_t>(u.bitrate >> (8 * i));
    p[16] = static_cast<uint8_t>(u.consumer_count);
    p[17] = static_cast<uint8_t>(u.consumer_count >> 8);
}

// Picks the new wanted size with a dead band: it grows at once but shrinks
// only by more than 6 pixels, so small wobbles do not reach the sender.
uint16_t damped(uint16_t old_value, int new_value)
{
    // Growing passes through at once; shrinking passes only by more than 6 pixels. From 720, a new
    // value of 716 stays at 720, 713 becomes 713, and 721 becomes 721.
    if (new_value > old_value || new_value < old_value - 6)
        return static_cast<uint16_t>(new_value);
    return old_value;
}

// The server name a pane's data holds (type 0x23 messages), clipped to 64
// bytes: names come from server data.
struct name_search {
    char text[65];
    bool found;
};

void find_server_name(void *user, const uint8_t *message)
{
    name_search *n = static_cast<name_search *>(user);
    // The first matching message wins; later ones are ignored once found is set.
    if (n->found || wq_media_control_type(message) != WQ_MEDIA_CONTROL_PANE_SERVER_NAME)
        return;
    size_t length = wq_media_control_payload_length(message);
    if (length > sizeof n->text - 1)
        length = sizeof n->text - 1;
    memcpy(n->text, wq_media_control_payload(message), length);
    n->text[length] = 0;
    // An empty name does not count as found, so a later name message can still supply one.
    n->found = length != 0;
}

// A copy of s with every named pane's server name drawn centred across the
// pane, its bottom at 15/16 of the pane's height; NULL when there is none
// to draw on.
videosurface *with_server_names(videosurface *s)
{
    // Names are drawn only on YUV420 pictures that carry both a layout and pane data; anything
    // else yields NULL.
    if (s->layout == nullptr || s->pane_data == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420)
        return nullptr;
    // Every row must be ready before the copy, or the drawing could land on an incomplete picture.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    videosurface *copy = videosurface_copy(s);
    if (copy == nullptr)
        return nullptr;
    for (int i = 0; i < s->layout->num_panes; i++) {
        const layout_pane &pane = s->layout->panes[i];
        // A pane with uid 0 has no pane data to look up.
        if (pane.uid == 0)
            continue;
        wq_media_control_container *own = wq_media_control_container_select_uid(s->pane_data, pane.uid);
        name_search n{};
        if (own != nullptr)
            wq_media_control_container_iterate(own, &n, find_server_name);
        wq_media_control_container_release(own);
        if (!n.found)
            continue;
        // Line breaks in the name become spaces before measuring and drawing.
        for (char *c = n.text; *c != 0; c++)
            if (*c == '\n')
                *c = ' ';
        int w = 0, h = 0;
        picofont_measure(n.text, &w, &h);
        // The text is centred horizontally with its bottom at 15/16 of the pane's height. For a
        // pane at 0,0 of size 640x360 and text of 100x8, it is drawn at x = (640-100)/2 = 270 and
        // y = 360*15/16 - 8 = 337 - 8 = 329.
        picofont_draw(copy, n.text, pane.x + (pane.w - w) / 2, pane.y + pane.h * 15 / 16 - h, 0);
    }
    // If the copy came out without a layout, it gets a reference to the source's layout, so pane
    // lookup on the copy still works.
    if (copy->layout == nullptr)
        copy->layout = layout_info_reference(s->layout);
    return copy;
}

} // namespace

void video_decoder_set_output_scaling(bool on) { g_output_scaling.store(on); }

void decoder_send_usage(video_decoder_node *d)
{
    // Usage is sent only when decoder_both_have accepts both the hello and usage bits, and only
    // when a send entry exists.
    if (!decoder_both_have(d, DECODER_FEATURE_HLLO | DECODER_FEATURE_USGE) || d->callbacks.send_message == nullptr)
        return;
    uint8_t record[VIDEO_USAGE_RECORD_BYTES];
    serialise_usage(d->usage, record);
    const uint32_t hash = wq_data_hash(record, sizeof record);
    const uint64_t now = decoder_now_us(d);
    // A changed record is sent at once. An unchanged one is sent again only when this call comes
    // at least 0.5 s after the last send.
    if (hash == d->usage_hash && now - d->usage_sent_us < kUsageIntervalUs)
        return;
    // Only a change is traced; a repeat of the same record goes out untraced.
    if (hash != d->usage_hash)
        video_trace_printf(&d->trace, "%s U BR %u:%u C %x:%d S %u:%ux%u", d->name, d->usage.bitrate_known,
                           d->usage.bitrate, d->usage.consumer_count_known, d->usage.consumer_count,
                           d->usage.size_known, d->usage.width, d->usage.height);
    d->usage_hash = hash;
    d->usage_sent_us = now;
    d->callbacks.send_message(d->callbacks.send_message_argument, record, sizeof record, d->ssrc);
}

void decoder_send_pane_usage(video_decoder_node *d)
{
    // Same rule as usage, with the pane bit, and the message goes through decoder_send_message.
    if (!decoder_both_have(d, DECODER_FEATURE_HLLO | DECODER_FEATURE_PANE))
        return;
    const uint32_t hash = wq_data_hash(&d->pane_usage, sizeof d->pane_usage);
    const uint64_t now = decoder_now_us(d);
    if (hash == d->lpu_hash && now - d->lpu_sent_us < kUsageIntervalUs)
        return;
    if (hash != d->lpu_hash)
        video_trace_printf(&d->trace, "%s U LPU F %x n %d %d/%d/%d", d->name, d->pane_usage.flags,
                           d->pane_usage.num_panes, d->pane_usage.num_panes ? d->pane_usage.panes[0].width : 0,
                           d->pane_usage.num_panes ? d->pane_usage.panes[0].height : 0,
                           d->pane_usage.num_panes ? d->pane_usage.panes[0].usage : 0);
    d->lpu_hash = hash;
    d->lpu_sent_us = now;
    uint8_t payload[128];
    const size_t n = lpu_serialize(&d->pane_usage, payload, sizeof payload);
    decoder_send_message(d, WQ_MEDIA_CONTROL_TYPE_PANE_USAGE, payload, n);
}

void decoder_output_surface(video_decoder_node *d, videosurface *s)
{
    // Every output picture, including a redelivered one, advances the lipsync clock at the 90 kHz
    // RTP rate.
    lipsync_clock_update(&d->lipsync_state, s->metadata.rtp_timestamp, 90000, d->ssrc);
    videosurface_init_source_info(s);
    // The link time and value are attached only when the node is not fixing timestamps.
    if (!d->timestamp_fixup && d->lipsync_link_valid) {
        uint64_t time = 0;
        uint32_t value = 0;
        memcpy(&time, d->lipsync_link, 8);
        memcpy(&value, d->lipsync_link + 8, 4);
        s->metadata.lipsync_link_time = time;
        s->metadata.lipsync_link_value = value;
        s->metadata.flags |= VIDEOSURFACE_FLAG_LIPSYNC_LINK_VALID;
    }
    if (s->layout != nullptr && d->callbacks.layout_report != nullptr) {
        const uint32_t hash = layout_info_update_hash(s->layout, false);
        if (hash != d->last_layout_hash) {
            d->last_layout_hash = hash;
            d->callbacks.layout_report(d->callbacks.report_argument, s->layout);
        }
    }
    // The picture gets its own reference to the node's pane data, so the node can drop or replace
    // its container independently.
    if (s->pane_data == nullptr && d->pane_data != nullptr)
        s->pane_data = wq_media_control_container_add_ref(d->pane_data);
    // When the overlay is on and names were drawn, every output receives the annotated copy
    // instead of the original picture.
    videosurface *named = d->overlay_server_name ? with_server_names(s) : nullptr;
    if (named != nullptr)
        s = named;

    // Pane usage is rebuilt from zero for each picture, so panes with no connected consumer drop
    // out of it.
    d->pane_usage = lpu{};
    d->pane_usage.flags = LPU_FLAG_DATA | LPU_FLAG_PANE_LIST;
    videosurface *panes[LPU_MAX_PANES] = {};
    bool pane_outputs = false, whole_outputs = false;
    bool pane_bitrate_all = true, pane_count_all = true;
    uint32_t pane_bitrate = 0;
    uint32_t pane_count = 0;
    for (connection_list_node *n = d->outputs.next; n != nullptr; n = n->next) {
        video_decoder_output_record *o = record_of(n);
        if (!o->pane || !video_output_connection_is_connected(&o->connection))
            continue;
        pane_outputs = true;
        const wishes w = ask(o);
        int index = -1;
        // Pane outputs of one uid are merged into a single entry.
        for (int i = 0; i < d->pane_usage.num_panes; i++)
            if (d->pane_usage.panes[i].uid == o->uid)
                index = i;
        // Outputs beyond LPU_MAX_PANES distinct uids are traced and skipped for this picture; they
        // get no surface.
        if (index < 0) {
            if (d->pane_usage.num_panes >= LPU_MAX_PANES) {
                video_trace_printf(&d->trace, "%s dec too many panes", d->name);
                printf("video_decoder: too many panes\n");
                continue;
            }
            index = d->pane_usage.num_panes++;
            lpu_entry &e = d->pane_usage.panes[index];
            e.uid = o->uid;
            e.width = 0;
            e.height = 0;
            e.usage = 0;
        }
        lpu_entry &e = d->pane_usage.panes[index];
        // Each size is the largest wish of that pane's consumers. A consumer without a size wish
        // raises it to 4096.
        e.width = static_cast<uint16_t>(std::max<int>(e.width, w.width));
        e.height = static_cast<uint16_t>(std::max<int>(e.height, w.height));
        // Counts are summed and capped at 254; 255 marks an entry where any consumer gave no
        // count. For example, counts 3 and 2 give 5, and 3 plus an unknown gives 255.
        e.usage = (!w.count_given || e.usage == 255) ? 255 : static_cast<uint8_t>(std::min(254, e.usage + w.count));
        pane_bitrate_all &= w.bitrate_given;
        pane_bitrate += w.bitrate;
        pane_count_all &= w.count_given;
        pane_count += w.count;
        // The pane is cut out only once per uid per picture and then shared by every output of
        // that uid.
        if (panes[index] == nullptr) {
            uint32_t flags = 0;
            videosurface *p = videosurface_get_pane(s, o->uid, &flags);
            // A surface cut out of the picture is marked as the end of passthrough and gets
            // passthrough id 0. The picture itself, returned as its own pane, is left untouched.
            if (p != nullptr && p != s) {
                p->metadata.flags |= VIDEOSURFACE_FLAG_PASSTHROUGH_STOP;
                p->passthrough_id = 0;
            }
            panes[index] = p;
        }
        if (panes[index] != nullptr) {
            if (w.unscaled)
                video_output_connection_deliver(&o->connection, panes[index]);
            else
                deliver_scaled(o, panes[index], w);
        }
    }
    // Drops this function's references to the pane surfaces; consumers that were handed one hold
    // their own.
    for (videosurface *p : panes)
        videosurface_destroy(p);
    if (pane_outputs) {
        d->usage.size_known = 0;
        d->usage.bitrate_known = pane_bitrate_all;
        // Pane consumers' bit rates are summed, then floored. For example, 30000 and 20000 give
        // 50000, which is reported as 64000.
        d->usage.bitrate = std::max(pane_bitrate, kMinBitrate);
        d->usage.consumer_count_known = pane_count_all;
        d->usage.consumer_count = static_cast<uint16_t>(pane_count);
    }

    bool size_all = true, count_all = true;
    int width = 0, height = 0;
    uint32_t count = 0, bitrate = 0;
    for (connection_list_node *n = d->outputs.next; n != nullptr; n = n->next) {
        video_decoder_output_record *o = record_of(n);
        // This second pass serves only whole-picture outputs. Its results overwrite the usage
        // fields set by the pane pass.
        if (o->pane || !video_output_connection_is_connected(&o->connection))
            continue;
        whole_outputs = true;
        // Tells the sender that the whole picture is in use as well as any listed panes.
        d->pane_usage.flags |= LPU_FLAG_WHOLE_PICTURE;
        const wishes w = ask(o);
        size_all &= w.size_given;
        width = std::max(width, w.width);
        height = std::max(height, w.height);
        count_all &= w.count_given;
        count += w.count;
        // Unlike the pane pass, whole-picture bit rates take the largest wish rather than the sum.
        bitrate = std::max(bitrate, w.bitrate);
        if (w.unscaled)
            video_output_connection_deliver(&o->connection, s);
        else
            deliver_scaled(o, s, w);
    }
    if (whole_outputs) {
        d->usage.size_known = size_all;
        if (size_all) {
            d->usage.width = damped(d->usage.width, width);
            d->usage.height = damped(d->usage.height, height);
        }
        d->usage.consumer_count_known = count_all;
        d->usage.consumer_count = static_cast<uint16_t>(count);
        // With any whole-picture consumer the bit rate is always reported as known, even if none
        // gave one; the floor then makes it 64000.
        d->usage.bitrate_known = 1;
        d->usage.bitrate = std::max(bitrate, kMinBitrate);
    }
    decoder_send_usage(d);
    decoder_send_pane_usage(d);
    videosurface *previous = d->last_output;
    // The new reference is taken before the old one is dropped. When redelivery passes the kept
    // picture back in, s and previous are the same surface, and dropping first could free it.
    d->last_output = videosurface_reference(s);
    videosurface_destroy(previous);
    // The annotated copy held one reference from its creation; last_output may still hold another.
    videosurface_destroy(named);
}

void decoder_redeliver_last(video_decoder_node *d)
{
    videosurface *s = d->last_output;
    if (s == nullptr)
        return;
    wq_media_assert(s->metadata.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET,
                    "last->metadata.flags&VIDEOSURFACE_SOURCE_CREATION_TIME_SET");
    // Age is measured from the picture's creation time, which the assert above requires to be set.
    const uint64_t now = media_clock_get_90khz(d->clock);
    if (now - s->metadata.creation_time >= kRedeliverTicks)
        return;
    videosurface_validate(s);
    videosurface *again = videosurface_reference(s);
    // Goes through the full output path again, so lipsync, usage and pane usage are all updated as
    // for a new picture.
    decoder_output_surface(d, again);
    videosurface_destroy(again);
}
