#pragma once
// Raw planar YUV 4:2:0 files for test sources and for dumping encoder
// input: frames one after another with no header, each the Y plane (width x
// height bytes) then U and V (width/2 x height/2 each). The geometry is in
// the file name: an underscore, then "<width>x<height>_<fps>" (the first
// match wins), as in clip_352x288_30.yuv.
//
// Files come from outside: a name without a valid geometry, a file shorter
// than one frame or a frame cut short gives no file or no surface, never a
// fatal stop. Threads: one user per file.
#include <cstdint>

struct media_environment;
struct videofile;
struct videosurface;

// Opens path for writing ("wb", truncating) or reading. frame_rate > 0
// replaces the name's rate. Null (with "ERROR: Could not open file %s\n" when
// it cannot be opened) for a name without a usable size and rate (even
// sizes of 2..4096, a rate above 0) or, when reading, a file shorter than a
// frame.
videofile *videofile_open(media_environment *environment, const char *path, bool write, float frame_rate);
void videofile_close(videofile *vf); // null does nothing

// The next frame as a new YUV420 surface stamped with the next sample time
// (90 kHz, advancing by 90000 / rate), the NTP time and the creation time;
// the file loops. Null when the frame cannot be read whole.
videosurface *videofile_read(videofile *vf);
videosurface *videofile_read_at(videofile *vf, int64_t index);
// Reads and discards min(n, frame count) frames.
void videofile_skip(videofile *vf, int64_t n);
// Appends the surface as YUV420 (converting other formats); false when it
// cannot be converted or written.
bool videofile_write(videofile *vf, videosurface *s);

int videofile_width(const videofile *vf);
int videofile_height(const videofile *vf);
int64_t videofile_frame_count(const videofile *vf);
float videofile_frame_rate(const videofile *vf);

// The geometry in a file name; false when the name has none.
bool videofile_parse_name(const char *path, int *width, int *height, int *frame_rate);
