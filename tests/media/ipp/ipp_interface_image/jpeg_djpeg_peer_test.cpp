// libjpeg-turbo's own tools as peers of our JPEG surfaces: djpeg decodes
// the JPEGs we write, and we decode what cjpeg writes (4:2:0 as YUV420, 4:4:4
// as RGB32), each compared with djpeg's decoding of the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/ipp/ipp_interface_image/ipp_jpeg.h"
#include "media/ipp/ipp_interface_image/surface_jpeg.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videofile/raw_yuv_file.h"
#include "media/video/videosurface/videosurface.h"
#include "tests/kit/peer/missing.h"

namespace {

// Uses libjpeg-turbo's djpeg and cjpeg tools as peers for our JPEG encode and decode functions.
// They work on the first frame of a 320x192 conformance sequence, in a fresh temporary folder. One
// test writes our JPEG, has djpeg decode its luma to PGM, and compares that with the source and
// with our decoder. The other has cjpeg encode the frame as 4:2:0 and as 4:4:4, and checks our
// decoder against djpeg's decoding of the same file. pnm_samples parses the PNM results, psnr
// scores the agreement, and luma_of reads the Y plane without its stride padding.
std::vector<uint8_t> read_all(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// The samples of a binary PNM file (P5 or P6) and its size.
std::vector<uint8_t> pnm_samples(const std::vector<uint8_t> &file, int *width, int *height, int *channels)
{
    int w = 0, h = 0, maxval = 0, consumed = 0;
    char magic[3] = {};
    // %n records where the header ends. Fewer than 16 bytes or fewer than four fields parsed give
    // an empty result.
    if (file.size() < 16 || sscanf(reinterpret_cast<const char *>(file.data()), "%2s %d %d %d%n", magic, &w, &h,
                                   &maxval, &consumed) != 4)
        return {};
    *channels = std::string(magic) == "P6" ? 3 : 1;
    *width = w;
    *height = h;
    // The +1 skips the single whitespace byte that follows maxval.
    const size_t start = static_cast<size_t>(consumed) + 1;
    // width × height × channels bytes, e.g. 320 × 192 × 3 = 184320 for a P6 file. A shorter file
    // gives an empty result.
    const size_t n = static_cast<size_t>(w) * h * *channels;
    if (file.size() < start + n)
        return {};
    return std::vector<uint8_t>(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(start + n));
}

double psnr(const std::vector<double> &a, const std::vector<double> &b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        se += (a[i] - b[i]) * (a[i] - b[i]);
    const double mse = se / static_cast<double>(a.size());
    // Identical inputs give 99 instead of dividing by zero; 255 is the peak of 8-bit samples.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<double> luma_of(const videosurface *s)
{
    std::vector<double> out;
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++)
            out.push_back(s->y[y * s->stride_y + x]);
    return out;
}

class JpegDjpegPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PeerKit::commandExists("djpeg") || !PeerKit::commandExists("cjpeg"))
            PEER_MISSING("djpeg and cjpeg", "libjpeg-turbo-progs");
        char pattern[] = "/tmp/halyard_djpeg_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = std::string(pattern) + "/";
        // HALYARD_CONFORMANCE_DIR overrides the default folder of the source sequence.
        const char *dir = std::getenv("HALYARD_CONFORMANCE_DIR");
        const std::string source = std::string(dir != nullptr ? dir : "/work/shared/conformance") +
                                   "/yuv/two_people_320x192_12fps.yuv";
        videofile *f = videofile_open(nullptr, source.c_str(), false, 0);
        ASSERT_NE(f, nullptr) << source;
        // Only the first frame is read, and the tests rely on its 320 × 192 size.
        m_frame = videofile_read(f);
        videofile_close(f);
        ASSERT_NE(m_frame, nullptr);
    }
    void TearDown() override
    {
        videosurface_destroy(m_frame);
        // m_dir is set only after mkdtemp succeeds, so rm runs only on a folder this test made.
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    std::string m_dir;
    videosurface *m_frame = nullptr;
};

TEST_F(JpegDjpegPeerTest, DjpegDecodesOurJpeg)
{
    std::vector<uint8_t> jpeg(1 << 20);
    // The buffer is cut to the length that videosurface_to_jpeg returns.
    jpeg.resize(videosurface_to_jpeg(m_frame, jpeg.data(), jpeg.size(), 85));
    ASSERT_FALSE(jpeg.empty());
    write_all(m_dir + "ours.jpg", jpeg);
    ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile '" + m_dir + "y.pgm' '" + m_dir + "ours.jpg'").c_str()), 0);
    int w = 0, h = 0, channels = 0;
    const std::vector<uint8_t> y = pnm_samples(read_all(m_dir + "y.pgm"), &w, &h, &channels);
    ASSERT_EQ(w, 320);
    ASSERT_EQ(h, 192);
    ASSERT_EQ(channels, 1);
    const std::vector<double> theirs(y.begin(), y.end());
    // Source against djpeg must exceed 34 dB after quality-85 coding, while two decoders of the
    // same file must agree above 45 dB.
    EXPECT_GT(psnr(luma_of(m_frame), theirs), 34.0);
    videosurface *mine = ipp_jpeg_decode(jpeg.data(), jpeg.size());
    ASSERT_NE(mine, nullptr);
    EXPECT_GT(psnr(luma_of(mine), theirs), 45.0);
    videosurface_destroy(mine);
}

TEST_F(JpegDjpegPeerTest, WeDecodeCjpegsJpegs)
{
    // The frame as a PPM picture for cjpeg.
    videosurface *rgb = videosurface_convert(m_frame, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    ASSERT_NE(rgb, nullptr);
    std::string header = "P6\n320 192\n255\n";
    std::vector<uint8_t> ppm(header.begin(), header.end());
    for (int y = 0; y < 192; y++)
        for (int x = 0; x < 320; x++) {
            // The shifts take red from bits 16-23, green from bits 8-15 and blue from bits 0-7 of
            // each RGB32 pixel, in the order PPM stores them.
            const uint32_t p = rgb->rgb[y * rgb->stride_rgb + x];
            ppm.push_back(static_cast<uint8_t>(p >> 16));
            ppm.push_back(static_cast<uint8_t>(p >> 8));
            ppm.push_back(static_cast<uint8_t>(p));
        }
    videosurface_destroy(rgb);
    write_all(m_dir + "in.ppm", ppm);
    // 2x2 sampling gives 4:2:0 chroma, which our decoder returns as YUV420; 1x1 gives 4:4:4,
    // returned as RGB32.
    for (const char *sample : {"2x2", "1x1"}) {
        SCOPED_TRACE(sample);
        const std::string jpg = m_dir + "c" + sample + ".jpg";
        ASSERT_EQ(std::system(("cjpeg -quality 90 -sample " + std::string(sample) + " -outfile '" + jpg + "' '" +
                               m_dir + "in.ppm'")
                                  .c_str()),
                  0);
        const std::vector<uint8_t> jpeg = read_all(jpg);
        videosurface *d = videosurface_from_jpeg(nullptr, jpeg.data(), jpeg.size());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width, 320);
        EXPECT_EQ(d->height, 192);
        int w = 0, h = 0, channels = 0;
        if (std::string(sample) == "2x2") {
            ASSERT_EQ(d->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
            ASSERT_EQ(std::system(("djpeg -grayscale -pnm -outfile '" + m_dir + "y.pgm' '" + jpg + "'").c_str()), 0);
            const std::vector<uint8_t> y = pnm_samples(read_all(m_dir + "y.pgm"), &w, &h, &channels);
            ASSERT_EQ(y.size(), 320u * 192);
            EXPECT_GT(psnr(luma_of(d), std::vector<double>(y.begin(), y.end())), 45.0);
        } else {
            ASSERT_EQ(d->fmt, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
            ASSERT_EQ(std::system(("djpeg -pnm -outfile '" + m_dir + "rgb.ppm' '" + jpg + "'").c_str()), 0);
            const std::vector<uint8_t> px = pnm_samples(read_all(m_dir + "rgb.ppm"), &w, &h, &channels);
            ASSERT_EQ(px.size(), 320u * 192 * 3);
            std::vector<double> ours, theirs(px.begin(), px.end());
            for (int y = 0; y < 192; y++)
                for (int x = 0; x < 320; x++) {
                    const uint32_t p = d->rgb[y * d->stride_rgb + x];
                    ours.push_back((p >> 16) & 255);
                    ours.push_back((p >> 8) & 255);
                    ours.push_back(p & 255);
                }
            EXPECT_GT(psnr(ours, theirs), 40.0);
        }
        videosurface_destroy(d);
    }
}

} // namespace
