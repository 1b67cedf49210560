/*
 * Merges two regions of interest. An invalid region yields the other one. Two regions of the same
 * kind give their bounding box (union) or their overlap (intersection). Mixed kinds give an
 * invalid result.
 */
#include "media/video/videoutils/region_of_interest.h"

#include <algorithm>

#include "media/media_common/assert/wq_media_assert.h"

void region_of_interest_merge(const region_of_interest *a, const region_of_interest *b, region_of_interest *out)
{
    wq_media_assert(a != nullptr, "src_a!=0");
    if (!a->valid) {
        *out = *b;
        return;
    }
    if (!b->valid) {
        *out = *a;
        return;
    }
    // Mixed kinds write only valid = 0; the other fields of out keep what they held.
    if (a->is_union != b->is_union) {
        out->valid = 0;
        return;
    }
    region_of_interest r = *a;
    r.valid = 1;
    if (a->is_union) {
        r.left = std::min(a->left, b->left);
        r.right = std::max(a->right, b->right);
        r.top = std::min(a->top, b->top);
        r.bottom = std::max(a->bottom, b->bottom);
    } else {
        r.left = std::max(a->left, b->left);
        r.right = std::min(a->right, b->right);
        r.top = std::max(a->top, b->top);
        r.bottom = std::min(a->bottom, b->bottom);
    }
    *out = r;
}
