#pragma once
// Regions of interest and their merge: unions grow, intersections shrink;
// regions of different kinds do not merge.
#include <cstdint>

struct region_of_interest {
    uint8_t valid;
    uint8_t is_union; // 1 union, 0 intersection
    int16_t left, right, top, bottom;
};

// out = the merge of a and b (a is required; out may be either).
void region_of_interest_merge(const region_of_interest *a, const region_of_interest *b, region_of_interest *out);
