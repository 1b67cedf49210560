// Overlay images fetched by handle: the three blob lists of a compose.
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/video/compose/compose_internal.h"

// Adds or updates the blob with handle pair lo/hi in the list. The whole list is walked so that
// every node's marker is checked. A new node is added only when no node has that handle pair, so
// each pair has at most one node. New nodes go at the tail, which keeps the list in insertion
// order. If allocation fails the call does nothing. Coordinates and sizes are truncated to 16
// bits. Clearing failed_fetches means a blob that is set again starts with no recorded fetch
// failures.
void compose_blob_set(video_compose *comp, compose_blob **list, int x, int y, int z, int w, int h, uint32_t lo,
                      uint32_t hi)
{
    compose_blob *b = nullptr;
    for (compose_blob *p = *list; p != nullptr; p = p->next) {
        wq_media_marker_check(&p->marker, "none");
        if (p->handle_low == lo && p->handle_high == hi)
            b = p;
    }
    if (b == nullptr) {
        void *block = media_block_alloc(comp->allocator, sizeof(compose_blob));
        if (block == nullptr)
            return;
        std::memset(block, 0, sizeof(compose_blob));
        b = static_cast<compose_blob *>(block);
        wq_media_marker_set(&b->marker);
        b->handle_low = lo;
        b->handle_high = hi;
        compose_blob **tail = list;
        while (*tail != nullptr)
            tail = &(*tail)->next;
        *tail = b;
    }
    b->x = static_cast<int16_t>(x);
    b->y = static_cast<int16_t>(y);
    b->z = static_cast<int16_t>(z);
    b->width = static_cast<int16_t>(w);
    b->height = static_cast<int16_t>(h);
    b->failed_fetches = 0;
}

void compose_blob_remove(video_compose *comp, compose_blob **list, uint32_t lo, uint32_t hi)
{
    wq_debugout("blob_overlay_data_remove");
    // Walking through pointers to the links lets the head be unlinked the same way as any other
    // node.
    for (compose_blob **p = list; *p != nullptr; p = &(*p)->next) {
        compose_blob *b = *p;
        wq_media_marker_check(&b->marker, "none");
        if (b->handle_low == lo && b->handle_high == hi) {
            *p = b->next;
            wq_media_marker_destroy(&b->marker, "none");
            media_block_free(comp->allocator, b);
            // After unlinking, *p already holds the next node, so the loop increment would skip
            // it; one match is enough because compose_blob_set keeps handle pairs unique.
            break;
        }
    }
    wq_debugout("blob_overlay_data_remove ok");
}

void compose_blob_free_all(video_compose *comp, compose_blob **list)
{
    compose_blob *b = *list;
    while (b != nullptr) {
        // The successor is read before the node is freed, because b is invalid after
        // media_block_free.
        compose_blob *next = b->next;
        wq_media_marker_destroy(&b->marker, "none");
        media_block_free(comp->allocator, b);
        b = next;
    }
    *list = nullptr;
}
