/*
 * Fixed-width histogram of weighted float values, kept in one block from a media block allocator
 * with the bucket array running past the header. A value goes to the bucket whose centre is
 * nearest, clamped to the first and last buckets. The running total lets centiles be read by a
 * cumulative scan. Shifts move the whole distribution by whole buckets, and the edge bucket
 * absorbs what would fall off. Nothing here takes a lock.
 */
#include "media/media_common/histogram/histogram.h"

#include <cmath>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"

struct histogram {
    media_block_allocator *allocator;
    int additions;
    int n;
    float inverse_width;
    float width;
    float half_width;
    float minimum;
    float maximum;
    float total;
    float buckets[1]; // n buckets in the same block
};

histogram *histogram_create(media_block_allocator *allocator, float minimum, float maximum, float width)
{
    wq_media_assert(width > 0.0f, "histogram: width %f", static_cast<double>(width));
    const float inverse = 1.0f / width;
    // For example, min 0, max 100 and width 10 give (100 + 5) * 0.1 = 10.5, so 10 buckets centred
    // at 0..90. An empty or reversed range gives 1 bucket.
    int n = static_cast<int>((maximum - minimum + width * 0.5f) * inverse);
    if (n < 1)
        n = 1;
    // The struct already holds one float of the buckets, hence n - 1.
    const size_t bytes = sizeof(histogram) + sizeof(float) * static_cast<size_t>(n - 1);
    histogram *h = static_cast<histogram *>(media_block_alloc(allocator, bytes));
    wq_media_assert(h != nullptr, "h!=0");
    memset(h, 0, bytes);
    h->allocator = allocator;
    h->n = n;
    h->inverse_width = inverse;
    h->width = width;
    h->half_width = width * 0.5f;
    h->minimum = minimum;
    h->maximum = maximum;
    return h;
}

void histogram_destroy(histogram *h)
{
    if (h != nullptr)
        media_block_free(h->allocator, h);
}

int histogram_bucket_index(const histogram *h, float value)
{
    // Values below the minimum count as the minimum. Adding half a width rounds to the nearest
    // centre. With width 10, value 14 gives 1.9, bucket 1, and 15 gives 2.0, bucket 2. Anything at
    // or past the last centre goes to bucket n - 1.
    const float offset = value - h->minimum > 0.0f ? value - h->minimum : 0.0f;
    const float position = (h->half_width + offset) * h->inverse_width;
    if (!(position < static_cast<float>(h->n - 1)))
        return h->n - 1; // also for NaN
    return static_cast<int>(position);
}

float histogram_bucket_value(const histogram *h, int index)
{
    // Bucket centre. index n gives one width past the last centre.
    return static_cast<float>(index) * h->width + h->minimum;
}

int histogram_bucket_count(const histogram *h) { return h->n; }

float histogram_bucket_weight(const histogram *h, int index)
{
    return index >= 0 && index < h->n ? h->buckets[index] : 0.0f;
}

float histogram_total(const histogram *h) { return h->total; }

void histogram_add(histogram *h, float value, float weight)
{
    h->buckets[histogram_bucket_index(h, value)] += weight;
    h->additions++;
    h->total += weight;
}

// Returns the first bucket where the running sum reaches fraction * total. For buckets 0.2, 0.5,
// 0.3 and fraction 0.5, the sums are 0.2 and then 0.7, so bucket 1. An empty histogram gives
// bucket 0. If the target is never reached, the result is bucket n's value.
float histogram_centile(const histogram *h, float fraction)
{
    const float target = fraction * h->total;
    float sum = 0.0f;
    for (int i = 0; i < h->n; i++) {
        sum += h->buckets[i];
        if (sum >= target)
            return histogram_bucket_value(h, i);
    }
    return histogram_bucket_value(h, h->n);
}

void histogram_normalise(histogram *h)
{
    // Skips a total that is not positive, or one already within 0.001 of 1. The new total is the
    // sum of the scaled buckets, so it matches them.
    if (!(h->total > 0.0f) || std::fabs(h->total - 1.0f) < 0.001f)
        return;
    const float scale = 1.0f / h->total;
    float sum = 0.0f;
    for (int i = 0; i < h->n; i++) {
        h->buckets[i] *= scale;
        sum += h->buckets[i];
    }
    h->total = sum;
}

void histogram_clear(histogram *h)
{
    memset(h->buckets, 0, sizeof(float) * static_cast<size_t>(h->n));
    h->total = 0.0f;
    h->additions = 0;
}

static int shift_steps(const histogram *h, float amount)
{
    // Amounts are rounded up to whole buckets. With width 10, 12 becomes 2 steps. A non-positive
    // amount gives 0, and the result is capped at n.
    const float steps = std::ceil(amount * h->inverse_width);
    if (!(steps > 0.0f))
        return 0;
    return steps > static_cast<float>(h->n) ? h->n : static_cast<int>(steps);
}

void histogram_shift_down(histogram *h, float amount)
{
    const int steps = shift_steps(h, amount);
    for (int s = 0; s < steps; s++) {
        // Each step moves every bucket one place toward index 0. Bucket 0 keeps the merged weight,
        // so the total is unchanged. A single bucket never moves.
        const float merged = h->buckets[0] + (h->n > 1 ? h->buckets[1] : 0.0f);
        if (h->n > 1) {
            memmove(h->buckets, h->buckets + 1, sizeof(float) * static_cast<size_t>(h->n - 1));
            h->buckets[0] = merged;
            h->buckets[h->n - 1] = 0.0f;
        }
    }
}

void histogram_shift_up(histogram *h, float amount)
{
    const int steps = shift_steps(h, amount);
    for (int s = 0; s < steps; s++) {
        if (h->n > 1) {
            // This mirrors histogram_shift_down: the last bucket absorbs the one below it.
            const float merged = h->buckets[h->n - 1] + h->buckets[h->n - 2];
            memmove(h->buckets + 1, h->buckets, sizeof(float) * static_cast<size_t>(h->n - 1));
            h->buckets[h->n - 1] = merged;
            h->buckets[0] = 0.0f;
        }
    }
}

void histogram_print(const histogram *h)
{
    wq_printf("total is %f additions %d range %f->%f buckets %d\n", static_cast<double>(h->total), h->additions,
              static_cast<double>(h->minimum), static_cast<double>(h->maximum), h->n);
    float sum = 0.0f;
    for (int i = 0; i < h->n; i++) {
        if (h->buckets[i] > 0.00001f)
            wq_printf("bucket %d time %f weight %f sum %f\n", i, static_cast<double>(histogram_bucket_value(h, i)),
                      static_cast<double>(h->buckets[i]), static_cast<double>(sum));
        sum += h->buckets[i];
    }
    wq_printf("sum is %f\n", static_cast<double>(sum));
    bool first = true;
    float previous = 0.0f;
    for (int step = 0; step < 20; step++) {
        // Prints centiles at 0.5%, 5.5%, ..., 95.5%, labelled by step * 5. A centile is printed
        // only when its value differs from the previous step.
        const float fraction = 0.005f + 0.05f * static_cast<float>(step);
        const float value = histogram_centile(h, fraction);
        if (first || value != previous)
            wq_printf("%p: %d centile %f = %f ms\n", static_cast<const void *>(h), step * 5,
                      static_cast<double>(fraction), static_cast<double>(value));
        first = false;
        previous = value;
    }
    const float extra[] = {0.010f, 0.015f, 0.020f, 0.025f};
    const char *formats[] = {"%p: centile 0.010 = %f\n", "%p: centile 0.015 = %f\n", "%p: centile 0.020 = %f\n",
                             "%p: centile 0.025 = %f\n"};
    for (int i = 0; i < 4; i++)
        wq_printf(formats[i], static_cast<const void *>(h), static_cast<double>(histogram_centile(h, extra[i])));
}
