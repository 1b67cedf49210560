// Raw YUV files: geometry from the name, looping reads with sample times,
// rate override, writes of other formats, refusals of unusable files; the
// region-of-interest merge; and ffmpeg reading what we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "media/video/videofile/raw_yuv_file.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/region_of_interest.h"
#include "media/video/videoutils/videoutils.h"
#include "tests/kit/peer/missing.h"

namespace {

class RawYuvFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halyard_rawyuv_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = std::string(pattern) + "/";
    }
    // The temporary directory and everything written into it are removed through the shell.
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    static long size_of(const std::string &path)
    {
        // Opening at the end makes tellg the file size. A file that cannot be opened gives -1.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        return static_cast<long>(in.tellg());
    }
    // Writes frames whose luma is the frame number.
    void write_frames(const std::string &path, int w, int h, int n)
    {
        videofile *vf = videofile_open(nullptr, path.c_str(), true, 0);
        ASSERT_NE(vf, nullptr);
        for (int i = 0; i < n; i++) {
            videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
            // The frame number is ORed into the low byte of the fill colour.
            videosurface_fill(s, 0xff808000u | static_cast<uint32_t>(i));
            ASSERT_TRUE(videofile_write(vf, s));
            videosurface_destroy(s);
        }
        videofile_close(vf);
    }
    std::string m_dir;
};

// Geometry is read from a WxH field followed by a frame rate field. A directory prefix, trailing
// fields and earlier fields that only look similar do not matter. A name without the rate field is
// refused.
TEST(RawYuvName, GeometryFromTheName)
{
    struct c {
        const char *name;
        bool ok;
        int w, h, fps;
    } cases[] = {{"clip_352x288_30.yuv", true, 352, 288, 30},
                 {"/a_b/camera_dump_1280x720_15_more.yuv", true, 1280, 720, 15},
                 {"x_1x_2_640x480_25", true, 640, 480, 25},
                 {"clip.yuv", false, 0, 0, 0},
                 {"clip_352x288.yuv", false, 0, 0, 0}};
    for (const auto &e : cases) {
        int w = 0, h = 0, fps = 0;
        EXPECT_EQ(videofile_parse_name(e.name, &w, &h, &fps), e.ok) << e.name;
        if (e.ok) {
            EXPECT_EQ(w, e.w) << e.name;
            EXPECT_EQ(h, e.h) << e.name;
            EXPECT_EQ(fps, e.fps) << e.name;
        }
    }
}

TEST_F(RawYuvFileTest, ReadsLoopWithSampleTimes)
{
    const std::string path = m_dir + "clip_352x288_30.yuv";
    write_frames(path, 352, 288, 10);
    // One 352x288 YUV420 frame is 352*288*3/2 = 152064 bytes.
    EXPECT_EQ(size_of(path), 10 * 152064);
    videofile *vf = videofile_open(nullptr, path.c_str(), false, 0);
    ASSERT_NE(vf, nullptr);
    EXPECT_EQ(videofile_frame_count(vf), 10);
    EXPECT_EQ(videofile_width(vf), 352);
    EXPECT_FLOAT_EQ(videofile_frame_rate(vf), 30);
    uint64_t last = 0;
    // The eleventh read wraps to frame 0 (luma 10 % 10), yet its timestamp keeps growing: 3000 per
    // frame at 30 fps (90000/30), so it reaches 30000.
    for (int i = 0; i < 11; i++) {
        videosurface *s = videofile_read(vf);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->y[100 * s->stride_y + 7], i % 10);
        EXPECT_EQ(s->metadata.rtp_timestamp, 3000u * i);
        EXPECT_TRUE(s->metadata.flags & VIDEOSURFACE_SOURCE_CREATION_TIME_SET);
        last = s->metadata.rtp_timestamp;
        videosurface_destroy(s);
    }
    EXPECT_EQ(last, 30000u);
    // Frame 13 of a 10-frame file wraps to frame 3.
    videosurface *s = videofile_read_at(vf, 13);
    EXPECT_EQ(s->y[0], 3);
    videosurface_destroy(s);
    videofile_close(vf);

    videofile *v25 = videofile_open(nullptr, path.c_str(), false, 25);
    videosurface *a = videofile_read(v25), *b = videofile_read(v25);
    // A caller rate of 25 overrides the 30 in the name: 90000/25 = 3600 per frame.
    EXPECT_EQ(b->metadata.rtp_timestamp - a->metadata.rtp_timestamp, 3600u);
    videosurface_destroy(a);
    videosurface_destroy(b);
    videofile_close(v25);
}

TEST_F(RawYuvFileTest, WritesOtherFormatsAsYuv420)
{
    const std::string path = m_dir + "rgb_176x144_30.yuv";
    videofile *vf = videofile_open(nullptr, path.c_str(), true, 0);
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 176, 144, false);
    videosurface_fill(s, 0xff000000u);
    EXPECT_TRUE(videofile_write(vf, s));
    videosurface_destroy(s);
    videofile_close(vf);
    // An RGB32 surface is written as YUV420: 176*144*3/2 = 38016 bytes.
    EXPECT_EQ(size_of(path), 38016);
}

TEST_F(RawYuvFileTest, UnusableFilesAreRefused)
{
    write_frames(m_dir + "ok_32x16_30.yuv", 32, 16, 2);
    // A 32x16 frame takes 768 bytes, so 700 bytes holds no whole frame.
    std::system(("head -c 700 '" + m_dir + "ok_32x16_30.yuv' > '" + m_dir + "short_32x16_30.yuv'").c_str());
    std::system(("cp '" + m_dir + "ok_32x16_30.yuv' '" + m_dir + "odd_33x16_30.yuv'").c_str());
    std::system(("cp '" + m_dir + "ok_32x16_30.yuv' '" + m_dir + "still_32x16_0.yuv'").c_str());
    EXPECT_EQ(videofile_open(nullptr, (m_dir + "short_32x16_30.yuv").c_str(), false, 0), nullptr);
    EXPECT_EQ(videofile_open(nullptr, (m_dir + "odd_33x16_30.yuv").c_str(), false, 0), nullptr);
    EXPECT_EQ(videofile_open(nullptr, (m_dir + "still_32x16_0.yuv").c_str(), false, 0), nullptr);
    EXPECT_EQ(videofile_open(nullptr, (m_dir + "missing_32x16_30.yuv").c_str(), false, 0), nullptr);
    // Opening for writing also needs geometry in the name.
    EXPECT_EQ(videofile_open(nullptr, (m_dir + "noname.yuv").c_str(), true, 0), nullptr);
    videofile *still = videofile_open(nullptr, (m_dir + "still_32x16_0.yuv").c_str(), false, 10);
    ASSERT_NE(still, nullptr); // a caller's rate makes it usable
    videofile_close(still);
    // A file cut short after it was opened gives no frame (frames larger
    // than the stdio buffer, so the cut is seen).
    write_frames(m_dir + "big_320x160_30.yuv", 320, 160, 2);
    videofile *vf = videofile_open(nullptr, (m_dir + "big_320x160_30.yuv").c_str(), false, 0);
    ASSERT_NE(vf, nullptr);
    // Each frame is 320*160*3/2 = 76800 bytes, so 76900 keeps the first frame whole plus 100
    // bytes, and the second read fails.
    std::system(("truncate -s 76900 '" + m_dir + "big_320x160_30.yuv'").c_str());
    videosurface *first = videofile_read(vf);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(videofile_read(vf), nullptr);
    videosurface_destroy(first);
    videofile_close(vf);
}

TEST(RegionOfInterest, MergeTable)
{
    // Fields run valid, mode, left, right, top, bottom. As the results show, mode 1 merges as a
    // union and mode 0 as an intersection, and none is invalid.
    const region_of_interest u1{1, 1, 10, 20, 5, 15}, u2{1, 1, 0, 15, 8, 30}, i1{1, 0, 10, 20, 5, 15},
        i2{1, 0, 0, 15, 8, 30}, none{0, 1, 1, 2, 3, 4};
    region_of_interest out{};
    region_of_interest_merge(&u1, &u2, &out);
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.right, 20);
    EXPECT_EQ(out.top, 5);
    EXPECT_EQ(out.bottom, 30);
    region_of_interest_merge(&i1, &i2, &out);
    EXPECT_EQ(out.left, 10);
    EXPECT_EQ(out.right, 15);
    EXPECT_EQ(out.top, 8);
    EXPECT_EQ(out.bottom, 15);
    // Merging with an invalid region returns the valid one unchanged.
    region_of_interest_merge(&u1, &none, &out);
    EXPECT_EQ(out.left, u1.left);
    EXPECT_EQ(out.valid, 1);
    region_of_interest_merge(&none, &i2, &out);
    EXPECT_EQ(out.bottom, 30);
    region_of_interest_merge(&u1, &i1, &out);
    // A union merged with an intersection gives an invalid result.
    EXPECT_EQ(out.valid, 0);
}

// ffmpeg reads the file we wrote from the conformance sequence as the same
// frames (bytes and count).
TEST_F(RawYuvFileTest, FfmpegReadsOurFiles)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    const char *source = "/work/shared/conformance/yuv/two_people_320x192_12fps.yuv";
    videofile *in = videofile_open(nullptr, source, false, 0);
    ASSERT_NE(in, nullptr);
    const std::string out_path = m_dir + "copy_320x192_12.yuv";
    videofile *out = videofile_open(nullptr, out_path.c_str(), true, 0);
    // Exactly frame_count frames are copied, so reading never wraps back to the start.
    for (int64_t i = 0; i < videofile_frame_count(in); i++) {
        videosurface *s = videofile_read(in);
        ASSERT_TRUE(videofile_write(out, s));
        videosurface_destroy(s);
    }
    const int64_t frames = videofile_frame_count(in);
    videofile_close(out);
    videofile_close(in);
    // framemd5 prints one line per frame after its '#' header lines, so grep -vc counts the frames
    // ffmpeg decoded.
    const std::string cmd = "ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 320x192 -i '" + out_path +
                            "' -f framemd5 - 2>/dev/null | grep -vc '^#'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::atoi(line), frames);
    const std::string same = "cmp -s '" + out_path + "' '" + source + "'";
    // cmp -s exits with 0 only when the two files are byte for byte the same.
    EXPECT_EQ(std::system(same.c_str()), 0);
}

} // namespace
