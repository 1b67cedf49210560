#pragma once

// Helpers of the parser tests and benchmark: Annex B streams cut into
// access units and RTP payloads (single NAL units, FU-A for long ones), RTP
// surfaces of those payloads, and the decoder's hints of the same stream.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"

struct parser_payload {
    std::vector<uint8_t> bytes;
    bool marker;
};

// One picture's payloads with its RTP timestamp; parameter sets travel in
// the access unit of the slice that follows them.
struct access_unit {
    uint64_t timestamp;
    std::vector<parser_payload> payloads;
};

inline std::vector<std::vector<uint8_t>> split_annexb(const std::vector<uint8_t> &data)
{
    std::vector<std::vector<uint8_t>> nals;
    size_t at = 0, n = data.size();
    while (at + 3 <= n) {
        size_t start = at;
        while (start + 3 <= n && !(data[start] == 0 && data[start + 1] == 0 && data[start + 2] == 1))
            start++;
        if (start + 3 > n)
            break;
        start += 3;
        size_t end = start;
        while (end + 3 <= n && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1))
            end++;
        if (end + 3 > n)
            end = n;
        size_t next = end;
        while (end > start && data[end - 1] == 0)
            end--;
        if (end > start)
            nals.emplace_back(data.begin() + (ptrdiff_t)start, data.begin() + (ptrdiff_t)end);
        at = next;
    }
    return nals;
}

// Access units: a slice whose first_mb_in_slice is 0 (its first bit is 1)
// starts a picture. Units longer than fragment bytes go out as FU-A.
inline std::vector<access_unit> packetise(const std::vector<std::vector<uint8_t>> &nals, size_t fragment = 1000)
{
    std::vector<access_unit> units;
    std::vector<std::vector<uint8_t>> pending;  // non-slice units before a picture's first slice
    uint64_t ts = 0;
    auto add = [&](access_unit &au, const std::vector<uint8_t> &nal) {
        if (nal.size() <= fragment) {
            au.payloads.push_back({nal, false});
            return;
        }
        size_t at = 1;
        while (at < nal.size()) {
            size_t take = std::min(fragment, nal.size() - at);
            std::vector<uint8_t> p;
            p.push_back((uint8_t)((nal[0] & 0xE0) | 28));
            uint8_t fu = nal[0] & 0x1F;
            if (at == 1)
                fu |= 0x80;
            if (at + take == nal.size())
                fu |= 0x40;
            p.push_back(fu);
            p.insert(p.end(), nal.begin() + (ptrdiff_t)at, nal.begin() + (ptrdiff_t)(at + take));
            au.payloads.push_back({p, false});
            at += take;
        }
    };
    for (const auto &nal : nals) {
        int type = nal[0] & 0x1F;
        bool slice = type == 1 || type == 5;
        if (!slice) {
            pending.push_back(nal);
            continue;
        }
        if (nal.size() > 1 && (nal[1] & 0x80)) {
            if (!units.empty())
                units.back().payloads.back().marker = true;
            units.push_back({ts, {}});
            ts += 3003;
        }
        if (units.empty())
            units.push_back({ts, {}});
        for (const auto &p : pending)
            add(units.back(), p);
        pending.clear();
        add(units.back(), nal);
    }
    if (!units.empty() && !units.back().payloads.empty())
        units.back().payloads.back().marker = true;
    return units;
}

// An RTP surface holding the given payloads as packets of one stream.
inline videosurface *rtp_surface(const std::vector<parser_payload> &payloads, uint16_t *sequence, uint64_t timestamp,
                                 uint64_t arrival, uint32_t ssrc = 0x1234)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 16, 16, false);
    videosurface_rtp_list *list = videosurface_rtp_packets(s);
    for (const auto &p : payloads) {
        if (list->num_packets >= (uint32_t)MAX_RTP_SURFACE_PACKETS)
            break;
        rtp_packet *rp = rtp_packet_create(nullptr, 96, p.marker, (*sequence)++, (uint32_t)timestamp, ssrc,
                                           p.bytes.data(), p.bytes.size());
        rp->x_timestamp = timestamp;
        rp->time = arrival;
        list->packets[list->num_packets++] = rp;
    }
    return s;
}

inline std::vector<uint8_t> hint_bytes(const mhint *mh)
{
    const uint8_t *b = (const uint8_t *)mh->mb;
    return std::vector<uint8_t>(b, b + mh->num_mbs * sizeof(mhint_mb));
}

// The decoder's pictures of a byte stream: timestamp, errors, hints.
struct decoded_hints {
    uint64_t timestamp;
    uint32_t picture_error, error;
    uint8_t clean;
    std::vector<uint8_t> hints;
};

inline std::vector<decoded_hints> decoder_hints(const std::vector<uint8_t> &stream)
{
    struct collector {
        std::vector<decoded_hints> pictures;
        static void on_output(void *user, const h264_decoder_output *out)
        {
            collector *c = (collector *)user;
            if (out->hints)
                c->pictures.push_back({out->hints->surface_sample_time, out->picture_error, out->error, out->clean,
                                       hint_bytes(out->hints)});
            h264_decoded_picture_release(out->picture);
        }
    } c;
    h264_decoder_create_params p = {};
    p.output = collector::on_output;
    p.output_user = &c;
    p.flags = 1;
    p.codec_name = "h264";
    p.name = "test";
    h264_decoder *dec = h264_decoder_create(&p);
    h264_decoder_decode_bytes(dec, stream.data(), stream.size());
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    return c.pictures;
}
