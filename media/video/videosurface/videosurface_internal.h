#pragma once
// Shared between the videosurface sources: the process-wide surface lock,
// the release list that carries frees out of it, and the allocators.
#include <mutex>

#include "media/video/videosurface/videosurface.h"

struct media_block_allocator;

constexpr int MAX_DESTROY_SIZE = 24;

// Surfaces whose memory is to be released and whose records are to be freed
// once the surface lock is left, in order.
struct videosurface_release_list {
    int num_release;
    int num_destroy;
    videosurface *release[MAX_DESTROY_SIZE];
    videosurface *destroy[MAX_DESTROY_SIZE];
};

// Initialises the module once (any entry point calls it).
void videosurface_init_once();
std::mutex &videosurface_lock();
media_block_allocator *videosurface_pixel_allocator();
media_block_allocator *videosurface_record_allocator();

// Under the lock: the common bookkeeping of locked operations.
void videosurface_check_live(const videosurface *s);
// Under the lock: drops one strong reference with the scheduling rules.
void videosurface_drop_strong_locked(videosurface_release_list *rl, videosurface *s);
// Without the lock: releases and frees what the list collected.
void videosurface_process_release_list(videosurface_release_list *rl);

// A fresh live record with the common fields set (strong count 1, markers,
// SFLAG_OK, cache enabled, creation time and SAR from the size), counted.
videosurface *videosurface_new_record(uint32_t fmt, int width, int height);
void videosurface_set_sar_from_size(videosurface *s);
// Counts one registration in the derivation cache.
void videosurface_count_cached_derivation();
