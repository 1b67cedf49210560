/*
 * This is a bounded queue of surface references, kept in arrival order in a fixed array and
 * guarded by a mutex. Adding takes a new reference; when full, it either refuses the surface or,
 * with drop_oldest, evicts from the front and releases the evicted references after unlocking.
 * Getting hands the front reference to the caller, who then owns it. The object lives in a block
 * from the caller's allocator: it is built with placement new and destroyed explicitly before the
 * block is freed.
 */
#include "media/video/surface_fifo/surface_fifo_basic.h"

#include <mutex>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/video/videosurface/videosurface.h"

struct surface_fifo_basic {
    media_block_allocator *allocator;
    videosurface *surfaces[SURFACE_FIFO_BASIC_MAX_SIZE];
    // Entries surfaces[0 .. count) are live, oldest first, and count never exceeds max_surf.
    int count;
    int max_surf;
    std::mutex lock;
    bool drop_oldest;
    uint32_t marker;
};

surface_fifo_basic *surface_fifo_basic_create(media_block_allocator *allocator, int max_surf, bool drop_oldest)
{
    wq_debugout("surface_fifo_basic: create");
    wq_media_assert(allocator != nullptr, "block_allocator!=0");
    wq_media_assert(max_surf > 0 && max_surf <= SURFACE_FIFO_BASIC_MAX_SIZE,
                    "max_surf>0 && max_surf<=SURFACE_FIFO_BASIC_MAX_SIZE");
    void *block = media_block_alloc(allocator, sizeof(surface_fifo_basic));
    // Value-initialising the object zeroes count and the array before the fields are set.
    surface_fifo_basic *f = new (block) surface_fifo_basic();
    f->allocator = allocator;
    f->max_surf = max_surf;
    f->drop_oldest = drop_oldest;
    wq_media_marker_set(&f->marker);
    return f;
}

void surface_fifo_basic_destroy(surface_fifo_basic *f)
{
    if (f == nullptr)
        return;
    wq_debugout("surface_fifo_basic: destroy");
    wq_media_marker_destroy(&f->marker, "surface_fifo_basic");
    for (int i = 0; i < f->count; i++)
        videosurface_destroy(f->surfaces[i]);
    media_block_allocator *allocator = f->allocator;
    // The destructor runs explicitly so the mutex is torn down before its block goes back to the
    // allocator.
    f->~surface_fifo_basic();
    media_block_free(allocator, f);
}

int surface_fifo_basic_add(surface_fifo_basic *f, videosurface *surface, int *dropped)
{
    wq_debugout("surface_fifo_basic: add");
    wq_media_marker_check(&f->marker, "surface_fifo_basic");
    int lost = 0;
    videosurface *gone[SURFACE_FIFO_BASIC_MAX_SIZE];
    int num_gone = 0;
    int count;
    {
        std::lock_guard<std::mutex> guard(f->lock);
        // A null surface adds nothing, but still returns the current count.
        if (surface != nullptr) {
            // When the queue is full without drop_oldest, the new surface is refused. No reference
            // is taken and the count is unchanged.
            if (f->count >= f->max_surf && !f->drop_oldest) {
                lost = 1;
            } else {
                // Since count never exceeds max_surf, this loop evicts at most one entry.
                while (f->count >= f->max_surf) {
                    gone[num_gone++] = f->surfaces[0];
                    for (int i = 1; i < f->count; i++)
                        f->surfaces[i - 1] = f->surfaces[i];
                    f->count--;
                    lost = 1;
                }
                // The queue keeps its own reference, so the caller still owns and must release the
                // one it passed in.
                f->surfaces[f->count++] = videosurface_reference(surface);
            }
        }
        count = f->count;
    }
    // Surfaces are released outside the lock.
    for (int i = 0; i < num_gone; i++)
        videosurface_destroy(gone[i]);
    if (dropped != nullptr)
        *dropped = lost;
    return count;
}

videosurface *surface_fifo_basic_get(surface_fifo_basic *f)
{
    wq_debugout("surface_fifo_basic: get");
    wq_media_marker_check(&f->marker, "surface_fifo_basic");
    std::lock_guard<std::mutex> guard(f->lock);
    if (f->count == 0)
        return nullptr;
    // The returned reference passes to the caller, who must destroy it. The shift below costs one
    // move per remaining entry.
    videosurface *s = f->surfaces[0];
    for (int i = 1; i < f->count; i++)
        f->surfaces[i - 1] = f->surfaces[i];
    f->count--;
    return s;
}

int surface_fifo_basic_count(surface_fifo_basic *f)
{
    wq_media_assert(f != nullptr, "f");
    std::lock_guard<std::mutex> guard(f->lock);
    return f->count;
}
