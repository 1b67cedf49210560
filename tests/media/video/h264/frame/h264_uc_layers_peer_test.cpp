#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/packetise/h264_annexb_writer.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

// Third-party decoding of the multi-layer encoder's stream: with one and
// two temporal layers the byte stream (PACSI units left out, as every
// Annex B writer here does) decodes in ffmpeg to exactly our reference
// pictures, and every picture of the top layer is output in its place.
// Three-layer streams are for receivers with per-layer references (ours):
// their base layer predicts across a layer-1 reference that a standard
// decoder's one-picture window holds instead.

namespace {

struct AnnexbSink {
    std::string stream;
    int pacsi = 0;
    static void emit(void *user, uint8_t header, const uint8_t *rbsp, size_t length)
    {
        AnnexbSink *s = (AnnexbSink *)user;
        std::vector<uint8_t> out(h264_annexb_bound(length));
        size_t n = h264_annexb_write_nal(header, rbsp, length, out.data());
        s->pacsi += (header & 0x1F) == 30;
        s->stream.append((const char *)out.data(), n);
    }
};

TEST(H264UcLayersPeer, FfmpegDecodesOneAndTwoLayers)
{
    if (!PeerKit::commandExists("ffmpeg")) {
        PEER_MISSING("ffmpeg", "ffmpeg");
    }
    const int kWidth = 176, kHeight = 144, kFrames = 12;
    YuvSequence yuv;
    yuv.synthesize(kWidth, kHeight, kFrames);
    for (int layers : {1, 2}) {
        SCOPED_TRACE(std::to_string(layers) + " layers");
        AnnexbSink sink;
        h264_encoder_create_params p;
        memset(&p, 0, sizeof(p));
        p.codec_name = "h264uc";
        p.name = "uc peer";
        p.packetization_mode = 1;
        h264_encoder *enc = h264_encoder_create(&p);
        ASSERT_NE(nullptr, enc);
        h264_nal_sink ns{AnnexbSink::emit, &sink};
        h264_encoder_set_nal_sink(enc, &ns);
        h264_encoder_ratecontrol_params rc{0, 300000};
        h264_encoder_ratecontrol(enc, &rc);
        h264_encoder_control_params control{};
        control.temporal_layers_valid = 1;
        control.temporal_layers = (uint8_t)layers;
        h264_encoder_control(enc, &control);
        std::vector<std::string> recon;
        std::vector<int> discardable;
        for (int i = 0; i < kFrames; i++) {
            h264_picture source = yuv.frame(i);
            h264_encoder_input input{};
            input.picture = &source;
            input.timestamp = 900000 + 3003 * (uint64_t)i;
            ASSERT_EQ(h264_encoder_encode(enc, &input), H264_ENCODE_CODED) << i;
            recon.push_back(H264Kit::visibleBytes(h264_encoder_reconstruction(enc)));
            discardable.push_back(h264_encoder_last_frame(enc)->discardable);
        }
        h264_encoder_destroy(enc);
        EXPECT_EQ(sink.pacsi, kFrames) << "every frame had its PACSI";

        std::string errors;
        std::string frames = H264Kit::ffmpegDecode(sink.stream, &errors);
        EXPECT_EQ(errors, "");
        const size_t frame_size = (size_t)kWidth * kHeight * 3 / 2;
        ASSERT_EQ(frames.size(), frame_size * kFrames);
        int compared = 0;
        for (int i = 0; i < kFrames; i++) {
            EXPECT_EQ(discardable[i], layers == 2 && (i & 1)) << i;
            // a top-layer picture is not deblocked in our reconstruction
            // (nothing predicts from it); ffmpeg filters it
            if (discardable[i])
                continue;
            EXPECT_TRUE(frames.compare(frame_size * i, frame_size, recon[i]) == 0) << "picture " << i;
            compared++;
        }
        EXPECT_EQ(compared, layers == 1 ? kFrames : kFrames / 2);
    }
}

} // namespace
