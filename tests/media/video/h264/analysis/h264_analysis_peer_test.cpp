/*
 * Runs the whole H.264 analysis path against ffmpeg. For each case, the picture sequence is
 * loaded, or synthesized at the same size when it is absent, and encoded picture by picture
 * through `EncodeRig`. The visible bytes of the rig's reconstruction are collected in coding
 * order. The NAL units are then wrapped as an Annex B stream, and ffmpeg must decode them without
 * errors to exactly those bytes. Each picture's luma must also stay above 30 dB against its
 * source.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/kit/h264/conformance_file.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

// Pictures of the conformance sequences, decided, searched and coded by the
// analysis and written by the slice writer, decode in ffmpeg to exactly the
// reconstruction the encoder keeps (in CAVLC and CABAC, one slice or many);
// the decoded pictures are also close to the source.

namespace {

// Measures only the visible luma area of the source, with each picture's own stride. Identical
// luma returns 99 instead of taking the log of infinity.
double luma_psnr(const h264_picture &source, const RigPicture &recon)
{
    double se = 0;
    for (int y = 0; y < source.height; y++)
        for (int x = 0; x < source.width; x++) {
            int d = source.planes[0][y * source.strides[0] + x] - recon.view.planes[0][y * recon.view.strides[0] + x];
            se += d * d;
        }
    double mse = se / (source.width * source.height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// `budget` goes into `rig.bit_budget`; below 1 << 20 the test expects at least two slices per
// picture. `frames` is an upper bound on the number of pictures encoded.
struct SequenceCase {
    const char *file;
    int width, height, frames;
    bool cabac;
    int32_t budget;
    float qp;
};

class H264AnalysisPeerTest : public testing::TestWithParam<SequenceCase> {};

TEST_P(H264AnalysisPeerTest, EncodedSequenceDecodesToOurReconstruction)
{
    if (!PeerKit::commandExists("ffmpeg")) {
        PEER_MISSING("ffmpeg", "ffmpeg");
    }
    const SequenceCase c = GetParam();
    // An empty path means the sequence is not on this machine.
    std::string path = H264Kit::conformancePath(std::string("yuv/") + c.file);
    YuvSequence yuv;
    if (path.empty()) {
        // the shared sequences are not on this machine: a synthetic one of the same size
        printf("conformance sequence %s not found; encoding a synthetic sequence\n", c.file);
        yuv.synthesize(c.width, c.height, c.frames);
    } else {
        ASSERT_TRUE(yuv.load(path, c.width, c.height)) << path;
    }
    EncodeRig rig(c.width, c.height, c.cabac);
    rig.bit_budget = c.budget;
    std::string expected;
    // Never more pictures than the sequence provides.
    int frames = std::min(c.frames, yuv.frames());
    for (int i = 0; i < frames; i++) {
        h264_picture source = yuv.frame(i);
        // Only the first picture is encoded with the second argument set.
        EXPECT_TRUE(rig.encode(&source, i == 0, c.qp));
        // Collected in the same order and layout in which ffmpeg writes its raw output.
        expected += H264Kit::visibleBytes(rig.recon.view, c.width, c.height);
        double psnr = luma_psnr(source, rig.recon);
        EXPECT_GT(psnr, 30.0) << "picture " << i;
        if (getenv("H264_RIG_STATS"))
            printf("picture %d: %.2f dB\n", i, psnr);
    }
    // Only the cases with a budget of 8000 reach this check.
    if (c.budget < (1 << 20)) {
        EXPECT_GE(rig.slices, 2 * frames);
    }
    // the analysis took more than one way of coding
    EXPECT_GT(rig.types[H264_MB_I16X16] + rig.types[H264_MB_I4X4], 0);
    if (frames > 1) {
        EXPECT_GT(rig.types[H264_MB_P16X16], 0);
    }
    if (getenv("H264_RIG_STATS")) {
        size_t bytes = 0;
        for (const auto &n : rig.nals.nals)
            bytes += n.rbsp.size();
        printf("slices %d bytes %zu: P16 %d (skips %d) 16x8 %d 8x16 %d 8x8 %d I4 %d I16 %d\n", rig.slices, bytes,
               rig.types[1], rig.skips, rig.types[2], rig.types[3], rig.types[4], rig.types[9], rig.types[10]);
    }
    std::string errors;
    std::string decoded = H264Kit::ffmpegDecode(annexb_stream(rig.nals), &errors);
    EXPECT_EQ("", errors);
    ASSERT_EQ(expected.size(), decoded.size());
    size_t same = 0;
    // Finds the first byte that differs. Dividing its index by the picture size names the picture:
    // at 160x96 a picture is 23040 bytes, so byte 30000 lies in picture 1.
    while (same < decoded.size() && decoded[same] == expected[same])
        same++;
    EXPECT_EQ(decoded.size(), same) << "first difference in picture "
                                    << same / ((size_t)c.width * c.height * 3 / 2);
}

// Each sequence runs once in CAVLC and once in CABAC. The 320x192 cases use the small budget so
// their slices split.
INSTANTIATE_TEST_SUITE_P(
    Sequences, H264AnalysisPeerTest,
    testing::Values(SequenceCase{"two_people_160x96_6fps.yuv", 160, 96, 5, false, 1 << 30, 26},
                    SequenceCase{"two_people_160x96_6fps.yuv", 160, 96, 5, true, 1 << 30, 26},
                    SequenceCase{"two_people_320x192_12fps.yuv", 320, 192, 3, false, 8000, 30},
                    SequenceCase{"two_people_320x192_12fps.yuv", 320, 192, 3, true, 8000, 30},
                    SequenceCase{"static_152x100.yuv", 152, 100, 4, false, 1 << 30, 22},
                    SequenceCase{"static_152x100.yuv", 152, 100, 4, true, 1 << 30, 22}));

} // namespace
