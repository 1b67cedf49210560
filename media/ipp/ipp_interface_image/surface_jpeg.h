#pragma once

// JPEG data to and from surfaces, for snapshots, file sources and the
// document codec.

#include <cstddef>
#include <cstdint>

struct media_environment;
struct videosurface;

// A new surface from JPEG data (see ipp_jpeg_decode), with a 1:1 pixel
// aspect ratio that is known, not made up; NULL when it does not decode.
videosurface *videosurface_from_jpeg(media_environment *environment, const uint8_t *data, size_t length);

// Bytes of JPEG written to buffer, 0 on failure (see ipp_jpeg_encode).
size_t videosurface_to_jpeg(videosurface *s, uint8_t *buffer, size_t size, int quality);

// The framework canvas's second image kind has no decoder: always NULL.
videosurface *videosurface_from_image_stub(void *canvas);
