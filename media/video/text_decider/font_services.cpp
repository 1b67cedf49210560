// The empty font service and the pixel-font service.
#include <cstdlib>
#include <cstring>

#include "media/video/picofont/picofont.h"
#include "media/video/text_decider/font_service.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// No job is ever made, so the decider's elements never get a handle and their group keeps asking
// for extents on each run.
wq_font_job *empty_create(void *) { return nullptr; }
// Accepts every request, even with a null job, so the decider never sees a refusal from this
// service.
bool empty_request(void *, uint8_t, uint8_t, const uint32_t *, int, int, int, wq_font_job *) { return true; }
bool empty_ready(void *, wq_font_job *, int) { return false; }
void empty_release(void *, wq_font_job *) {}
int empty_width(void *, wq_font_job *) { return 0; }
// Both outputs are still zeroed, so a caller that reads them after the null return sees 0 rather
// than its own earlier values.
videosurface *empty_bitmap(void *, wq_font_job *, int *ascent, int *line_gap)
{
    *ascent = 0;
    *line_gap = 0;
    return nullptr;
}

// Both request slots share one function because this service ignores the kind asked for; the order
// follows the fields of wq_font_service_fns.
const wq_font_service_fns empty_fns = {empty_create, empty_request,  empty_request, empty_ready,
                                       empty_release, empty_width,   empty_bitmap};
const wq_font_service empty_service = {&empty_fns, nullptr};

// The pixel font is 8 pixels high in a 10-pixel line; sizes are reached by
// scaling the rendered line.
constexpr int kGlyphHeight = 8;
// The rendered line is kLineHeight rows and is scaled by size/kGlyphHeight, so at size 16 it
// becomes 20 rows.
constexpr int kLineHeight = 10;
// to_ascii cuts longer texts to this many characters; the +1 in text leaves room for the
// terminating zero.
constexpr int kMaxText = 64;

// The job handle given to the decider is really a pointer to this record.
struct wq_font_job_pixel {
    char text[kMaxText + 1];
    int scaled_size, size;
    // Each accepted request sets bit 1 << kind; pixel_ready tests only that bit.
    int kinds; // bit per wq_font_job_data made
};

// Writes at most kMaxText characters plus a terminating zero, and maps anything outside 32..126 to
// '?'; for example, code point 233 becomes '?'.
void to_ascii(const uint32_t *cps, int count, char *out)
{
    if (count > kMaxText)
        count = kMaxText;
    for (int i = 0; i < count; i++)
        out[i] = (cps[i] >= 32 && cps[i] < 127) ? static_cast<char>(cps[i]) : '?';
    out[count] = 0;
}

// calloc zeroes the record, so a new job has no kinds and an empty text; a failed allocation
// reaches the decider as "no job".
wq_font_job *pixel_create(void *)
{
    return reinterpret_cast<wq_font_job *>(std::calloc(1, sizeof(wq_font_job_pixel)));
}

// Shared body of both requests: it refuses a null job or a non-positive size, otherwise it
// overwrites the text and sizes from any earlier request on the same job and marks the kind as
// made.
bool pixel_request(int kind, const uint32_t *cps, int count, int scaled_size, int size, wq_font_job *job)
{
    if (job == nullptr || size <= 0)
        return false;
    wq_font_job_pixel *j = reinterpret_cast<wq_font_job_pixel *>(job);
    to_ascii(cps, count, j->text);
    // A scaled_size of 0 or less falls back to size, so the width is scaled the same as the
    // height.
    j->scaled_size = scaled_size > 0 ? scaled_size : size;
    j->size = size;
    j->kinds |= 1 << kind;
    return true;
}

bool pixel_request_extent(void *, uint8_t, uint8_t, const uint32_t *cps, int count, int scaled_size, int size,
                          wq_font_job *job)
{
    return pixel_request(WQ_FONT_JOB_DATA_EXTENT, cps, count, scaled_size, size, job);
}

bool pixel_request_bitmap(void *, uint8_t, uint8_t, const uint32_t *cps, int count, int scaled_size, int size,
                          wq_font_job *job)
{
    return pixel_request(WQ_FONT_JOB_DATA_BITMAP, cps, count, scaled_size, size, job);
}

// A kind counts as ready as soon as it was requested; the real work happens later, in pixel_width
// and pixel_bitmap.
bool pixel_ready(void *, wq_font_job *job, int kind)
{
    return job != nullptr && (reinterpret_cast<wq_font_job_pixel *>(job)->kinds & (1 << kind)) != 0;
}

void pixel_release(void *, wq_font_job *job) { std::free(job); }

int pixel_width(void *, wq_font_job *job)
{
    wq_font_job_pixel *j = reinterpret_cast<wq_font_job_pixel *>(job);
    int w = 0, h = 0;
    picofont_measure(j->text, &w, &h);
    // picofont measures at the 8-pixel glyph height, so the width is scaled by scaled_size/8: a
    // 40-pixel text at scaled_size 24 reports 120.
    return w * j->scaled_size / kGlyphHeight;
}

videosurface *pixel_bitmap(void *, wq_font_job *job, int *ascent, int *line_gap)
{
    wq_font_job_pixel *j = reinterpret_cast<wq_font_job_pixel *>(job);
    *ascent = 0;
    *line_gap = 0;
    int w = 0, h = 0;
    picofont_measure(j->text, &w, &h);
    if (w <= 0 || h <= 0)
        return nullptr;
    // Drawn on a transparent line of even size, then scaled.
    int lw = (w + 1) & ~1, lh = (kLineHeight + 1) & ~1;
    videosurface *line = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, lw, lh, true);
    if (line == nullptr)
        return nullptr;
    // Black luma with zero alpha everywhere, so pixels that picofont_draw leaves alone stay fully
    // transparent in the mask.
    videosurface_fill(line, VIDEOUTILS_YUV_BLACK);
    videosurface_fill_alpha(line, 0);
    picofont_draw(line, j->text, 0, 1, 0);
    // Width scales by scaled_size/8 and height by size/8, each rounded up to even: with lw 42,
    // scaled_size 12 and size 16, tw is 63 rounded to 64 and th is 20.
    int tw = ((lw * j->scaled_size / kGlyphHeight) + 1) & ~1;
    int th = ((lh * j->size / kGlyphHeight) + 1) & ~1;
    // Clamping to 2..VIDEOSURFACE_MAX_DIMENSION keeps a tiny size a valid even surface and keeps a
    // huge one within the surface limit.
    if (tw < 2)
        tw = 2;
    if (th < 2)
        th = 2;
    if (tw > VIDEOSURFACE_MAX_DIMENSION)
        tw = VIDEOSURFACE_MAX_DIMENSION;
    if (th > VIDEOSURFACE_MAX_DIMENSION)
        th = VIDEOSURFACE_MAX_DIMENSION;
    // Nearest-neighbour blow-up of luma and coverage keeps the glyph edges
    // hard, as a bitmap font's should be.
    videosurface *scaled = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, tw, th, true);
    if (scaled == nullptr) {
        videosurface_destroy(line);
        return nullptr;
    }
    // Only luma and alpha are copied below, so chroma keeps this black fill.
    videosurface_fill(scaled, VIDEOUTILS_YUV_BLACK);
    for (int y = 0; y < th; y++) {
        // Each target row maps back to source row y*lh/th; with lh 10 and th 20, every source row
        // is used twice.
        int sy = y * lh / th;
        for (int x = 0; x < tw; x++) {
            int sx = x * lw / tw;
            scaled->y[y * scaled->stride_y + x] = line->y[sy * line->stride_y + sx];
            scaled->alpha[y * scaled->stride_alpha + x] = line->alpha[sy * line->stride_alpha + sx];
        }
    }
    // Once the line is freed, th is split as 8:10 into ascent and line gap: th 20 gives 16 and 4.
    videosurface_destroy(line);
    *ascent = th * kGlyphHeight / kLineHeight;
    *line_gap = th - *ascent;
    return scaled;
}

const wq_font_service_fns pixel_fns = {pixel_create, pixel_request_extent, pixel_request_bitmap, pixel_ready,
                                       pixel_release, pixel_width,         pixel_bitmap};
const wq_font_service pixel_service = {&pixel_fns, nullptr};

} // namespace

// Both functions return pointers to static tables, which callers never free and many deciders may
// share.
const wq_font_service *wq_font_service_empty() { return &empty_service; }
const wq_font_service *wq_font_service_pixel_font() { return &pixel_service; }
