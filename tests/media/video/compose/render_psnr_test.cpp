// A 2x2 layout drawn by the compose against the same four pictures halved
// and placed by hand: the pictures must land in their quadrants, scaled, with
// nothing else in between.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/video/layout/layout_info.h"
#include "tests/kit/video_compose/compose_rig.h"

namespace {

// With a 2x2 layout each quadrant is 320x180, exactly half of 640x360 in each direction. So the
// reference can be built from plain 2x2 averages with no other scaling.
constexpr int kW = 640, kH = 360;

// Smooth, distinct pictures: the scaler's filter then matters little.
uint8_t pattern(int which, int x, int y)
{
    // Case 0 ramps across x, from 16 at x 0 to 16 + 639*200/640 = 215. Case 1 ramps down y and
    // case 2 along the diagonal. The default is a sine-cosine pattern around 128 with amplitude
    // 100, so its values stay within 28..228 and never wrap the byte.
    switch (which) {
    case 0:
        return static_cast<uint8_t>(16 + x * 200 / kW);
    case 1:
        return static_cast<uint8_t>(16 + y * 200 / kH);
    case 2:
        return static_cast<uint8_t>(16 + (x + y) * 200 / (kW + kH));
    default:
        return static_cast<uint8_t>(128 + 100 * std::sin(x / 40.0) * std::cos(y / 30.0));
    }
}

// Builds a full 640x360 picture from the rig's media, stamped t, with luma from pattern(). The
// 4:2:0 chroma planes are kW/2 x kH/2 and constant per picture; picture 1, for example, gets u 104
// and v 170. This lets the chroma check tell quadrants apart by value alone.
videosurface *picture(VirtualMedia &media, int which, uint64_t t)
{
    videosurface *s = media.surface(kW, kH, t);
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            s->y[y * s->stride_y + x] = pattern(which, x, y);
    for (int y = 0; y < kH / 2; y++)
        for (int x = 0; x < kW / 2; x++) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(64 + which * 40);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(200 - which * 30);
        }
    return s;
}

// Compares a packed reference (row stride w) with either the luma plane or the u plane of s, each
// read through its own stride. Identical planes give mse 0, which is reported as 99 instead of
// dividing by zero. An mse of 1 gives 10*log10(65025), about 48.1.
double psnr(const std::vector<uint8_t> &a, const videosurface *s, int w, int h, bool chroma_u)
{
    double se = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int v = chroma_u ? s->u[y * s->stride_uv + x] : s->y[y * s->stride_y + x];
            double d = v - a[static_cast<size_t>(y * w + x)];
            se += d * d;
        }
    double mse = se / (w * h);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(ComposeRender, TwoByTwoMatchesAHandDrawnReference)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(kW, kH);
    for (int i = 0; i < 4; i++)
        rig.pane(i, 2, 2, i % 2, i / 2, 1, 1);
    std::vector<videosurface *> pics;
    for (int i = 0; i < 4; i++) {
        pics.push_back(picture(rig.media(), i, 1000));
        rig.producer(i).send(pics.back());
    }
    // Runs at most six rounds and stops as soon as the consumer holds an output.
    for (int i = 0; i < 6 && rig.consumer().got().empty(); i++)
        rig.run();
    ASSERT_FALSE(rig.consumer().got().empty());
    videosurface *out = rig.consumer().got().front();
    ASSERT_EQ(out->width, kW);
    ASSERT_EQ(out->height, kH);
    // Pixels are read only after every row of the output is reported ready.
    videosurface_wait_rows(out, VIDEOSURFACE_ROWS_ALL);

    // The reference: each picture halved by 2x2 averages into its quadrant.
    std::vector<uint8_t> ref_y(static_cast<size_t>(kW * kH)), ref_u(static_cast<size_t>(kW / 2 * kH / 2));
    for (int q = 0; q < 4; q++) {
        const videosurface *s = pics[static_cast<size_t>(q)];
        // Quadrant origin in output pixels: q 3 gives ox 320 and oy 180.
        int ox = (q % 2) * kW / 2, oy = (q / 2) * kH / 2;
        for (int y = 0; y < kH / 2; y++)
            for (int x = 0; x < kW / 2; x++) {
                int sum = s->y[(2 * y) * s->stride_y + 2 * x] + s->y[(2 * y) * s->stride_y + 2 * x + 1] +
                          s->y[(2 * y + 1) * s->stride_y + 2 * x] + s->y[(2 * y + 1) * s->stride_y + 2 * x + 1];
                // Adding 2 before dividing by 4 rounds to the nearest value: a sum of 402 gives
                // 101 rather than 100.
                ref_y[static_cast<size_t>((oy + y) * kW + ox + x)] = static_cast<uint8_t>((sum + 2) / 4);
            }
        // Each source's u plane is one value, so u[0] stands for all of it. A quadrant's chroma is
        // 160x90 inside the 320x180 output u plane.
        for (int y = 0; y < kH / 4; y++)
            for (int x = 0; x < kW / 4; x++)
                ref_u[static_cast<size_t>((oy / 2 + y) * (kW / 2) + ox / 2 + x)] = s->u[0];
    }
    double py = psnr(ref_y, out, kW, kH, false);
    double pu = psnr(ref_u, out, kW / 2, kH / 2, true);
    // These thresholds leave room for the scaler's filter differing from the 2x2 average.
    EXPECT_GT(py, 35.0);
    EXPECT_GT(pu, 40.0);
    // A reference with two quadrants swapped must not pass.
    std::vector<uint8_t> swapped = ref_y;
    // Swaps the top-left and top-right quadrants over rows 0..179 and columns 0..319 of each half.
    for (int y = 0; y < kH / 2; y++)
        for (int x = 0; x < kW / 2; x++)
            std::swap(swapped[static_cast<size_t>(y * kW + x)], swapped[static_cast<size_t>(y * kW + kW / 2 + x)]);
    // A misplaced quadrant must score far below the pass mark, which proves the threshold above
    // actually discriminates.
    EXPECT_LT(psnr(swapped, out, kW, kH, false), 25.0);
    const layout_info *li = out->layout;
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(li->num_panes, 4);
    // Only the test's own pictures are destroyed here; the output surface stays in the consumer's
    // list.
    for (videosurface *p : pics)
        videosurface_destroy(p);
}

} // namespace
