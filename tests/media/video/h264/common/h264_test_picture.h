#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "media/video/h264/common/h264_picture.h"

// A 4:2:0 picture with a replicated border of `border` samples (luma; half
// for chroma), as reference pictures carry one, filled with random samples.
struct TestPicture {
    int width, height, border;
    std::vector<uint8_t> storage[3];
    h264_picture view{};

    TestPicture(int w, int h, int b, uint32_t seed) : width(w), height(h), border(b)
    {
        std::mt19937 rng(seed);
        view.width = w;
        view.height = h;
        for (int p = 0; p < 3; p++) {
            int pw = p ? w / 2 : w, ph = p ? h / 2 : h, pb = p ? b / 2 : b;
            int stride = pw + 2 * pb;
            storage[p].assign((size_t)stride * (ph + 2 * pb), 0);
            uint8_t *origin = storage[p].data() + pb * stride + pb;
            for (int y = 0; y < ph; y++)
                for (int x = 0; x < pw; x++)
                    origin[y * stride + x] = (uint8_t)rng();
            for (int y = -pb; y < ph + pb; y++)
                for (int x = -pb; x < pw + pb; x++) {
                    int cy = y < 0 ? 0 : y >= ph ? ph - 1 : y;
                    int cx = x < 0 ? 0 : x >= pw ? pw - 1 : x;
                    origin[y * stride + x] = origin[cy * stride + cx];
                }
            view.planes[p] = origin;
            view.strides[p] = stride;
        }
    }

    // Sample of plane p with the coordinates clamped into the picture, as
    // the standard's reference sample array is addressed.
    int at(int p, int x, int y) const
    {
        int pw = p ? width / 2 : width, ph = p ? height / 2 : height;
        x = x < 0 ? 0 : x >= pw ? pw - 1 : x;
        y = y < 0 ? 0 : y >= ph ? ph - 1 : y;
        return view.planes[p][y * view.strides[p] + x];
    }
};
