#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "media/video/h264/frame/h264_encode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

// Whole pictures through h264_encoder_encode: ffmpeg decodes our stream to
// exactly the reconstruction the encoder keeps (deblocked reference
// pictures), frame by frame, with fixed QP and adaptive rate control, CAVLC
// and CABAC, one slice or slices cut by a byte limit, a size that is no
// multiple of 16, a shared sequence and a generated moving pattern.

namespace {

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
    char path[] = "/tmp/h264_encode_peer_XXXXXX";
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

std::string visible(const h264_picture *p)
{
    std::string out;
    for (int c = 0; c < 3; c++) {
        int w = c ? p->width / 2 : p->width, h = c ? p->height / 2 : p->height;
        for (int y = 0; y < h; y++)
            out.append((const char *)p->planes[c] + (size_t)y * p->strides[c], (size_t)w);
    }
    return out;
}

struct EncodeCase {
    const char *name;
    const char *file;  // null: the generated pattern
    int width, height, frames;
    bool cabac;
    int qp;            // 0: adaptive
    int bitrate;
    int slice_bytes;   // 0: one slice per picture
};

class H264EncodePeerTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(H264EncodePeerTest, DecodesToOurReconstruction)
{
    if (!PeerKit::commandExists("ffmpeg")) {
        PEER_MISSING("ffmpeg", "ffmpeg");
    }
    const EncodeCase c = GetParam();
    YuvSequence yuv;
    std::string path = c.file ? conformance(c.file) : "";
    if (path.empty()) {
        if (c.file)
            printf("conformance sequence %s not found; encoding a generated sequence\n", c.file);
        yuv.synthesize(c.width, c.height, c.frames);
    } else {
        ASSERT_TRUE(yuv.load(path, c.width, c.height)) << path;
    }

    NalCollector nals;
    h264_encoder_create_params p;
    memset(&p, 0, sizeof(p));
    p.codec_name = "h264";
    p.name = "peer";
    p.use_cabac = c.cabac;
    p.frame_skipping = 0;
    p.packetization_mode = 1;
    h264_encoder *enc = h264_encoder_create(&p);
    ASSERT_NE(nullptr, enc);
    h264_encoder_set_nal_sink(enc, &nals.sink);
    h264_encoder_ratecontrol_params rc{c.qp, c.bitrate};
    h264_encoder_ratecontrol(enc, &rc);
    char tune[64];
    if (c.slice_bytes) {
        snprintf(tune, sizeof(tune), "max_slice_size_bytes=%d", c.slice_bytes);
        h264_encoder_control_params control{};
        control.tune = tune;
        h264_encoder_control(enc, &control);
    }

    std::string expected;
    int frames = std::min(c.frames, yuv.frames());
    int slices = 0, intra = 0;
    for (int i = 0; i < frames; i++) {
        h264_picture source = yuv.frame(i);
        h264_encoder_input input{};
        input.picture = &source;
        input.timestamp = 900000 + 3000ull * i;
        ASSERT_EQ(H264_ENCODE_CODED, h264_encoder_encode(enc, &input)) << "picture " << i;
        const h264_encoder_frame_info *info = h264_encoder_last_frame(enc);
        slices += info->slices;
        intra += info->intra;
        const h264_picture *recon = h264_encoder_reconstruction(enc);
        ASSERT_NE(nullptr, recon);
        EXPECT_EQ(c.width, recon->width);
        expected += visible(recon);
    }
    h264_encoder_destroy(enc);
    EXPECT_EQ(1, intra);
    if (c.slice_bytes) {
        EXPECT_GE(slices, 2 * frames);
    } else {
        EXPECT_EQ(frames, slices);
    }

    std::string errors;
    std::string decoded = decode(annexb_stream(nals), &errors);
    EXPECT_EQ("", errors);
    ASSERT_EQ(expected.size(), decoded.size());
    size_t same = 0;
    while (same < decoded.size() && decoded[same] == expected[same])
        same++;
    EXPECT_EQ(decoded.size(), same) << "first difference in picture "
                                    << same / ((size_t)c.width * c.height * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, H264EncodePeerTest,
    testing::Values(EncodeCase{"cavlc_qp", "two_people_160x96_6fps.yuv", 160, 96, 4, false, 27, 0, 0},
                    EncodeCase{"cabac_qp", "two_people_160x96_6fps.yuv", 160, 96, 4, true, 27, 0, 0},
                    EncodeCase{"cavlc_slices", "two_people_320x192_12fps.yuv", 320, 192, 3, false, 24, 0, 400},
                    EncodeCase{"cabac_slices_rate", "two_people_320x192_12fps.yuv", 320, 192, 3, true, 0, 300000,
                               500},
                    EncodeCase{"cabac_not_16", "static_152x100.yuv", 152, 100, 3, true, 26, 0, 0},
                    EncodeCase{"cavlc_pattern_rate", nullptr, 176, 144, 5, false, 0, 150000, 0},
                    EncodeCase{"cabac_pattern", nullptr, 176, 144, 5, true, 30, 0, 0}),
    [](const testing::TestParamInfo<EncodeCase> &info) { return std::string(info.param.name); });

} // namespace
