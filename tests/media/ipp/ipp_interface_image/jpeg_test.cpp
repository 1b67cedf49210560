// JPEG to and from surfaces: round trips at 4:2:2 (our encoder) and 4:2:0 /
// 4:4:4 (pictures made by ffmpeg), even-rounded sizes, refused sizes and
// data, encoder failures, and ffmpeg as the peer on both sides.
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
#include "platform/jpeg/jpeg_codec.h"
#include "tests/kit/peer/missing.h"

namespace {

// Reads the whole file as bytes; a path that cannot be opened gives an empty vector, which the
// callers assert against.
std::vector<uint8_t> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the bytes as they are, replacing any file at the path, so that ffmpeg can read our
// encoder's output from disk.
void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A smooth picture with some detail: what a JPEG keeps well.
videosurface *gradient(int width, int height)
{
    // Only width/2 by height/2 chroma samples are filled, so callers pass even sizes. Luma is 16 +
    // (x*3 + y*2) % 200, which stays within 16..215; for example, (10,5) gives 16 + 40 = 56.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, false);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            s->y[y * s->stride_y + x] = static_cast<uint8_t>(16 + (x * 3 + y * 2) % 200);
    for (int y = 0; y < height / 2; y++)
        for (int x = 0; x < width / 2; x++) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(64 + x * 2);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(192 - y * 2);
        }
    return s;
}

// Returns the PSNR in dB of one plane over width by height samples, reading each side with its own
// stride. Identical planes give 99 instead of dividing by a zero error. An MSE of 1 gives
// 10*log10(65025), about 48.1 dB.
double planePsnr(const uint8_t *a, int a_step, const uint8_t *b, int b_step, int width, int height)
{
    double sum = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const double d = static_cast<double>(a[y * a_step + x]) - b[y * b_step + x];
            sum += d * d;
        }
    const double mse = sum / (static_cast<double>(width) * height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Both surfaces are measured over a's size, so they must be equal in size. Chroma is half size in
// each direction, and the worst of the three planes is returned so that a colour error cannot hide
// behind good luma.
double yuvPsnr(const videosurface *a, const videosurface *b)
{
    const double y = planePsnr(a->y, a->stride_y, b->y, b->stride_y, a->width, a->height);
    const double u = planePsnr(a->u, a->stride_uv, b->u, b->stride_uv, a->width / 2, a->height / 2);
    const double v = planePsnr(a->v, a->stride_uv, b->v, b->stride_uv, a->width / 2, a->height / 2);
    return std::min(y, std::min(u, v));
}

std::vector<uint8_t> encode(videosurface *s, int quality)
{
    // Uses a 1 MiB buffer, then cuts the vector to the byte count the encoder reports; a return of
    // 0 leaves it empty.
    std::vector<uint8_t> out(1 << 20);
    out.resize(videosurface_to_jpeg(s, out.data(), out.size(), quality));
    return out;
}

// Rewrites the picture size in the first SOF0/SOF2 segment.
void patchSize(std::vector<uint8_t> *jpeg, int width, int height)
{
    // Starting at 2 skips the SOI marker, and the bound keeps i+8 inside the data. After FF Cx
    // come a 2-byte length and a 1-byte precision, then height and width big-endian at i+5..i+8.
    // For example, width 63 becomes the bytes 0x00 0x3F.
    for (size_t i = 2; i + 9 < jpeg->size(); i++)
        if ((*jpeg)[i] == 0xFF && ((*jpeg)[i + 1] == 0xC0 || (*jpeg)[i + 1] == 0xC2)) {
            (*jpeg)[i + 5] = static_cast<uint8_t>(height >> 8);
            (*jpeg)[i + 6] = static_cast<uint8_t>(height);
            (*jpeg)[i + 7] = static_cast<uint8_t>(width >> 8);
            (*jpeg)[i + 8] = static_cast<uint8_t>(width);
            return;
        }
    // Reached only when no SOF0 or SOF2 marker is found. FAIL returns from this helper only, so
    // the calling test goes on with the data unchanged.
    FAIL() << "no frame header";
}

// Comparing this count before and after a block shows whether a decode, even a refused one, left a
// surface allocated.
int liveSurfaces()
{
    videosurface_stats stats{};
    videosurface_get_stats(&stats);
    return stats.num_surfaces;
}

TEST(JpegTest, OurPicturesRoundTripAtSeveralSizesAndQualities)
{
    // The 2x2 and 18x10 cases give pictures smaller than, or not a multiple of, a 16-pixel block.
    // The PSNR floor falls with quality, from 38 dB at 90 to 28 dB at 50.
    struct Case {
        int width, height, quality;
        double min_psnr;
    } cases[] = {
        {64, 48, 90, 38.0}, {176, 144, 75, 32.0}, {2, 2, 90, 30.0}, {18, 10, 95, 36.0}, {320, 240, 50, 28.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " q" + std::to_string(c.quality));
        videosurface *s = gradient(c.width, c.height);
        const std::vector<uint8_t> jpeg = encode(s, c.quality);
        ASSERT_GT(jpeg.size(), 100u);
        int w = 0, h = 0;
        // The size read from the headers alone must match before a full decode is tried.
        ASSERT_EQ(platform_jpeg_read_size(jpeg.data(), jpeg.size(), &w, &h), PLATFORM_JPEG_OK);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // Decodes with a null first argument; the result must be YUV420 at the encoded size.
        videosurface *d = videosurface_from_jpeg(nullptr, jpeg.data(), jpeg.size());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        ASSERT_EQ(d->width, c.width);
        ASSERT_EQ(d->height, c.height);
        EXPECT_GT(yuvPsnr(s, d), c.min_psnr);
        // A decoded picture carries square pixels, 1:1, with the flag for a ratio derived from the
        // size left clear.
        EXPECT_EQ(d->metadata.sar_num, 1u);
        EXPECT_EQ(d->metadata.sar_den, 1u);
        EXPECT_EQ(d->metadata.flags & VIDEOSURFACE_FLAG_SAR_FROM_SIZE, 0u);
        videosurface_destroy(d);
        videosurface_destroy(s);
    }
}

TEST(JpegTest, HigherQualityIsLargerAndCloser)
{
    videosurface *s = gradient(176, 144);
    // Quality 20 against 95 on one picture: the higher setting must give more bytes and a higher
    // worst-plane PSNR.
    const std::vector<uint8_t> low = encode(s, 20), high = encode(s, 95);
    EXPECT_LT(low.size(), high.size());
    videosurface *dl = ipp_jpeg_decode(low.data(), low.size());
    videosurface *dh = ipp_jpeg_decode(high.data(), high.size());
    ASSERT_NE(dl, nullptr);
    ASSERT_NE(dh, nullptr);
    EXPECT_LT(yuvPsnr(s, dl), yuvPsnr(s, dh));
    videosurface_destroy(dl);
    videosurface_destroy(dh);
    videosurface_destroy(s);
}

TEST(JpegTest, OtherEncodersPicturesDecode)
{
    struct Case {
        const char *file;
        // 4:2:0 data stays YUV420, while the 4:4:4 picture comes back as RGB32 with its odd 33x17
        // size rounded down to 32x16.
        uint32_t fmt;
        int width, height;
    } cases[] = {
        {"ycbcr420_40x24.jpg", VIDEOSURFACE_PIXEL_FORMAT_YUV420, 40, 24}, // 16-row bands
        {"ycbcr444_33x17.jpg", VIDEOSURFACE_PIXEL_FORMAT_RGB32, 32, 16},  // RGB rows, size rounded down to even
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Pictures are read from the directory named by JPEG_SEEDS; an empty vector means the file
        // could not be read.
        const std::vector<uint8_t> jpeg = readFile(std::string(JPEG_SEEDS) + "/" + c.file);
        ASSERT_FALSE(jpeg.empty());
        videosurface *d = ipp_jpeg_decode(jpeg.data(), jpeg.size());
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->fmt, c.fmt);
        EXPECT_EQ(d->width, c.width);
        EXPECT_EQ(d->height, c.height);
        if (d->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
            EXPECT_EQ(d->rgb[0] >> 24, 0u); // top byte 0
        }
        videosurface_destroy(d);
    }
}

TEST(JpegTest, SizesAreRoundedToEvenOrRefusedBeforeDecoding)
{
    // One 64x48 encode is patched to each case's size, so only the frame header changes while the
    // entropy data stays that of 64x48.
    videosurface *s = gradient(64, 48);
    const std::vector<uint8_t> jpeg = encode(s, 80);
    videosurface_destroy(s);
    struct Case {
        int width, height;
        bool decodes;
        int out_width, out_height;
    } cases[] = {
        {63, 47, true, 62, 46},  // odd sizes: the last column and row dropped
        {1, 48, false, 0, 0},    // rounds to zero width
        {64, 1, false, 0, 0},
        {4097, 48, false, 0, 0}, // above the surface limit
        {64, 60000, false, 0, 0},
        {65535, 65535, false, 0, 0},
        {0, 48, false, 0, 0},
    };
    // Refused decodes must free everything they took, so the count is compared once all cases have
    // run.
    const int before = liveSurfaces();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Each case patches a fresh copy, so one case's size never carries into the next.
        std::vector<uint8_t> patched = jpeg;
        patchSize(&patched, c.width, c.height);
        videosurface *d = ipp_jpeg_decode(patched.data(), patched.size());
        // 63x47 rounds down to 62x46. Widths or heights of 1 and 0 round to zero, and 4097, 60000
        // and 65535 exceed the limit, so all of these must give null.
        EXPECT_EQ(d != nullptr, c.decodes);
        if (d != nullptr) {
            EXPECT_EQ(d->width, c.out_width);
            EXPECT_EQ(d->height, c.out_height);
            videosurface_destroy(d);
        }
    }
    EXPECT_EQ(liveSurfaces(), before);
}

TEST(JpegTest, BrokenDataGivesNullAndLeavesNothingBehind)
{
    videosurface *s = gradient(64, 48);
    const std::vector<uint8_t> jpeg = encode(s, 80);
    videosurface_destroy(s);
    const int before = liveSurfaces();
    // These three inputs fail before any picture exists: 300 bytes of one value with no markers, a
    // lone SOI followed by one byte, and a header cut off after 40 bytes.
    const std::vector<uint8_t> garbage(300, 0x5A);
    const std::vector<uint8_t> soi_only = {0xFF, 0xD8, 0xFF};
    const std::vector<uint8_t> header_cut(jpeg.begin(), jpeg.begin() + 40);
    for (const std::vector<uint8_t> *data : {&garbage, &soi_only, &header_cut}) {
        EXPECT_EQ(ipp_jpeg_decode(data->data(), data->size()), nullptr);
    }
    // Null data and a zero length are refused too, as is a size read from the garbage bytes.
    EXPECT_EQ(ipp_jpeg_decode(nullptr, 10), nullptr);
    EXPECT_EQ(ipp_jpeg_decode(jpeg.data(), 0), nullptr);
    int w = 0, h = 0;
    EXPECT_NE(platform_jpeg_read_size(garbage.data(), garbage.size(), &w, &h), PLATFORM_JPEG_OK);
    // Entropy data cut short still gives a picture (the rest grey), as
    // viewers show a partly received image.
    videosurface *big = gradient(176, 144);
    const std::vector<uint8_t> whole = encode(big, 80);
    videosurface_destroy(big);
    // Keeping two thirds of a 176x144 encode leaves the headers whole but cuts the entropy data.
    const std::vector<uint8_t> body_cut(whole.begin(), whole.begin() + whole.size() * 2 / 3);
    videosurface *d = ipp_jpeg_decode(body_cut.data(), body_cut.size());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->width, 176);
    // The bottom-right luma sample, at row 143 and column 175, lies in the lost part and reads
    // mid-grey 128.
    EXPECT_EQ(d->y[143 * d->stride_y + 175], 128); // the missing part is grey
    videosurface_destroy(d);
    // Partial and refused decodes together must leave no surface alive.
    EXPECT_EQ(liveSurfaces(), before);
}

TEST(JpegTest, EncoderRefusesOtherFormatsAndSmallBuffers)
{
    videosurface *s = gradient(64, 48);
    std::vector<uint8_t> out(100);
    // 100 bytes cannot hold a 64x48 picture, so the encoder returns 0 instead of a shortened
    // stream.
    EXPECT_EQ(videosurface_to_jpeg(s, out.data(), out.size(), 75), 0u); // does not fit
    EXPECT_EQ(videosurface_to_jpeg(s, nullptr, 100, 75), 0u);
    EXPECT_EQ(videosurface_to_jpeg(nullptr, out.data(), out.size(), 75), 0u);
    // Quality outside 1..100 is clamped, not refused.
    EXPECT_GT(encode(s, 0).size(), 0u);
    EXPECT_GT(encode(s, 1000).size(), 0u);
    videosurface *rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 48, false);
    out.resize(1 << 16);
    // RGB32 input is refused with 0 even when given a 64 KiB buffer.
    EXPECT_EQ(videosurface_to_jpeg(rgb, out.data(), out.size(), 75), 0u);
    videosurface_destroy(rgb);
    // A YUV422 surface is encoded as it is.
    videosurface *packed = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV422, 32, 16, false);
    // A 32-pixel packed row holds 64 bytes. Even bytes get 100 and odd bytes 128, which the checks
    // below read back as luma 100 and U 128.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 64; x++)
            packed->yuv422[y * packed->stride_yuv422 + x] = static_cast<uint8_t>(x & 1 ? 128 : 100);
    const std::vector<uint8_t> jpeg = encode(packed, 90);
    videosurface *d = ipp_jpeg_decode(jpeg.data(), jpeg.size());
    ASSERT_NE(d, nullptr);
    // A tolerance of 2 allows for loss in the quality-90 round trip.
    EXPECT_NEAR(d->y[5 * d->stride_y + 7], 100, 2);
    EXPECT_NEAR(d->u[3 * d->stride_uv + 4], 128, 2);
    videosurface_destroy(d);
    videosurface_destroy(packed);
    videosurface_destroy(s);
    // A null image gives a null surface.
    EXPECT_EQ(videosurface_from_image_stub(nullptr), nullptr);
}

class JpegFfmpegTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // When ffmpeg is not on the path, PEER_MISSING is called before any directory is made.
        if (!PeerKit::commandExists("ffmpeg"))
            PEER_MISSING("ffmpeg", "ffmpeg");
        // mkdtemp fills in the XXXXXX in place, so pattern then names the new directory. The
        // trailing slash lets file names be appended directly.
        char pattern[] = "/tmp/jpeg_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = std::string(pattern) + "/";
        // The first frame of the 320x192 raw file is the source for both tests.
        videofile *f = videofile_open(nullptr, kSource, false, 0);
        ASSERT_NE(f, nullptr);
        m_frame = videofile_read(f);
        videofile_close(f);
        ASSERT_NE(m_frame, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp stopped early, so the frame and the directory are each
        // checked before cleanup.
        if (m_frame != nullptr)
            videosurface_destroy(m_frame);
        if (!m_dir.empty())
            std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    static constexpr const char *kSource = "/work/shared/conformance/yuv/two_people_320x192_12fps.yuv";
    std::string m_dir;
    videosurface *m_frame = nullptr;
};

TEST_F(JpegFfmpegTest, FfmpegDecodesOurJpeg)
{
    // Encodes the real frame at quality 85; ffmpeg then decodes it to planar yuvj420p raw samples.
    const std::vector<uint8_t> jpeg = encode(m_frame, 85);
    ASSERT_FALSE(jpeg.empty());
    writeFile(m_dir + "ours.jpg", jpeg);
    const std::string cmd = "ffmpeg -v error -i '" + m_dir + "ours.jpg' -f rawvideo -pix_fmt yuvj420p -y '" + m_dir +
                            "theirs.yuv'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::vector<uint8_t> raw = readFile(m_dir + "theirs.yuv");
    // 320*192*3/2 = 92160 bytes: 61440 of luma followed by two 15360-byte chroma planes.
    ASSERT_EQ(raw.size(), 320u * 192 * 3 / 2);
    // U starts at 320*192 = 61440 and V at 5/4 of that, 76800. The strides 320, 160 and 160 match
    // the tight raw layout.
    videosurface *theirs = videosurface_from_yuv420(320, 192, raw.data(), raw.data() + 320 * 192,
                                                    raw.data() + 320 * 192 * 5 / 4, 320, 160, 160, nullptr, nullptr);
    ASSERT_NE(theirs, nullptr);
    // Only luma is compared with the source, and it must exceed 34 dB.
    EXPECT_GT(planePsnr(m_frame->y, m_frame->stride_y, theirs->y, theirs->stride_y, 320, 192), 34.0);
    // ffmpeg and we decode the same picture to nearly the same samples.
    videosurface *mine = ipp_jpeg_decode(jpeg.data(), jpeg.size());
    ASSERT_NE(mine, nullptr);
    // Two decoders of the same data must agree above 45 dB, a higher bar than the one against the
    // source.
    EXPECT_GT(planePsnr(mine->y, mine->stride_y, theirs->y, theirs->stride_y, 320, 192), 45.0);
    videosurface_destroy(mine);
    videosurface_destroy(theirs);
}

TEST_F(JpegFfmpegTest, WeDecodeFfmpegsJpegs)
{
    // ffmpeg encodes the first frame in each subsampling. 4:2:0 and 4:2:2 must decode to YUV420,
    // and 4:4:4 to RGB32.
    for (const char *fmt : {"yuvj420p", "yuvj422p", "yuvj444p"}) {
        SCOPED_TRACE(fmt);
        const std::string out = m_dir + fmt + ".jpg";
        // -q:v 2 asks ffmpeg for a high-quality encode, and -frames:v 1 keeps a single picture.
        const std::string cmd = std::string("ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 320x192 -i '") + kSource +
                                "' -frames:v 1 -q:v 2 -pix_fmt " + fmt + " -y '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::vector<uint8_t> jpeg = readFile(out);
        videosurface *d = videosurface_from_jpeg(nullptr, jpeg.data(), jpeg.size());
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->width, 320);
        ASSERT_EQ(d->height, 192);
        if (d->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            // ffmpeg writes full-range samples from our studio-range frame:
            // compare structure, not the range, through a linear fit.
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            const int n = 320 * 192;
            for (int y = 0; y < 192; y++)
                for (int x = 0; x < 320; x++) {
                    const double a = m_frame->y[y * m_frame->stride_y + x], b = d->y[y * d->stride_y + x];
                    sx += a, sy += b, sxx += a * a, sxy += a * b;
                }
            // This is the least-squares slope of decoded luma against source luma: (n*Σab - Σa*Σb)
            // / (n*Σa² - (Σa)²). Stretching 16..235 to 0..255 gives about 255/219 = 1.16, inside
            // the 0.2 tolerance, while unrelated content would pull the slope far from 1.
            const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
            EXPECT_NEAR(slope, 1.0, 0.2);
        } else {
            EXPECT_EQ(d->fmt, VIDEOSURFACE_PIXEL_FORMAT_RGB32);
        }
        // Together these two checks tie each ffmpeg format to its output format: only 4:4:4 may
        // become RGB32.
        EXPECT_TRUE(std::string(fmt) != "yuvj444p" || d->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32);
        EXPECT_TRUE(std::string(fmt) == "yuvj444p" || d->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        videosurface_destroy(d);
    }
}

} // namespace
