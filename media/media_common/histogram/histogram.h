#pragma once
// A weighted histogram over a fixed value range with centile queries (used
// to follow a FIFO's fill level over time).
//
// n = floor((maximum - minimum + width / 2) / width) buckets; bucket i stands
// for the value i x width + minimum. Values below the range count in bucket
// 0 and values above it in bucket n - 1. Choose a range of at least half a
// width so that n >= 1. Not thread-safe: one owner at a time.
#include <cstdint>

struct media_block_allocator;
struct histogram;

// A zeroed histogram in one block of allocator (which must outlive it).
histogram *histogram_create(media_block_allocator *allocator, float minimum, float maximum, float width);
void histogram_destroy(histogram *h);

// Adds weight to the value's bucket.
void histogram_add(histogram *h, float value, float weight);
// floor((width / 2 + max(value - minimum, 0)) / width), at most n - 1.
int histogram_bucket_index(const histogram *h, float value);
float histogram_bucket_value(const histogram *h, int index);
int histogram_bucket_count(const histogram *h);
float histogram_bucket_weight(const histogram *h, int index);
float histogram_total(const histogram *h);
// The value of the first bucket at which the running sum reaches fraction x
// total (the value of index n when it never does; the minimum when empty).
float histogram_centile(const histogram *h, float fraction);
// Scales the buckets to a total of 1 when the total is positive and differs
// from 1 by at least 0.001.
void histogram_normalise(histogram *h);
void histogram_clear(histogram *h);
// Moves the distribution down (up) by ceil(amount / width) buckets; the
// bucket pushed past the end merges into the new end bucket.
void histogram_shift_down(histogram *h, float amount);
void histogram_shift_up(histogram *h, float amount);
// Diagnostic print on standard output.
void histogram_print(const histogram *h);
