#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/pacsi/h264_pacsi_format.h"
#include "media/video/h264/pacsi/h264_pacsi_reader.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// The multi-layer encoder ("h264uc") in front of a packet builder: every
// frame goes out on its layer's SSRC, led by a PACSI whose bitstream info
// counts the frame's units, and the layered packets decode in our decoder
// with the layer map learnt from the PACSI units, also when a packet of
// the top layer is lost; a whole picture lost on one layer is found out by
// the reference counters and by that layer's own sequence numbers.

namespace {

constexpr uint32_t kSsrc = 0x5000;

struct Packet {
    std::vector<uint8_t> bytes;  // header and payload
    uint32_t ssrc, timestamp;
    uint16_t sequence;
    bool marker, sub_stream;
    size_t header;
    const uint8_t *payload() const { return bytes.data() + header; }
    size_t size() const { return bytes.size() - header; }
};

struct Capture {
    std::vector<Packet> packets;
    static void on_packet(void *owner, rtp_packet *p)
    {
        Packet k;
        k.bytes.assign(p->data, p->data + p->length);
        k.header = p->header_length;
        k.ssrc = p->ssrc;
        k.timestamp = (uint32_t)p->data[4] << 24 | (uint32_t)p->data[5] << 16 | (uint32_t)p->data[6] << 8 | p->data[7];
        k.sequence = p->sequence_number;
        k.marker = (p->flags & RTP_PACKET_MARKER) != 0;
        k.sub_stream = (p->flags & RTP_PACKET_SUB_STREAM) != 0;
        ((Capture *)owner)->packets.push_back(k);
    }
};

// NAL units of one payload (a STAP-A's aggregated units, a single unit, or
// for an FU-A fragment the header of its unit).
std::vector<std::vector<uint8_t>> units_of(const Packet &p)
{
    std::vector<std::vector<uint8_t>> out;
    const uint8_t *d = p.payload();
    size_t n = p.size();
    if (n && (d[0] & 0x1F) == 24) {
        for (size_t at = 1; at + 2 <= n;) {
            size_t len = (size_t)d[at] << 8 | d[at + 1];
            at += 2;
            if (at + len > n)
                break;
            out.emplace_back(d + at, d + at + len);
            at += len;
        }
    } else if (n && (d[0] & 0x1F) == 28) {
        if (n >= 2)
            out.push_back({(uint8_t)((d[0] & 0xE0) | (d[1] & 0x1F))});
    } else if (n) {
        out.emplace_back(d, d + n);
    }
    return out;
}

struct LayeredRun {
    Capture capture;
    std::vector<std::string> recon;
    std::vector<uint32_t> timestamps;
    std::vector<int> slices, intra, discardable;
};

void encode(LayeredRun *run, int layers, int frames, int slice_bytes, int width = 176, int height = 144)
{
    rtp_packet_builder *pb = rtp_packet_builder_create(nullptr);
    rtp_packet_builder_set_send_callback(pb, &run->capture, Capture::on_packet);
    rtp_packet_builder_set_max_packet_size(pb, 1212);
    rtp_packet_builder_set_payload_type(pb, 122);
    rtp_packet_builder_set_is_video(pb, true);
    rtp_packet_builder_set_ssrc(pb, kSsrc);
    h264_packet_builder table{};
    table.rtp = pb;
    ManualClock clock;
    h264_encoder *enc = make_encoder("h264uc", &clock.owner, &table);
    enc->params.use_discardable_frames = 0;
    enc->params.frame_skipping = 0;
    h264_encoder_ratecontrol_params rc{0, 400000};
    h264_encoder_ratecontrol(enc, &rc);
    h264_encoder_control_params control{};
    control.temporal_layers_valid = 1;
    control.temporal_layers = (uint8_t)layers;
    std::string tune = "max_slice_size_bytes=" + std::to_string(slice_bytes ? slice_bytes : 60000);
    control.tune = tune.c_str();
    h264_encoder_control(enc, &control);
    YuvSequence yuv;
    yuv.synthesize(width, height, frames);
    for (int i = 0; i < frames; i++) {
        clock.ticks_90khz += 3003;
        h264_picture p = yuv.frame(i);
        h264_encoder_input in{};
        in.picture = &p;
        in.timestamp = clock.ticks_90khz;
        in.ssrc = kSsrc;
        ASSERT_EQ(h264_encoder_encode(enc, &in), H264_ENCODE_CODED) << i;
        run->recon.push_back(H264Kit::visibleBytes(h264_encoder_reconstruction(enc)));
        run->timestamps.push_back((uint32_t)in.timestamp);
        const h264_encoder_frame_info *info = h264_encoder_last_frame(enc);
        run->slices.push_back(info->slices);
        run->intra.push_back(info->intra);
        run->discardable.push_back(info->discardable);
        EXPECT_FALSE(rtp_packet_builder_has_packet(pb));
    }
    h264_encoder_destroy(enc);
    rtp_packet_builder_destroy(pb);
}

TEST(H264UcLayers, FramesTravelOnTheirLayersLedByPacsi)
{
    struct Case {
        int layers;
        std::vector<int> pattern;  // layer of frames 0..9
        int slice_bytes;
    } cases[] = {
        {1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {2, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, 0},
        {3, {0, 2, 1, 2, 0, 2, 1, 2, 0, 2}, 0},
        {3, {0, 2, 1, 2, 0, 2, 1, 2, 0, 2}, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.layers) + " layers, slice bytes " + std::to_string(c.slice_bytes));
        LayeredRun run;
        encode(&run, c.layers, 10, c.slice_bytes);
        ASSERT_EQ(run.recon.size(), 10u);
        std::map<uint32_t, int> index_of;
        for (size_t i = 0; i < run.timestamps.size(); i++)
            index_of[run.timestamps[i]] = (int)i;
        std::vector<int> first_packet(10, -1), markers(10, 0);
        std::vector<uint16_t> last_sequence(4, 0);
        std::vector<bool> seen_layer(4, false);
        for (size_t k = 0; k < run.capture.packets.size(); k++) {
            const Packet &p = run.capture.packets[k];
            ASSERT_TRUE(index_of.count(p.timestamp));
            int frame = index_of[p.timestamp];
            int layer = c.pattern[frame];
            EXPECT_EQ(p.ssrc, kSsrc + (uint32_t)layer) << "frame " << frame;
            EXPECT_EQ(p.sub_stream, layer != 0);
            // every sub-stream numbers its packets on its own
            if (seen_layer[layer]) {
                EXPECT_EQ((uint16_t)(last_sequence[layer] + 1), p.sequence) << "frame " << frame;
            }
            seen_layer[layer] = true;
            last_sequence[layer] = p.sequence;
            markers[frame] += p.marker;
            std::vector<std::vector<uint8_t>> units = units_of(p);
            ASSERT_FALSE(units.empty())
                << "frame " << frame;
            if (first_packet[frame] < 0) {
                first_packet[frame] = (int)k;
                // the PACSI, then SPS and PPS on an I-frame or the PPS, alone
                // in the packet
                std::vector<int> types;
                for (auto &u : units)
                    types.push_back(u[0] & 0x1F);
                std::vector<int> expected = run.intra[frame] ? std::vector<int>{30, 7, 8} : std::vector<int>{30, 8};
                EXPECT_EQ(types, expected) << "frame " << frame;
                const std::vector<uint8_t> &pacsi = units[0];
                EXPECT_EQ(pacsi[0], run.intra[frame] ? 0x7E : 0x5E);
                EXPECT_EQ(pacsi[3] >> 5, layer) << "temporal id";
                EXPECT_EQ(pacsi[1] & 0x3F, 16 + layer) << "priority id";
                // the bitstream info is the last 18 bytes: counter, then units
                ASSERT_GE(pacsi.size(), 23u);
                EXPECT_EQ(memcmp(&pacsi[pacsi.size() - 18], kH264BitstreamInfoId, 16), 0);
                EXPECT_EQ(pacsi[pacsi.size() - 1], (run.intra[frame] ? 2 : 1) + run.slices[frame]) << "frame " << frame;
                // one embedded SEI on P frames, three on I-frames
                EXPECT_EQ(pacsi.size(), run.intra[frame] ? (size_t)(7 + 16 * c.layers + 31 + 32 + 23) : 30u);
            } else {
                for (auto &u : units) {
                    int type = u[0] & 0x1F;
                    EXPECT_TRUE(type == 1 || type == 5) << "frame " << frame << " type " << type;
                    // top-layer slices are not references
                    bool top = c.layers >= 2 && layer == c.layers - 1;
                    EXPECT_EQ((u[0] & 0x60) == 0, top) << "frame " << frame;
                }
            }
        }
        for (int f = 0; f < 10; f++) {
            EXPECT_EQ(markers[f], 1) << "frame " << f;
            EXPECT_EQ(run.intra[f], f == 0);
            EXPECT_EQ(run.discardable[f], c.layers >= 2 && c.pattern[f] == c.layers - 1) << "frame " << f;
        }
        if (c.slice_bytes) {
            int total = 0;
            for (int s : run.slices)
                total += s;
            EXPECT_GT(total, 10) << "more than one slice per picture";
        }
    }
}

TEST(H264UcLayers, ReferenceCounterSkipsTheTopLayer)
{
    struct Case {
        int layers;
        std::vector<int> counters;  // of frames 0..7
    } cases[] = {
        {1, {1, 2, 3, 4, 5, 6, 7, 8}},
        {2, {1, 1, 2, 2, 3, 3, 4, 4}},
        {3, {1, 1, 2, 2, 3, 3, 4, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layers);
        LayeredRun run;
        encode(&run, c.layers, 8, 0);
        std::vector<int> counters;
        h264_uc_state state = {};
        for (const Packet &p : run.capture.packets) {
            std::vector<std::vector<uint8_t>> units = units_of(p);
            if (units.empty() || (units[0][0] & 0x1F) != 30)
                continue;
            const std::vector<uint8_t> &pacsi = units[0];
            counters.push_back(pacsi[pacsi.size() - 2]);
            h264_decode_pacsi_nal(&state, pacsi.data() + 1, pacsi.size() - 1, p.ssrc, p.timestamp);
            EXPECT_EQ(state.counter_gap, 0) << "a receiver sees no gap";
        }
        EXPECT_EQ(counters, c.counters);
        EXPECT_EQ(state.num_temporal_layers, (uint32_t)c.layers);
    }
}

struct DecodeRun {
    h264_decoder *dec = nullptr;
    struct Shown {
        std::string pixels;
        uint64_t timestamp;
        bool clean;
    };
    std::vector<Shown> shown;
    h264_decoder_stats stats = {};
    static void on_output(void *user, const h264_decoder_output *out)
    {
        if (!out->picture)
            return;
        h264_picture v = out->picture->view;
        v.width = out->crop_width;
        v.height = out->crop_height;
        ((DecodeRun *)user)->shown.push_back({H264Kit::visibleBytes(&v), out->timestamp, out->clean != 0});
        h264_decoded_picture_release(out->picture);
    }
};

// Our decoder over the captured packets, in sending order, less those the
// drop list names.
void decode(DecodeRun *run, const std::vector<Packet> &packets, const std::vector<size_t> &drop)
{
    h264_decoder_create_params dp = {};
    dp.output = DecodeRun::on_output;
    dp.output_user = run;
    dp.flags = 1;
    dp.codec_name = "h264uc";
    dp.name = "layer loopback";
    dp.feedback_disabled = 1;
    run->dec = h264_decoder_create(&dp);
    for (size_t k = 0; k < packets.size(); k++) {
        bool dropped = false;
        for (size_t d : drop)
            dropped = dropped || d == k;
        if (dropped)
            continue;
        const Packet &p = packets[k];
        h264_rtp_input in = {};
        in.payload = p.payload();
        in.size = p.size();
        in.sequence = p.sequence;
        in.ssrc = p.ssrc;
        in.timestamp = p.timestamp;
        in.arrival = p.timestamp;
        // the RTP receiver flags the packets of the other SSRCs of a stream
        in.flags = p.ssrc != kSsrc ? (uint32_t)RTP_PACKET_SUB_STREAM : 0u;
        h264_decoder_decode_payload_packet(run->dec, &in);
    }
    h264_decoder_flush(run->dec);
    h264_decoder_get_stats(run->dec, &run->stats);
    h264_decoder_destroy(run->dec);
}

TEST(H264UcLayers, ThreeSsrcsDecodeAndALostTopLayerPacketStaysThere)
{
    LayeredRun run;
    const int kFrames = 12;
    encode(&run, 3, kFrames, 300);
    // the whole stream: every picture shown clean; reference pictures are
    // exactly the encoder's reconstruction
    DecodeRun full;
    decode(&full, run.capture.packets, {});
    ASSERT_EQ(full.shown.size(), (size_t)kFrames);
    for (int f = 0; f < kFrames; f++) {
        EXPECT_EQ(full.shown[f].timestamp, run.timestamps[f]) << f;
        EXPECT_TRUE(full.shown[f].clean) << f;
        if (!run.discardable[f]) {
            EXPECT_TRUE(full.shown[f].pixels == run.recon[f]) << "reference picture " << f;
        }
    }

    // a slice packet of frame 3 (layer 2) is lost
    const int kLost = 3;
    std::vector<size_t> slice_packets;
    for (size_t k = 0; k < run.capture.packets.size(); k++) {
        const Packet &p = run.capture.packets[k];
        if (p.timestamp == run.timestamps[kLost] && (p.payload()[0] & 0x1F) != 24 && (p.payload()[0] & 0x1F) != 30)
            slice_packets.push_back(k);
    }
    ASSERT_GE(slice_packets.size(), 2u) << "the frame needs more than one slice";
    EXPECT_EQ(run.capture.packets[slice_packets[1]].ssrc, kSsrc + 2);
    DecodeRun lossy;
    decode(&lossy, run.capture.packets, {slice_packets[1]});
    ASSERT_EQ(lossy.shown.size(), (size_t)kFrames);
    for (int f = 0; f < kFrames; f++) {
        if (f == kLost) {
            // the damaged top-layer picture is not shown: the last picture stays
            EXPECT_FALSE(lossy.shown[f].clean);
            EXPECT_EQ(lossy.shown[f].timestamp, run.timestamps[f - 1]);
            EXPECT_TRUE(lossy.shown[f].pixels == full.shown[f - 1].pixels);
            continue;
        }
        // nothing predicts from layer 2: the other pictures are untouched
        EXPECT_TRUE(lossy.shown[f].clean) << f;
        EXPECT_EQ(lossy.shown[f].timestamp, run.timestamps[f]) << f;
        EXPECT_TRUE(lossy.shown[f].pixels == full.shown[f].pixels) << "picture " << f;
    }
}

TEST(H264UcLayers, WholePictureLostOnOneLayer)
{
    // frames 0..11 of three layers: 0,2,1,2,0,2,1,2,0,2,1,2
    struct Case {
        const char *name;
        int lost;                // the frame whose packets all go missing
        int layer;               // its layer
        std::vector<int> shown;  // frame whose picture each output shows
        std::vector<bool> clean;
    } cases[] = {
        // frame 7 predicts from the lost frame 6: it is found out by the
        // reference counter of its PACSI and not shown (frame 5 stays);
        // frame 8 (layer 0) and everything after it decode clean
        {"middle layer", 6, 1, {0, 1, 2, 3, 4, 5, 5, 8, 9, 10, 11}, {1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1}},
        // nothing predicts from the top layer: every other picture is clean
        {"top layer", 5, 2, {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    LayeredRun run;
    const int kFrames = 12;
    encode(&run, 3, kFrames, 0);
    DecodeRun full;
    decode(&full, run.capture.packets, {});
    ASSERT_EQ(full.shown.size(), (size_t)kFrames);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<size_t> drop;
        for (size_t k = 0; k < run.capture.packets.size(); k++)
            if (run.capture.packets[k].timestamp == run.timestamps[c.lost]) {
                drop.push_back(k);
                EXPECT_EQ(run.capture.packets[k].ssrc, kSsrc + (uint32_t)c.layer);
            }
        ASSERT_FALSE(drop.empty());
        DecodeRun lossy;
        decode(&lossy, run.capture.packets, drop);
        ASSERT_EQ(lossy.shown.size(), c.shown.size());
        for (size_t i = 0; i < c.shown.size(); i++) {
            int f = c.shown[i];
            EXPECT_EQ(lossy.shown[i].timestamp, run.timestamps[f]) << "output " << i;
            EXPECT_TRUE(lossy.shown[i].pixels == full.shown[f].pixels) << "output " << i;
            EXPECT_EQ(lossy.shown[i].clean, c.clean[i]) << "output " << i;
        }
        // the layer's own sequence numbers tell how many packets it lost
        // (found once the layer's next packet came)
        for (int l = 0; l < 3; l++)
            EXPECT_EQ(lossy.stats.layer_lost_packets[l], l == c.layer ? (uint32_t)drop.size() : 0u) << "layer " << l;
    }
}

} // namespace
