/*
 * Reads and writes headerless YUV 4:2:0 files whose geometry comes from the file name. Opening
 * parses the name, checks the size, takes the rate from the argument or the name and, for reading,
 * derives the frame count from the file length. Reading seeks to index times frame size before
 * each frame, so the index alone decides which frame comes next; it wraps at the frame count and
 * each read advances a 90 kHz sample time. Writing converts each surface to YUV420 and appends its
 * planes row by row without stride padding.
 */
#include "media/video/videofile/raw_yuv_file.h"

#include <cstdio>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videosurface/videosurface.h"

struct videofile {
    media_environment *environment;
    FILE *f;
    uint8_t write;
    int32_t width, height;
    float frame_rate;
    int64_t frame_size;
    int64_t file_length;
    int64_t frame_count;
    // Frame the next read seeks to; kept in [0, frame_count) for a reading file.
    int64_t index;
    uint64_t next_sample_time; // 90 kHz
};

bool videofile_parse_name(const char *path, int *width, int *height, int *frame_rate)
{
    if (path == nullptr)
        return false;
    // Tries each underscore in turn, so my_clip_352x288_30.yuv fails at "_clip" and matches at
    // "_352x288_30"; sscanf needs all three numbers, and anything after the rate is ignored.
    for (const char *p = strchr(path, '_'); p != nullptr; p = strchr(p + 1, '_')) {
        unsigned w = 0, h = 0, fps = 0;
        if (sscanf(p + 1, "%ux%u_%u", &w, &h, &fps) == 3) {
            *width = static_cast<int>(w);
            *height = static_cast<int>(h);
            *frame_rate = static_cast<int>(fps);
            return true;
        }
    }
    return false;
}

videofile *videofile_open(media_environment *environment, const char *path, bool write, float frame_rate)
{
    int w = 0, h = 0, fps = 0;
    if (!videofile_parse_name(path, &w, &h, &fps) || w > VIDEOSURFACE_MAX_DIMENSION ||
        h > VIDEOSURFACE_MAX_DIMENSION || !videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h)) {
        wq_printf("ERROR: no usable WxH_fps in file name %s\n", path != nullptr ? path : "(null)");
        return nullptr;
    }
    const float rate = frame_rate > 0 ? frame_rate : static_cast<float>(fps);
    // The negated test also rejects NaN, which compares false with everything.
    if (!(rate > 0)) {
        wq_printf("ERROR: no frame rate for file %s\n", path);
        return nullptr;
    }
    FILE *f = fopen(path, write ? "wb" : "rb");
    if (f == nullptr) {
        wq_printf("ERROR: Could not open file %s\n", path);
        return nullptr;
    }
    auto *vf = static_cast<videofile *>(wq_calloc(sizeof(videofile), "videofile"));
    wq_media_assert(vf != nullptr, "vf!=0");
    vf->environment = environment;
    vf->f = f;
    vf->write = write ? 1 : 0;
    vf->width = w;
    vf->height = h;
    vf->frame_rate = rate;
    // Bytes of one frame: w*h luma plus two quarter-size chroma planes, computed in 64 bits;
    // 352x288 gives 152064.
    vf->frame_size = static_cast<int64_t>(w) * h * 3 / 2;
    if (!write) {
        // Only reading files learn a length; a writing file keeps the zeroes from calloc, so its
        // frame_count is 0.
        fseek(f, 0, SEEK_END);
        vf->file_length = ftell(f);
        // Integer division drops a trailing partial frame: 200000 bytes at 352x288 hold one frame.
        vf->frame_count = vf->file_length / vf->frame_size;
        if (vf->frame_count == 0) {
            wq_printf("ERROR: file %s holds no whole %dx%d frame\n", path, w, h);
            videofile_close(vf);
            return nullptr;
        }
    }
    return vf;
}

void videofile_close(videofile *vf)
{
    if (vf == nullptr)
        return;
    if (vf->f != nullptr)
        fclose(vf->f);
    wq_free(vf);
}

namespace {

// Copies one row at a time because the surface stride is wider than the file's packed row; any
// short read fails the whole frame.
bool read_rows(FILE *f, uint8_t *plane, int stride, int bytes, int rows)
{
    for (int r = 0; r < rows; r++)
        if (static_cast<int>(fread(plane + static_cast<ptrdiff_t>(r) * stride, 1, bytes, f)) != bytes)
            return false;
    return true;
}

bool write_rows(FILE *f, const uint8_t *plane, int stride, int bytes, int rows)
{
    for (int r = 0; r < rows; r++)
        if (static_cast<int>(fwrite(plane + static_cast<ptrdiff_t>(r) * stride, 1, bytes, f)) != bytes)
            return false;
    return true;
}

media_clock *clock_of(const videofile *vf)
{
    // Without an environment the process default clock stamps the surfaces.
    return vf->environment != nullptr ? vf->environment->default_clock : media_environment_get_default_clock();
}

} // namespace

videosurface *videofile_read(videofile *vf)
{
    wq_media_assert(vf->write == 0, "vf->write==0");
    // Seeking on every read makes the file position follow index, whatever the stream did before.
    if (fseek(vf->f, static_cast<long>(vf->index * vf->frame_size), SEEK_SET) != 0)
        return nullptr;
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, vf->width, vf->height, false);
    if (s == nullptr)
        return nullptr;
    // A file cut short after opening gives no frame rather than a fatal stop.
    if (!read_rows(vf->f, s->y, s->stride_y, vf->width, vf->height) ||
        !read_rows(vf->f, s->u, s->stride_uv, vf->width / 2, vf->height / 2) ||
        !read_rows(vf->f, s->v, s->stride_uv, vf->width / 2, vf->height / 2)) {
        videosurface_destroy(s);
        return nullptr;
    }
    media_clock *clock = clock_of(vf);
    s->metadata.rtp_timestamp = vf->next_sample_time;
    s->metadata.ntp_time = media_clock_get_ntp(clock);
    videosurface_set_creation_time_now(s, clock);
    // The step is truncated to whole ticks: 30 fps gives 3000, 29.97 gives 3003 (from 3003.003).
    vf->next_sample_time += static_cast<uint64_t>(90000.0 / vf->frame_rate);
    // Wraps to frame 0 after the last; frame_count is above 0 for every reading file, so the
    // modulo is defined. On a failed read neither index nor sample time moves.
    vf->index = (vf->index + 1) % vf->frame_count;
    return s;
}

videosurface *videofile_read_at(videofile *vf, int64_t index)
{
    // Maps any index, negative too, into range: -1 with 10 frames gives 9, 23 gives 3.
    vf->index = ((index % vf->frame_count) + vf->frame_count) % vf->frame_count;
    return videofile_read(vf);
}

void videofile_skip(videofile *vf, int64_t n)
{
    // Reads from the stream's current position in 2048-byte pieces and stops at the first short
    // read; index and sample time are left as they are.
    const int64_t frames = n < vf->frame_count ? n : vf->frame_count;
    uint8_t piece[2048];
    for (int64_t i = 0; i < frames; i++)
        for (int64_t left = vf->frame_size; left > 0;) {
            const size_t want = static_cast<size_t>(left < 2048 ? left : 2048);
            const size_t got = fread(piece, 1, want, vf->f);
            if (got != want)
                return;
            left -= static_cast<int64_t>(got);
        }
}

bool videofile_write(videofile *vf, videosurface *s)
{
    wq_media_assert(vf->write != 0, "vf->write!=0");
    // Waits until every row of the surface is filled before its pixels are converted and written.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    videosurface *y = videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (y == nullptr)
        return false;
    // Writes the converted surface's own size row by row, so stride padding never reaches the
    // file; a short write gives false.
    const bool ok = write_rows(vf->f, y->y, y->stride_y, y->width, y->height) &&
                    write_rows(vf->f, y->u, y->stride_uv, y->width / 2, y->height / 2) &&
                    write_rows(vf->f, y->v, y->stride_uv, y->width / 2, y->height / 2);
    // Releases the reference the conversion returned.
    videosurface_destroy(y);
    return ok;
}

int videofile_width(const videofile *vf) { return vf->width; }
int videofile_height(const videofile *vf) { return vf->height; }
int64_t videofile_frame_count(const videofile *vf) { return vf->frame_count; }
float videofile_frame_rate(const videofile *vf) { return vf->frame_rate; }
