/*
 * Runs six encoder setups through an RTP packet builder whose send callback feeds each packet
 * straight into a decoder, then compares the decoder's pictures with the encoder's reconstructions
 * one by one. LoopRun is the state both callbacks share. on_packet counts packets, aggregates,
 * fragments, markers and aggregates whose tail is a fragment start, then hands the payload to the
 * decoder. on_output keeps the cropped visible bytes of each decoded picture. The decoder must
 * exist before the builder sends its first packet. It is flushed after the last frame so that
 * pictures it still holds are output before the comparison.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"
#include "tests/media/video/h264/encoder/h264_encoder_test_support.h"

// The encoder's frames as the packet builder's RTP packets, straight into
// our decoder: CAVLC and CABAC, one and many slices per picture, plain
// RFC 6184 packets and the private aggregate that ends a STAP-A with a
// first fragment. Every picture decodes to the encoder's reconstruction.

namespace {

struct LoopRun {
    h264_decoder *dec = nullptr;
    std::vector<std::string> shown;
    int packets = 0, stap_a = 0, fu_a = 0, private_aggregates = 0, markers = 0;

    // Walks a STAP-A's members, each a two-byte big-endian size and then that many bytes. A size
    // running past the payload's end marks the private aggregate, and it is counted when the cut
    // member's type is 28. Example: in a 20-byte payload, a 5-byte member moves at from 3 to 8;
    // the next size, 1000, leaves at at 10, and 10 + 1000 > 20, so payload[10] is checked.
    static void on_packet(void *owner, rtp_packet *p)
    {
        LoopRun *r = (LoopRun *)owner;
        r->packets++;
        const uint8_t *payload = p->data + p->header_length;
        size_t size = (size_t)(p->length - p->header_length);
        // The low five bits of the first payload byte are the NAL unit type: 24 is STAP-A and 28
        // is FU-A.
        int type = payload[0] & 0x1F;
        r->stap_a += type == 24;
        r->fu_a += type == 28;
        if (type == 24) {
            size_t at = 1;
            // Stops when fewer than two bytes remain for a size field.
            while (at + 2 <= size) {
                size_t n = (size_t)payload[at] << 8 | payload[at + 1];
                at += 2;
                if (at + n > size) {
                    r->private_aggregates += (payload[at] & 0x1F) == 28;
                    break;
                }
                at += n;
            }
        }
        r->markers += (p->flags & RTP_PACKET_MARKER) != 0;
        h264_rtp_input in = {};
        in.payload = payload;
        in.size = size;
        in.sequence = p->sequence_number;
        in.ssrc = p->ssrc;
        // The timestamp is read from RTP header bytes 4 to 7 in network order, and the arrival
        // time reuses it.
        in.timestamp = (uint32_t)p->data[4] << 24 | (uint32_t)p->data[5] << 16 | (uint32_t)p->data[6] << 8 | p->data[7];
        in.arrival = in.timestamp;
        h264_decoder_decode_payload_packet(r->dec, &in);
    }
    // Outputs without a picture are ignored. The view is narrowed to the crop size, so only the
    // visible area is compared with the reconstruction.
    static void on_output(void *user, const h264_decoder_output *out)
    {
        if (!out->picture)
            return;
        h264_picture v = out->picture->view;
        v.width = out->crop_width;
        v.height = out->crop_height;
        ((LoopRun *)user)->shown.push_back(H264Kit::visibleBytes(&v));
        // Released only after its bytes are copied into shown.
        h264_decoded_picture_release(out->picture);
    }
};

TEST(H264BuilderLoopback, PacketsDecodeToTheReconstruction)
{
    struct Case {
        const char *name;
        bool cabac;
        int slice_bytes;   // 0: one slice per picture
        uint32_t remote;   // the far end's features (FRAG for the private aggregate)
    } cases[] = {
        {"cavlc", false, 0, 0},
        {"cabac", true, 0, 0},
        {"cavlc slices", false, 300, 0},
        {"cabac slices", true, 300, 0},
        {"cavlc private aggregate", false, 0, 0x2 | 0x80},
        {"cabac slices private aggregate", true, 1500, 0x2 | 0x80},
    };
    // 176x144 is 11x9 macroblocks, and six frames give one I-frame followed by several predicted
    // ones.
    const int kWidth = 176, kHeight = 144, kFrames = 6;
    YuvSequence yuv;
    yuv.synthesize(kWidth, kHeight, kFrames);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopRun run;
        h264_decoder_create_params dp = {};
        dp.output = LoopRun::on_output;
        dp.output_user = &run;
        dp.flags = 1;
        dp.codec_name = "h264";
        dp.name = "builder loopback";
        dp.feedback_disabled = 1;
        run.dec = h264_decoder_create(&dp);

        rtp_packet_builder *pb = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_send_callback(pb, &run, LoopRun::on_packet);
        // Caps every packet the builder sends at 1212 bytes.
        rtp_packet_builder_set_max_packet_size(pb, 1212);
        rtp_packet_builder_set_payload_type(pb, 96);
        rtp_packet_builder_set_is_video(pb, true);
        h264_packet_builder table{};
        table.rtp = pb;
        ManualClock clock;
        h264_encoder *enc = make_encoder("h264", &clock.owner, &table);
        // With discardable pictures off, every reconstruction is a deblocked reference picture, as
        // the decoder's output is.
        enc->params.use_discardable_frames = 0;
        enc->params.use_cabac = c.cabac;
        // Fixed QP 26 with bitrate 0.
        h264_encoder_ratecontrol_params rc{26, 0};
        h264_encoder_ratecontrol(enc, &rc);
        if (c.slice_bytes) {
            std::string tune = "max_slice_size_bytes=" + std::to_string(c.slice_bytes);
            h264_encoder_control_params control{};
            control.tune = tune.c_str();
            h264_encoder_control(enc, &control);
        }
        if (c.remote) {
            // Remote features go into bytes 16 and 17, low byte first: 0x82 gives hello[16] = 0x82
            // and hello[17] = 0.
            std::vector<uint8_t> hello = media_control_message(1, 16);
            hello[16] = (uint8_t)c.remote;
            hello[17] = (uint8_t)(c.remote >> 8);
            h264_encoder_media_control(enc, hello.data(), hello.size());
        }
        std::vector<std::string> recon;
        int slices = 0;
        for (int i = 0; i < kFrames; i++) {
            // 3000 ticks of the 90 kHz clock is one thirtieth of a second per frame.
            clock.ticks_90khz += 3000;
            h264_picture p = yuv.frame(i);
            h264_encoder_input in{};
            in.picture = &p;
            in.timestamp = clock.ticks_90khz;
            in.ssrc = 1;
            ASSERT_EQ(h264_encoder_encode(enc, &in), H264_ENCODE_CODED) << i;
            recon.push_back(H264Kit::visibleBytes(h264_encoder_reconstruction(enc)));
            slices += h264_encoder_last_frame(enc)->slices;
        }
        // Pictures the decoder still holds are output here, before shown is compared.
        h264_decoder_flush(run.dec);
        // Each packet has already been sent by the time encoding returns.
        EXPECT_FALSE(rtp_packet_builder_has_packet(pb));
        // Each frame's last packet carries the marker, so the markers count the frames.
        EXPECT_EQ(run.markers, kFrames);
        ASSERT_EQ(run.shown.size(), recon.size());
        for (size_t i = 0; i < recon.size(); i++)
            EXPECT_TRUE(run.shown[i] == recon[i]) << "picture " << i;
        if (c.slice_bytes) {
            EXPECT_GT(slices, kFrames) << "more than one slice per picture";
        }
        EXPECT_GT(run.fu_a + run.stap_a, 0);
        if (c.remote) {
            EXPECT_GT(run.private_aggregates, 0);
        } else {
            EXPECT_EQ(run.private_aggregates, 0);
        }
        // The encoder goes first, before the builder it sends to; the decoder that received the
        // packets goes last.
        h264_encoder_destroy(enc);
        rtp_packet_builder_destroy(pb);
        h264_decoder_destroy(run.dec);
    }
}

} // namespace
