#pragma once
// A bounded queue of up to SURFACE_FIFO_BASIC_MAX_SIZE surface references.
// When full, a new surface is either refused or makes room by dropping the
// oldest, by the drop_oldest choice of its creator.
//
// Threads: producers add and consumers get on their own threads (one lock).
#include <cstdint>

struct media_block_allocator;
struct videosurface;
struct surface_fifo_basic;

constexpr int SURFACE_FIFO_BASIC_MAX_SIZE = 8;

// max_surf 1..8; a NULL allocator or another size is fatal.
surface_fifo_basic *surface_fifo_basic_create(media_block_allocator *allocator, int max_surf, bool drop_oldest);
// Destroys every surface still held.
void surface_fifo_basic_destroy(surface_fifo_basic *fifo);
// Queues a new reference of surface (NULL only answers the count). *dropped
// is 1 when a surface was refused or an old one dropped, else 0. Returns the
// count.
int surface_fifo_basic_add(surface_fifo_basic *fifo, videosurface *surface, int *dropped);
// The oldest surface (the caller owns its reference), or NULL.
videosurface *surface_fifo_basic_get(surface_fifo_basic *fifo);
int surface_fifo_basic_count(surface_fifo_basic *fifo);
