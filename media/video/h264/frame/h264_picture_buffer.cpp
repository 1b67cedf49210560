/*
 * Allocates the three 4:2:0 planes of a picture, each with a border around it, all filled with
 * 128. It builds reference-counted reconstructions on them. Extend copies the edge samples outward
 * so prediction can read past the coded area.
 */
#include "media/video/h264/frame/h264_picture_buffer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

bool h264_picture_buffer_init(h264_picture_buffer *b, int coded_width, int coded_height)
{
    // The same coded size keeps the existing memory and its samples.
    if (b->memory[0] && b->coded_width == coded_width && b->coded_height == coded_height)
        return true;
    h264_picture_buffer_free(b);
    for (int p = 0; p < 3; p++) {
        // Example: 1280x720 gives a luma stride of 1376 over 816 rows, and a chroma stride of 688
        // over 408 rows, with a border of 24.
        int w = p ? coded_width / 2 : coded_width, h = p ? coded_height / 2 : coded_height;
        int border = p ? H264_RECON_BORDER / 2 : H264_RECON_BORDER;
        int stride = w + 2 * border;
        b->memory[p] = (uint8_t *)malloc((size_t)stride * (h + 2 * border));
        if (!b->memory[p]) {
            h264_picture_buffer_free(b);
            return false;
        }
        memset(b->memory[p], 128, (size_t)stride * (h + 2 * border));
        // The view starts past the top and left border, so negative offsets up to the border stay
        // inside the allocation.
        b->view.planes[p] = b->memory[p] + (size_t)border * stride + border;
        b->view.strides[p] = stride;
    }
    b->coded_width = b->view.width = coded_width;
    b->coded_height = b->view.height = coded_height;
    return true;
}

void h264_picture_buffer_free(h264_picture_buffer *b)
{
    for (int p = 0; p < 3; p++)
        free(b->memory[p]);
    // Zeroing leaves null pointers, so freeing or initializing again afterwards is harmless.
    memset(b, 0, sizeof(*b));
}

void h264_picture_buffer_extend(h264_picture_buffer *b)
{
    for (int p = 0; p < 3; p++) {
        int w = p ? b->coded_width / 2 : b->coded_width, h = p ? b->coded_height / 2 : b->coded_height;
        int border = p ? H264_RECON_BORDER / 2 : H264_RECON_BORDER;
        int stride = b->view.strides[p];
        uint8_t *o = b->view.planes[p];
        for (int y = 0; y < h; y++) {
            uint8_t *row = o + (ptrdiff_t)y * stride;
            // The rows are widened first, so the vertical copies below also fill the corners.
            memset(row - border, row[0], (size_t)border);
            memset(row + w, row[w - 1], (size_t)border);
        }
        for (int y = 1; y <= border; y++) {
            memcpy(o - (ptrdiff_t)y * stride - border, o - border, (size_t)stride);
            memcpy(o + (ptrdiff_t)(h - 1 + y) * stride - border, o + (ptrdiff_t)(h - 1) * stride - border,
                   (size_t)stride);
        }
    }
}

h264_recon_picture *h264_recon_picture_create(int coded_width, int coded_height)
{
    h264_recon_picture *p = (h264_recon_picture *)calloc(1, sizeof(h264_recon_picture));
    if (!p)
        return nullptr;
    if (!h264_picture_buffer_init(&p->buffer, coded_width, coded_height)) {
        free(p);
        return nullptr;
    }
    // The creator holds the only reference.
    p->references = 1;
    return p;
}

h264_recon_picture *h264_recon_picture_reference(h264_recon_picture *p)
{
    if (p)
        p->references++;
    return p;
}

void h264_recon_picture_release(h264_recon_picture *p)
{
    // Each release drops one reference; the buffer and struct are freed with the last one.
    if (!p || --p->references > 0)
        return;
    h264_picture_buffer_free(&p->buffer);
    free(p);
}
