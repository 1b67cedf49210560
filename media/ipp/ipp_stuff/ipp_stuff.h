#pragma once

// One-time set-up of the kit layer and the memory of its wrappers: every
// wrapper record and codec working block of the speech, H.263 and H.261
// wrappers comes from the "ipp allocator", a media block allocator with 4
// blocks per superblock registered with the media environment.
//
// Threads: every function may be called from any thread.

#include <cstddef>

struct media_environment;

// Once per process (later and concurrent callers wait until the first has
// finished): takes the environment (NULL: the global one) and creates and
// registers the "ipp allocator". The kit's optimised primitives are not
// offered on this platform, so the use-kit flag stays false.
void ipp_media_init(media_environment *environment);

// The use-kit flag: whether callers (the H.264 codec) may install the kit's
// primitives. Always false here.
bool ipp_use_primitives();

// A zeroed block of length bytes from the "ipp allocator" (set up on first
// use); name is for the caller's reading only. Never NULL.
void *ipp_calloc(size_t length, const char *name);
// The same, not zeroed.
void *ipp_malloc(size_t length, const char *name);
// Returns a block of ipp_calloc / ipp_malloc; NULL does nothing.
void ipp_free(void *block);
