#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

// Pictures of the conformance sequences, decided, searched and coded by the
// analysis and written by the slice writer, decode in ffmpeg to exactly the
// reconstruction the encoder keeps (in CAVLC and CABAC, one slice or many);
// the decoded pictures are also close to the source.

namespace {

// The build names the shared conformance folder beside the checkout; a
// worktree elsewhere falls back to the machine's shared copy.
std::string conformance(const char *name)
{
    const char *dir = getenv("HALYARD_CONFORMANCE_DIR");
    for (std::string base : {std::string(dir ? dir : ""), std::string("/work/shared/conformance")}) {
        if (base.empty())
            continue;
        std::string path = base + "/yuv/" + name;
        if (access(path.c_str(), R_OK) == 0)
            return path;
    }
    return "";
}

std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        out.append(chunk, n);
    pclose(pipe);
    return out;
}

std::string decode(const std::string &stream, std::string *errors)
{
    char path[] = "/tmp/h264_analysis_peer_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "";
    bool ok = write(fd, stream.data(), stream.size()) == (ssize_t)stream.size();
    close(fd);
    if (!ok)
        return "";
    std::string base = std::string("ffmpeg -hide_banner -nostdin -loglevel error -f h264 -i ") + path;
    *errors = run(base + " -f null - 2>&1");
    std::string frames = run(base + " -vsync passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null");
    unlink(path);
    return frames;
}

// The visible width x height of a picture, as the decoder crops it.
std::string visible(const RigPicture &p, int width, int height)
{
    std::string out;
    for (int c = 0; c < 3; c++) {
        int w = c ? width / 2 : width, h = c ? height / 2 : height;
        for (int y = 0; y < h; y++)
            out.append((const char *)p.view.planes[c] + y * p.view.strides[c], (size_t)w);
    }
    return out;
}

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
    std::string path = conformance(c.file);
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
    int frames = std::min(c.frames, yuv.frames());
    for (int i = 0; i < frames; i++) {
        h264_picture source = yuv.frame(i);
        EXPECT_TRUE(rig.encode(&source, i == 0, c.qp));
        expected += visible(rig.recon, c.width, c.height);
        double psnr = luma_psnr(source, rig.recon);
        EXPECT_GT(psnr, 30.0) << "picture " << i;
        if (getenv("H264_RIG_STATS"))
            printf("picture %d: %.2f dB\n", i, psnr);
    }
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
    std::string decoded = decode(annexb_stream(rig.nals), &errors);
    EXPECT_EQ("", errors);
    ASSERT_EQ(expected.size(), decoded.size());
    size_t same = 0;
    while (same < decoded.size() && decoded[same] == expected[same])
        same++;
    EXPECT_EQ(decoded.size(), same) << "first difference in picture "
                                    << same / ((size_t)c.width * c.height * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, H264AnalysisPeerTest,
    testing::Values(SequenceCase{"two_people_160x96_6fps.yuv", 160, 96, 5, false, 1 << 30, 26},
                    SequenceCase{"two_people_160x96_6fps.yuv", 160, 96, 5, true, 1 << 30, 26},
                    SequenceCase{"two_people_320x192_12fps.yuv", 320, 192, 3, false, 8000, 30},
                    SequenceCase{"two_people_320x192_12fps.yuv", 320, 192, 3, true, 8000, 30},
                    SequenceCase{"static_152x100.yuv", 152, 100, 4, false, 1 << 30, 22},
                    SequenceCase{"static_152x100.yuv", 152, 100, 4, true, 1 << 30, 22}));

} // namespace
