#pragma once
// The decoder's debugging overlay of macroblock hints: motion vectors and
// partition outlines drawn on a copy of the picture.
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"

// A YUV420 copy of surface with the hints drawn, or null when the map's
// size differs from the surface's (or the surface is not YUV420).
videosurface *mhint_overlay(videosurface *surface, const mhint *mh);
