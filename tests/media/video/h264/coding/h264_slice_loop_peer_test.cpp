/*
 * Encodes YUV pictures slice by slice through a small driver around h264_encoder_encode_slice,
 * decodes the resulting NAL units with ffmpeg and requires the decoded bytes to equal the
 * encoder's own reconstruction exactly. For each picture, Driver::encode fills a fresh
 * h264_encoder_slice from the EncodeRig and calls the slice encoder repeatedly, each call starting
 * at the first macroblock not yet taken, until every macroblock of the picture is covered. The
 * test collects the visible reconstruction after each picture and then compares it with the ffmpeg
 * output byte for byte. It also checks the per-picture done callback count and, for tip and budget
 * cases, the number of slices. When the conformance sequence is absent, a synthetic sequence of
 * the same size is encoded instead.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "media/video/h264/coding/h264_slice_loop.h"
#include "tests/kit/h264/conformance_file.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

// Pictures encoded slice by slice with the slice loop (a minimal frame
// driver around it) decode in ffmpeg to exactly the reconstruction the
// encoder keeps: one slice per picture, slices cut by the bit budget
// (starting in mid-row), one macroblock row per slice (tip-restricted), a
// picture one macroblock wide, in CAVLC and CABAC.

namespace {

// The frame driver of the test: slices until the picture is complete.
struct Driver {
    EncodeRig rig;
    // When set, encode turns on tip_restricted, disables I4 prediction and fails unless every
    // slice takes exactly one macroblock row.
    bool tip = false;
    // Counted across all pictures; the tip case expects frames times rows, the budget cases at
    // least two per picture.
    int slices = 0;
    // Raised by the picture_done callback; the test expects exactly one call per picture.
    int picture_done_calls = 0;

    Driver(int w, int h, bool cabac) : rig(w, h, cabac) {}

    static void picture_done(void *user, h264_encoder_slice *) { ((Driver *)user)->picture_done_calls++; }

    // Returns false as soon as a slice takes no macroblocks, or a tip-restricted slice takes other
    // than one full row.
    bool encode(const h264_picture *source, bool intra, float qp)
    {
        EncodeRig &r = rig;
        r.intra_picture = intra;
        // An inter picture predicts from the previous reconstruction, so it is copied into
        // reference before this picture overwrites recon.
        if (!intra) {
            r.reference = r.recon;
            // The copied view still points into recon's storage; each plane is rebased by the same
            // offset into the copy's own storage.
            for (int p = 0; p < 3; p++)
                r.reference.view.planes[p] =
                    r.reference.storage[p].data() + (r.recon.view.planes[p] - r.recon.storage[p].data());
            r.reference.extend_borders();
            // The previous picture's motion field is kept as mv_fields[1] before field 0 is
            // rewritten, and becomes prev_mv_field.
            r.mv_fields[1] = r.mv_fields[0];
        }
        r.frame.mv_field = r.mv_fields[0].data();
        r.frame.prev_mv_field = intra ? nullptr : r.mv_fields[1].data();
        r.frame.mv_scale = 256;
        r.frame.picture_done = picture_done;
        r.frame.picture_done_user = this;
        // frame_num_count restarts at 0 on an intra picture and rises by one per inter picture.
        r.enc->frame_num_count = intra ? 0 : r.enc->frame_num_count + 1;
        r.enc->rc.fixed_qp = qp;
        r.enc->rc.frame_qp = qp;
        r.enc->tip_restricted = tip ? 1 : 0;
        // The slice loop below runs until first reaches this macroblock count.
        int count = r.mb_width() * r.mb_height();
        for (int first = 0; first < count;) {
            h264_encoder_slice &s = r.slice;
            // The slice struct is reused, so it is zeroed per slice to keep no state from the
            // previous one.
            memset(&s, 0, sizeof(s));
            s.encoder = r.enc;
            s.frame = &r.frame;
            s.mb_width = r.mb_width();
            s.mb_height = r.mb_height();
            s.width = r.enc->width;
            s.height = r.enc->height;
            s.intra_slice = intra;
            s.tune = r.enc->tune;
            // Tip-restricted slices never use I4, whatever the tune allows.
            s.allow_i4 = r.enc->tune.i4 && !tip;
            s.batch_length = (int16_t)r.batch_length;
            s.bit_budget = r.bit_budget;
            s.descriptor_mem_luma = r.descriptors.data();
            s.descriptor_mem_luma_total = (uint32_t)r.descriptors.size();
            s.chroma_coefficients = r.chroma.data();
            s.chroma_total = (uint32_t)r.chroma.size();
            s.recon = &r.recon.view;
            s.reference = intra ? nullptr : &r.reference.view;
            // 16 spare bytes let the pointer rounded up to a 16-byte boundary below still fit the
            // access size; e.g. a buffer at ...09 is used from ...10, spending 7 of them.
            r.source_memory.resize(h264_source_mb_access_size(source, r.batch_length) + 16);
            s.source = h264_source_mb_access_init(
                source, r.batch_length, (void *)(((uintptr_t)r.source_memory.data() + 15) & ~(uintptr_t)15));
            // Each slice writes from the start of slice_buffer.
            h264_bit_writer_init(&s.writer, r.slice_buffer.data(), r.slice_buffer.size());
            // Returns how many macroblocks this slice took, from first onward; a budget slice may
            // end in mid-row.
            int taken = h264_encoder_encode_slice(&s, first, &r.cabac);
            if (taken <= 0)
                return false;
            if (tip && taken != r.mb_width())
                return false;
            first += taken;
            slices++;
        }
        return true;
    }
};

struct LoopCase {
    const char *name;
    const char *file;
    int width, height, crop_width;  // crop_width: encode only this many left columns
    int frames;
    bool cabac, tip;
    int32_t budget;
    int batch_length;
};

class H264SliceLoopPeerTest : public testing::TestWithParam<LoopCase> {};

TEST_P(H264SliceLoopPeerTest, DecodesToOurReconstruction)
{
    if (!PeerKit::commandExists("ffmpeg")) {
        PEER_MISSING("ffmpeg", "ffmpeg");
    }
    const LoopCase c = GetParam();
    // An empty path means the shared sequence is not available on this machine.
    std::string path = H264Kit::conformancePath(std::string("yuv/") + c.file);
    YuvSequence yuv;
    if (path.empty()) {
        // the shared sequences are not on this machine: a synthetic one of the same size
        printf("conformance sequence %s not found; encoding a synthetic sequence\n", c.file);
        yuv.synthesize(c.width, c.height, c.frames);
    } else {
        ASSERT_TRUE(yuv.load(path, c.width, c.height)) << path;
    }
    // crop_width 0 encodes the full width; the one-column cases pass 16, i.e. one macroblock.
    int width = c.crop_width ? c.crop_width : c.width;
    Driver driver(width, c.height, c.cabac);
    driver.tip = c.tip;
    driver.rig.bit_budget = c.budget;
    driver.rig.batch_length = c.batch_length;
    std::string expected;
    // A loaded file may hold fewer pictures than the case asks for.
    int frames = std::min(c.frames, yuv.frames());
    for (int i = 0; i < frames; i++) {
        h264_picture source = yuv.frame(i);
        source.width = width;  // the left columns only, read through the strip cache when unaligned
        // Only the first picture is intra; every picture uses QP 27.
        ASSERT_TRUE(driver.encode(&source, i == 0, 27)) << "picture " << i;
        expected += H264Kit::visibleBytes(driver.rig.recon.view, width, c.height);
    }
    EXPECT_EQ(frames, driver.picture_done_calls);
    // Macroblock rows, rounded up: height 100 gives (100 + 15) / 16 = 7.
    int rows = (c.height + 15) / 16;
    if (c.tip) {
        EXPECT_EQ(frames * rows, driver.slices);
    }
    // Cases with a budget below 2^20 are the 6000-bit budget cases, which must split every picture
    // into two or more slices.
    if (c.budget < (1 << 20)) {
        EXPECT_GE(driver.slices, 2 * frames);
    }
    std::string errors;
    std::string decoded = H264Kit::ffmpegDecode(annexb_stream(driver.rig.nals), &errors);
    EXPECT_EQ("", errors);
    ASSERT_EQ(expected.size(), decoded.size());
    size_t same = 0;
    // Length of the common prefix; equal to the size only when the streams match completely.
    while (same < decoded.size() && decoded[same] == expected[same])
        same++;
    // A 4:2:0 picture takes width * height * 3 / 2 bytes, e.g. 160 * 96 * 3 / 2 = 23040, so the
    // prefix length divided by it gives the failing picture.
    EXPECT_EQ(decoded.size(), same) << "first difference in picture " << same / ((size_t)width * c.height * 3 / 2);
}

// Fields in order: name, file, width, height, crop_width, frames, cabac, tip, budget,
// batch_length; 1 << 30 is the budget for cases that never split.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264SliceLoopPeerTest,
    testing::Values(LoopCase{"cavlc_one_slice", "two_people_160x96_6fps.yuv", 160, 96, 0, 3, false, false, 1 << 30, 6},
                    LoopCase{"cabac_one_slice", "two_people_160x96_6fps.yuv", 160, 96, 0, 3, true, false, 1 << 30, 6},
                    LoopCase{"cavlc_budget", "two_people_320x192_12fps.yuv", 320, 192, 0, 2, false, false, 6000, 5},
                    LoopCase{"cabac_budget", "two_people_320x192_12fps.yuv", 320, 192, 0, 2, true, false, 6000, 5},
                    LoopCase{"cavlc_tip_rows", "two_people_160x96_6fps.yuv", 160, 96, 0, 3, false, true, 1 << 30, 10},
                    LoopCase{"cabac_one_column", "static_152x100.yuv", 152, 100, 16, 3, true, false, 1 << 30, 4},
                    LoopCase{"cavlc_one_column", "static_152x100.yuv", 152, 100, 16, 3, false, false, 1 << 30, 4}),
    [](const testing::TestParamInfo<LoopCase> &info) { return std::string(info.param.name); });

} // namespace
