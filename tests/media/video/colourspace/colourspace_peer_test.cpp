// Our conversions next to libswscale (through the ffmpeg command line) and
// libyuv on a conformance sequence. The exact matrices must agree closely;
// the legacy formulas differ from BT.709 by their known bias (offsets 15/127,
// chroma weights that do not sum to zero) and must stay within that.
#include <gtest/gtest.h>

#include <libyuv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "media/video/colourspace/colourspace.h"
#include "tests/kit/peer/missing.h"

namespace {

// Size of the sequence; only its first frame is used.
constexpr int kW = 320, kH = 192;
const char *kSequence = "/work/shared/conformance/yuv/two_people_320x192_12fps.yuv";

// Largest and mean absolute difference over the compared bytes.
struct diff_stats {
    int max = 0;
    double mean = 0;
};

// Compares every step-th byte of two buffers. When skip_mod is set, indices with i % skip_mod ==
// skip_mod - 1 are left out, so skip_mod 4 skips bytes 3, 7, 11 and so on. If no bytes are
// compared, the mean stays 0.
diff_stats compare(const uint8_t *a, const uint8_t *b, size_t n, size_t step = 1, size_t skip_mod = 0)
{
    diff_stats d;
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < n; i += step) {
        if (skip_mod != 0 && i % skip_mod == skip_mod - 1)
            continue; // the unused fourth byte of 32-bit pixels
        const int e = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        d.max = std::max(d.max, e);
        sum += e;
        count++;
    }
    d.mean = count ? sum / count : 0;
    return d;
}

// Each test gets the sequence's first frame in three forms: as raw bytes, as a file in its own
// temporary directory for ffmpeg, and as an I420 surface.
class ColourspacePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PeerKit::commandExists("ffmpeg"))
            PEER_MISSING("ffmpeg", "ffmpeg");
        std::ifstream in(kSequence, std::ios::binary);
        ASSERT_TRUE(in) << kSequence;
        m_frame.resize(kW * kH * 3 / 2);
        in.read(reinterpret_cast<char *>(m_frame.data()), static_cast<std::streamsize>(m_frame.size()));
        // A short file fails here rather than leaving part of the frame unset.
        ASSERT_EQ(static_cast<size_t>(in.gcount()), m_frame.size());
        char pattern[] = "/tmp/halyard_colourpeer_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // Ends with a slash so file names can be appended directly.
        m_dir = std::string(pattern) + "/";
        write(m_dir + "frame.yuv", m_frame);
        // The planes point into m_frame: Y at 0, U at 61440 and V at 76800, with strides of 320,
        // 160 and 160.
        m_yuv = videosurface_from_yuv420(kW, kH, m_frame.data(), m_frame.data() + kW * kH,
                                         m_frame.data() + kW * kH * 5 / 4, kW, kW / 2, kW / 2, nullptr, nullptr);
        ASSERT_NE(m_yuv, nullptr);
    }
    void TearDown() override
    {
        videosurface_destroy(m_yuv);
        // The coefficient choice is set by a call that takes no surface, so it outlasts the test.
        // Resetting it to legacy keeps one test's choice from reaching the next.
        colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_LEGACY);
        // Empty when SetUp stopped before the directory was made.
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }

    static void write(const std::string &path, const std::vector<uint8_t> &bytes)
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        // Returns the whole file as bytes. A missing file yields an empty vector, which makes the
        // tests' size or content checks fail.
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // ffmpeg converts one raw frame of in_fmt into out_fmt with the filter.
    std::vector<uint8_t> ffmpeg(const std::string &input, const char *in_fmt, const char *out_fmt,
                                const std::string &filter)
    {
        // One output file per output format, overwritten (-y) on every call; only the first frame
        // is converted.
        const std::string out = m_dir + "out_" + out_fmt + ".raw";
        const std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt " + std::string(in_fmt) + " -s " +
                                std::to_string(kW) + "x" + std::to_string(kH) + " -i '" + input + "' -frames:v 1 -vf '" +
                                filter + "' -pix_fmt " + out_fmt + " -f rawvideo '" + out + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return read(out);
    }

    // Packs the picture's rows tightly at 4 bytes per pixel, dropping any stride padding, so the
    // bytes line up with ffmpeg's raw output.
    static std::vector<uint8_t> rgb32_bytes(const videosurface *s)
    {
        std::vector<uint8_t> b(static_cast<size_t>(s->width) * s->height * 4);
        for (int r = 0; r < s->height; r++)
            memcpy(&b[static_cast<size_t>(r) * s->width * 4], s->rgb + static_cast<ptrdiff_t>(r) * s->stride_rgb,
                   4 * static_cast<size_t>(s->width));
        return b;
    }
    // Y, then U, then V, each row cut to the visible width. This is the same layout as m_frame and
    // as ffmpeg's yuv420p output, so whole vectors can be compared.
    static std::vector<uint8_t> i420_bytes(const videosurface *s)
    {
        std::vector<uint8_t> b;
        for (int r = 0; r < s->height; r++)
            b.insert(b.end(), s->y + r * s->stride_y, s->y + r * s->stride_y + s->width);
        for (const uint8_t *plane : {s->u, s->v})
            for (int r = 0; r < s->height / 2; r++)
                b.insert(b.end(), plane + r * s->stride_uv, plane + r * s->stride_uv + s->width / 2);
        return b;
    }
    // Y rows, then the interleaved chroma rows, each width bytes long because it holds width/2
    // pairs.
    static std::vector<uint8_t> nv_bytes(const videosurface *s)
    {
        std::vector<uint8_t> b;
        for (int r = 0; r < s->height; r++)
            b.insert(b.end(), s->y + r * s->stride_y, s->y + r * s->stride_y + s->width);
        for (int r = 0; r < s->height / 2; r++)
            b.insert(b.end(), s->uv + r * s->stride_uv, s->uv + r * s->stride_uv + s->width);
        return b;
    }

    std::vector<uint8_t> m_frame;
    std::string m_dir;
    videosurface *m_yuv = nullptr;
};

// swscale's full-chroma path with nearest-neighbour chroma takes one chroma
// sample per 2x2 block, as we do, and rounds exactly (its table-driven
// default path is biased by about one level).
const char *kToRgb709 = "scale=in_color_matrix=bt709:in_range=tv:flags=neighbor+accurate_rnd+full_chroma_int";

TEST_F(ColourspacePeerTest, Yuv420ToRgb32AgainstSwscale)
{
    // Reference: swscale converts the frame to BGRA with the BT.709 limited-range matrix and exact
    // rounding.
    const std::vector<uint8_t> ref = ffmpeg(m_dir + "frame.yuv", "yuv420p", "bgra", kToRgb709);
    ASSERT_EQ(ref.size(), static_cast<size_t>(kW * kH * 4));
    colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_BT709_LIMITED);
    videosurface *exact = convert_yuv420_to_rgb32(m_yuv);
    // skip_mod 4 leaves out every fourth byte, the alpha position in swscale's BGRA pixels.
    const diff_stats e = compare(rgb32_bytes(exact).data(), ref.data(), ref.size(), 1, 4);
    RecordProperty("exact_max", e.max);
    EXPECT_LE(e.max, 1) << "mean " << e.mean;
    EXPECT_LT(e.mean, 0.1);
    // The same frame through the legacy formulas, checked against the same BT.709 reference with
    // the wider bounds below.
    colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_LEGACY);
    videosurface *legacy = convert_yuv420_to_rgb32(m_yuv);
    const diff_stats l = compare(rgb32_bytes(legacy).data(), ref.data(), ref.size(), 1, 4);
    // The 15/127 offsets and truncation: R up to +1.164 + 1.793, B up to
    // +1.164 + 2.112, each plus the truncation step.
    EXPECT_LE(l.max, 5) << "mean " << l.mean;
    EXPECT_LT(l.mean, 2.5);
    videosurface_destroy(exact);
    videosurface_destroy(legacy);
}

TEST_F(ColourspacePeerTest, Rgb32ToYuv420AgainstSwscale)
{
    // Both sides start from the same RGB picture (swscale's own).
    const std::vector<uint8_t> rgb = ffmpeg(m_dir + "frame.yuv", "yuv420p", "bgra", kToRgb709);
    // Written out so the second ffmpeg run reads swscale's RGB back as its input.
    write(m_dir + "frame.bgra", rgb);
    const std::vector<uint8_t> ref =
        ffmpeg(m_dir + "frame.bgra", "bgra", "yuv420p", "scale=out_color_matrix=bt709:out_range=tv:flags=area+accurate_rnd");
    ASSERT_EQ(ref.size(), static_cast<size_t>(kW * kH * 3 / 2));
    videosurface *src = videosurface_from_rgb32(kW, kH, reinterpret_cast<const uint32_t *>(rgb.data()), kW, false,
                                                nullptr, nullptr);
    // Zeroes the top byte of each 32-bit pixel, keeping only the three colour bytes from swscale's
    // picture.
    for (int r = 0; r < kH; r++)
        for (int x = 0; x < kW; x++)
            src->rgb[r * src->stride_rgb + x] &= 0x00FFFFFF;
    colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_BT709_LIMITED);
    videosurface *exact = convert_rgb32_to_yuv420(src);
    const std::vector<uint8_t> ours = i420_bytes(exact);
    // 61440 luma bytes; U and V follow as one 30720-byte span, compared together.
    const size_t luma = kW * kH;
    const diff_stats y = compare(ours.data(), ref.data(), luma);
    const diff_stats c = compare(ours.data() + luma, ref.data() + luma, luma / 2);
    EXPECT_LE(y.max, 1) << "mean " << y.mean;
    // swscale filters chroma with its area kernel, we average 2x2 blocks.
    EXPECT_LE(c.max, 3) << "mean " << c.mean;
    EXPECT_LT(c.mean, 0.6);
    // The legacy path from the same RGB input, checked against the same BT.709 reference.
    colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_LEGACY);
    videosurface *legacy = convert_rgb32_to_yuv420(src);
    const std::vector<uint8_t> old = i420_bytes(legacy);
    const diff_stats ly = compare(old.data(), ref.data(), luma);
    const diff_stats lc = compare(old.data() + luma, ref.data() + luma, luma / 2);
    // Luma weights sum to 109/128 instead of 219/255; chroma tinted by up to 4.
    EXPECT_LE(ly.max, 3) << "mean " << ly.mean;
    EXPECT_LE(lc.max, 6) << "mean " << lc.mean;
    videosurface_destroy(legacy);
    videosurface_destroy(exact);
    videosurface_destroy(src);
}

// nv12 and nv21 differ only in the order within each interleaved chroma pair; both must match
// swscale byte for byte.
TEST_F(ColourspacePeerTest, NvLayoutsMatchSwscaleExactly)
{
    for (const char *fmt : {"nv12", "nv21"}) {
        // The null filter leaves the picture alone, so ffmpeg only rearranges the chroma into the
        // interleaved layout.
        const std::vector<uint8_t> ref = ffmpeg(m_dir + "frame.yuv", "yuv420p", fmt, "null");
        videosurface *nv = videosurface_convert(
            m_yuv, std::string(fmt) == "nv12" ? VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 : VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21);
        EXPECT_EQ(nv_bytes(nv), ref) << fmt;
        // Going back to I420 must give the original frame exactly, since only the positions of the
        // samples changed.
        videosurface *back = convert_nv_to_yuv420(nv);
        EXPECT_EQ(i420_bytes(back), m_frame) << fmt;
        videosurface_destroy(back);
        videosurface_destroy(nv);
    }
}

TEST_F(ColourspacePeerTest, Rgb565AgainstSwscale)
{
    // rgb565le: two bytes per pixel, low byte first.
    const std::vector<uint8_t> ref = ffmpeg(m_dir + "frame.yuv", "yuv420p", "rgb565le", kToRgb709);
    ASSERT_EQ(ref.size(), static_cast<size_t>(kW * kH * 2));
    videosurface *ours = convert_yuv420_to_rgb565(m_yuv);
    int max_r = 0, max_g = 0, max_b = 0;
    for (int r = 0; r < kH; r++)
        for (int x = 0; x < kW; x++) {
            // Ours is read as 16-bit values in rows of stride_rgb, while the reference value is
            // rebuilt from its two bytes.
            const uint16_t a = ours->rgb565[r * ours->stride_rgb + x];
            const uint16_t b = static_cast<uint16_t>(ref[2 * (r * kW + x)] | ref[2 * (r * kW + x) + 1] << 8);
            // Red sits in the top 5 bits, green in the middle 6 and blue in the low 5. For
            // example, 0xF800 is red 31 with green and blue 0.
            max_r = std::max(max_r, std::abs((a >> 11) - (b >> 11)));
            max_g = std::max(max_g, std::abs(((a >> 5) & 63) - ((b >> 5) & 63)));
            max_b = std::max(max_b, std::abs((a & 31) - (b & 31)));
        }
    // In 565 steps: the fixed-point form is close to BT.709 limited range.
    // Green's weights (13/64, 33/64 for 0.213, 0.533) cost up to two steps.
    EXPECT_LE(max_r, 1);
    EXPECT_LE(max_g, 2);
    EXPECT_LE(max_b, 1);
    videosurface_destroy(ours);
}

TEST_F(ColourspacePeerTest, Bt601AgainstLibyuv)
{
    // BT.601 limited range, the matrix that libyuv's I420ToARGB and ARGBToI420 use.
    colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_BT601_LIMITED);
    std::vector<uint8_t> argb(kW * kH * 4);
    // libyuv returns 0 on success. Its ARGB is stored as B, G, R, A bytes, so compare skips the A
    // byte.
    ASSERT_EQ(libyuv::I420ToARGB(m_frame.data(), kW, m_frame.data() + kW * kH, kW / 2, m_frame.data() + kW * kH * 5 / 4,
                                 kW / 2, argb.data(), kW * 4, kW, kH),
              0);
    videosurface *rgb = convert_yuv420_to_rgb32(m_yuv);
    const diff_stats d = compare(rgb32_bytes(rgb).data(), argb.data(), argb.size(), 1, 4);
    // libyuv keeps 6 fraction bits.
    EXPECT_LE(d.max, 3) << "mean " << d.mean;
    EXPECT_LT(d.mean, 1.0);

    // Reverse direction: libyuv and our code both convert the same ARGB picture back to I420.
    std::vector<uint8_t> i420(kW * kH * 3 / 2);
    ASSERT_EQ(libyuv::ARGBToI420(argb.data(), kW * 4, i420.data(), kW, i420.data() + kW * kH, kW / 2,
                                 i420.data() + kW * kH * 5 / 4, kW / 2, kW, kH),
              0);
    videosurface *src = videosurface_from_rgb32(kW, kH, reinterpret_cast<const uint32_t *>(argb.data()), kW, false,
                                                nullptr, nullptr);
    // Zeroes the top byte of each pixel, leaving only the colour bytes from libyuv's picture.
    for (int r = 0; r < kH; r++)
        for (int x = 0; x < kW; x++)
            src->rgb[r * src->stride_rgb + x] &= 0x00FFFFFF;
    videosurface *yuv = convert_rgb32_to_yuv420(src);
    const std::vector<uint8_t> ours = i420_bytes(yuv);
    const diff_stats y = compare(ours.data(), i420.data(), kW * kH);
    // U and V compared as one span of 30720 bytes.
    const diff_stats c = compare(ours.data() + kW * kH, i420.data() + kW * kH, kW * kH / 2);
    EXPECT_LE(y.max, 1) << "mean " << y.mean;
    EXPECT_LE(c.max, 2) << "mean " << c.mean;
    videosurface_destroy(yuv);
    videosurface_destroy(src);
    videosurface_destroy(rgb);
}

} // namespace
