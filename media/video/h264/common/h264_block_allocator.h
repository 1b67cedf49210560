#pragma once

#include <cstddef>

// The one process-wide block allocator of the H.264 codec ("h264 block
// allocator"): every record and buffer of the encoder and the decoder comes
// from it. It is created on the first allocation or check, by whichever
// thread gets there first; that thread also fills the kernel table
// (h264_kernels.h). Other threads arriving meanwhile wait (1 ms steps)
// until it is ready. All functions are safe from any thread.

// A block of at least length bytes (16-byte aligned), or null.
void *h264_block_alloc(size_t length);

// Like h264_block_alloc, with the block cleared to zeros.
void *h264_block_alloc_zeroed(size_t length);

// Checks a block's markers and owner (a damaged block stops the process).
// Null does nothing.
void h264_block_check(const void *block);

// Returns a block; null is passed on unchanged (and ignored).
void h264_block_free(void *block);

// Allocator housekeeping; the encoder and decoder call it once per picture.
void h264_block_allocator_periodic(void);

// Blocks in use (for statistics and tests).
size_t h264_block_allocator_num_allocated(void);

// How many times the allocator was created in this process: 1 once it
// exists (a test hook for the creation race).
int h264_block_allocator_creations(void);
