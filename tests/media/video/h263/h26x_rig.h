/*
 * The rest of the header builds on two byte layouts and two callback sinks. A `Yuv` holds packed
 * 4:2:0 frames, each `frame_bytes()` long, either loaded or synthesized. `surface_of` copies one
 * of them into a strided `videosurface`, and `planes_of` packs a surface back into that same
 * layout, so `psnr` can compare equal-sized byte arrays directly. `PacketLog` is the send callback
 * target that `builder_for` installs, and it keeps a reference to each packet until `clear` runs.
 * `OutputLog` is the output callback target that `decoder_params` installs, and it copies each
 * surface's planes while the callback is running.
 */
#pragma once
// Shared pieces of the H.263 and H.261 tests: pictures (a moving synthetic
// pattern or frames of the conformance sequences), an encoder with a packet
// builder whose packets are kept, a decoder whose outputs are kept, and PSNR.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/videosurface/videosurface.h"

namespace h26x_rig {

// Planar YUV 4:2:0 pictures, one after another.
struct Yuv {
    // Sizes of every frame in `frames`; `load` and `synthesize` set them before `frame_bytes()` is
    // used to size a frame.
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> frames;
    // Luma plus two quarter-size chroma planes; for example, 320x192 gives 61440 + 2 * 15360 =
    // 92160 bytes.
    size_t frame_bytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
    // Appends only whole frames: a short trailing read is dropped. Frames already held are kept,
    // not cleared. Returns false only if no frame is held afterwards, which includes an unreadable
    // or empty file.
    bool load(const std::string &path, int w, int h, int max_frames)
    {
        width = w;
        height = h;
        std::ifstream f(path, std::ios::binary);
        for (int i = 0; i < max_frames && f; i++) {
            std::vector<uint8_t> frame(frame_bytes());
            if (!f.read(reinterpret_cast<char *>(frame.data()), static_cast<std::streamsize>(frame.size())))
                break;
            frames.push_back(std::move(frame));
        }
        return !frames.empty();
    }
    // A smooth pattern moving by two pixels a picture, plus noise of that
    // amplitude when asked; noise 255 is random bytes in all planes.
    void synthesize(int w, int h, int count, int noise = 0)
    {
        width = w;
        height = h;
        // The fixed seed makes every call with the same arguments yield the same frames.
        uint32_t seed = 12345;
        for (int i = 0; i < count; i++) {
            std::vector<uint8_t> frame(frame_bytes());
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    // Before any noise the value stays within 128 ± 60, so the clamp below matters
                    // only once noise is added.
                    int v = 128 + static_cast<int>(60 * std::sin((x + 2 * i) * 0.05) * std::cos(y * 0.07));
                    if (noise) {
                        seed = seed * 1103515245 + 12345;
                        // Linear congruential step; `(seed >> 16) % (2n + 1) - n` spans -n..n, so
                        // noise 10 adds -10..10.
                        v += static_cast<int>((seed >> 16) % static_cast<uint32_t>(2 * noise + 1)) - noise;
                    }
                    frame[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
                }
            // U follows the luma plane and V follows U, each (w/2)*(h/2) bytes; odd widths or
            // heights lose their last chroma column or row.
            uint8_t *u = frame.data() + static_cast<size_t>(w) * h;
            uint8_t *v = u + static_cast<size_t>(w / 2) * (h / 2);
            for (int y = 0; y < h / 2; y++)
                for (int x = 0; x < w / 2; x++) {
                    u[y * (w / 2) + x] = static_cast<uint8_t>(128 + (x + i) % 32);
                    v[y * (w / 2) + x] = static_cast<uint8_t>(112 + y % 24);
                }
            // Overwrites the whole frame, chroma included, with bits of further seeds; the plain
            // noise above then no longer shows.
            if (noise >= 255)
                for (uint8_t &b : frame) {
                    seed = seed * 1103515245 + 12345;
                    b = static_cast<uint8_t>(seed >> 20);
                }
            frames.push_back(std::move(frame));
        }
    }
};

// A YUV420 surface of picture i, stamped for 30 pictures a second.
inline videosurface *surface_of(const Yuv &yuv, size_t i, uint64_t timestamp)
{
    // Copies row by row, because the surface's strides may be wider than the picture.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, yuv.width, yuv.height, false);
    // The index wraps modulo the frame count, so callers may ask for more pictures than were
    // loaded.
    const uint8_t *f = yuv.frames[i % yuv.frames.size()].data();
    const int w = yuv.width, h = yuv.height;
    for (int y = 0; y < h; y++)
        memcpy(s->y + y * s->stride_y, f + static_cast<size_t>(y) * w, static_cast<size_t>(w));
    for (int y = 0; y < h / 2; y++) {
        memcpy(s->u + y * s->stride_uv, f + static_cast<size_t>(w) * h + static_cast<size_t>(y) * (w / 2),
               static_cast<size_t>(w / 2));
        // V starts at w*h*5/4, which is w*h luma bytes plus w*h/4 U bytes.
        memcpy(s->v + y * s->stride_uv, f + static_cast<size_t>(w) * h * 5 / 4 + static_cast<size_t>(y) * (w / 2),
               static_cast<size_t>(w / 2));
    }
    s->metadata.rtp_timestamp = timestamp;
    s->metadata.frame_period = 3000;
    s->metadata.resolution_byte = 1;
    return s;
}

// The visible planes of a surface, packed.
inline std::vector<uint8_t> planes_of(const videosurface *s)
{
    std::vector<uint8_t> out;
    // Only `width` bytes of each row are taken, so stride padding never reaches the packed result.
    for (int y = 0; y < s->height; y++)
        out.insert(out.end(), s->y + y * s->stride_y, s->y + y * s->stride_y + s->width);
    for (const uint8_t *plane : {s->u, s->v})
        for (int y = 0; y < s->height / 2; y++)
            out.insert(out.end(), plane + y * s->stride_uv, plane + y * s->stride_uv + s->width / 2);
    return out;
}

// Sum of squared differences over n bytes, turned into 10·log10(255²·n / SSE). A mean squared
// error of 1 gives about 48.13 dB. Identical input returns 99 rather than dividing by zero.
inline double psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = static_cast<double>(a[i]) - b[i];
        se += d * d;
    }
    if (se == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

// Packets of one encoder, kept with a reference each.
struct PacketLog {
    std::vector<rtp_packet *> packets;
    static void capture(void *owner, rtp_packet *p)
    {
        static_cast<PacketLog *>(owner)->packets.push_back(rtp_packet_add_ref(p));
    }
    void clear()
    {
        for (rtp_packet *p : packets)
            rtp_packet_release(p);
        packets.clear();
    }
    ~PacketLog() { clear(); }
    // The payload starts after the RTP header, whose length each packet carries.
    const uint8_t *payload(size_t i) const { return packets[i]->data + packets[i]->header_length; }
    size_t payload_length(size_t i) const
    {
        return static_cast<size_t>(packets[i]->length - packets[i]->header_length);
    }
    bool marker(size_t i) const { return (packets[i]->flags & RTP_PACKET_MARKER) != 0; }
};

// Turns a payload limit into a packet size limit. The size is first set to 1500 so that the header
// overhead can be read off as 1500 minus the resulting payload limit. If that overhead were 12, a
// `max_payload` of 1200 would set the packet size to 1212.
inline rtp_packet_builder *builder_for(PacketLog *log, uint8_t payload_type, int max_payload)
{
    rtp_packet_builder *b = rtp_packet_builder_create(nullptr);
    rtp_packet_builder_set_send_callback(b, log, PacketLog::capture);
    rtp_packet_builder_set_payload_type(b, payload_type);
    rtp_packet_builder_set_max_packet_size(b, 1500);
    const int overhead = 1500 - rtp_packet_builder_max_payload(b);
    rtp_packet_builder_set_max_packet_size(b, max_payload + overhead);
    return b;
}

// What a decoder handed out.
struct Output {
    // Fields copied from `video_decoder_output`, plus surface metadata when a surface came with
    // it.
    uint32_t status, error_code;
    bool picture, gained_sync, iframe;
    int width, height;
    uint64_t rtp_timestamp;
    uint32_t ssrc, flags;
    std::vector<uint8_t> planes;
};
struct OutputLog {
    std::vector<Output> outputs;
    static void capture(void *owner, const video_decoder_output *o)
    {
        // Without a surface, the size, timestamp, SSRC and flags stay zero and `planes` stays
        // empty.
        Output out{o->status, o->error_code, o->surface != nullptr, o->gained_sync != 0, o->iframe != 0, 0, 0, 0, 0,
                   0, {}};
        if (o->surface) {
            out.width = o->surface->width;
            out.height = o->surface->height;
            out.rtp_timestamp = o->surface->metadata.rtp_timestamp;
            out.ssrc = o->surface->metadata.ssrc;
            out.flags = o->surface->metadata.flags;
            // The planes are packed during the callback, so the log never depends on the surface
            // after it returns.
            out.planes = planes_of(o->surface);
        }
        static_cast<OutputLog *>(owner)->outputs.push_back(std::move(out));
    }
    // Counts only outputs that carried a surface; outputs that report only status are ignored.
    size_t pictures() const
    {
        size_t n = 0;
        for (const Output &o : outputs)
            n += o.picture;
        return n;
    }
};

inline video_decoder_create_params decoder_params(OutputLog *log)
{
    // Only the output callback and its argument are set; every other parameter is
    // value-initialised to zero.
    video_decoder_create_params p{};
    p.output = OutputLog::capture;
    p.output_argument = log;
    return p;
}

} // namespace h26x_rig
