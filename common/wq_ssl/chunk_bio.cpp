/*
 * Implements an OpenSSL BIO method whose ends come in pairs joined by a shared ChunkPipe. Each
 * write copies the caller's bytes into a new Chunk and appends it, under the pipe's mutex, to the
 * peer's queue. Each read takes bytes only from the head chunk of its own queue and frees that
 * chunk once it has been read to its end. wq_chunk_bio_pair_new connects the two ends after
 * BIO_new has run chunk_create for each. chunk_destroy frees the pipe only when the second end
 * goes.
 */
#include "common/wq_ssl/chunk_bio.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <openssl/bio.h>

#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/mutex.h"

namespace {

struct Chunk {
    unsigned char *data;
    uint32_t size;
    // The chunk is freed when this reaches size.
    uint32_t offset; // bytes of data already read
    Chunk *next;
};

struct ChunkQueue {
    Chunk *head;
    Chunk *tail;
};

// State shared by the two ends of a pair. Each end reads its own queue and
// writes into the other end's; alive tells which ends still exist.
struct ChunkPipe {
    WqMutex *mutex;
    ChunkQueue queues[2];
    // Cleared by chunk_destroy. A write whose peer is no longer alive discards its chunk, and the
    // end that finds the other already dead frees the pipe.
    bool alive[2];
};

// State of one end (the BIO's data).
struct ChunkEnd {
    ChunkPipe *pipe;
    // Index of this end's own queue; the peer's is 1 - index.
    int index; // 0 first end, 1 second end
};

// Frees every chunk with its data and leaves the queue empty; callers hold the pipe mutex.
void free_queue(ChunkQueue *queue)
{
    Chunk *chunk = queue->head;
    while (chunk) {
        Chunk *next = chunk->next;
        free(chunk->data);
        free(chunk);
        chunk = next;
    }
    queue->head = nullptr;
    queue->tail = nullptr;
}

ChunkEnd *end_of(BIO *bio)
{
    WQ_ASSERT_TEXT(bio, "b");
    return static_cast<ChunkEnd *>(BIO_get_data(bio));
}

int chunk_write(BIO *bio, const char *data, int size)
{
    ChunkEnd *end = end_of(bio);
    WQ_ASSERT_TEXT(end && end->pipe, "b->peer");
    // Clearing first stops a retry flag left by an earlier read from staying set after this write.
    BIO_clear_retry_flags(bio);
    if (size <= 0 || !data)
        return 0;
    // Both allocations happen before the lock, so the locked section is only pointer updates. A
    // failed allocation returns -1 without touching the queue.
    Chunk *chunk = static_cast<Chunk *>(malloc(sizeof(Chunk)));
    unsigned char *copy = static_cast<unsigned char *>(malloc(static_cast<size_t>(size)));
    if (!chunk || !copy) {
        free(chunk);
        free(copy);
        return -1;
    }
    memcpy(copy, data, static_cast<size_t>(size));
    *chunk = Chunk{copy, static_cast<uint32_t>(size), 0, nullptr};

    ChunkPipe *pipe = end->pipe;
    int peer = 1 - end->index;
    WQ_LOCK(pipe->mutex);
    // Appending at the tail keeps write order: the peer reads chunks in the order they were
    // written.
    if (pipe->alive[peer]) {
        ChunkQueue &queue = pipe->queues[peer];
        if (queue.tail)
            queue.tail->next = chunk;
        else
            queue.head = chunk;
        queue.tail = chunk;
        chunk = nullptr;
    }
    WQ_UNLOCK(pipe->mutex);
    if (chunk) { // nobody left to read it
        free(chunk->data);
        free(chunk);
    }
    // Reports the whole size even when the data was dropped because the peer is gone.
    return size;
}

// Returns bytes of at most one chunk. With a 1500-byte chunk and a 1000-byte buffer, the first
// read returns 1000 and the second 500, even if another chunk waits behind it. That chunk comes
// out on the third read.
int chunk_read(BIO *bio, char *buffer, int size)
{
    ChunkEnd *end = end_of(bio);
    BIO_clear_retry_flags(bio);
    if (!end || !end->pipe || !buffer || size <= 0)
        return 0;
    ChunkPipe *pipe = end->pipe;
    uint32_t copied = 0;
    WQ_LOCK(pipe->mutex);
    ChunkQueue &queue = pipe->queues[end->index];
    Chunk *chunk = queue.head;
    if (chunk) {
        uint32_t left = chunk->size - chunk->offset;
        copied = left < static_cast<uint32_t>(size) ? left : static_cast<uint32_t>(size);
        memcpy(buffer, chunk->data + chunk->offset, copied);
        chunk->offset += copied;
        // A chunk read to its end is unlinked and freed. tail is cleared with the last chunk so
        // the next write becomes the head.
        if (chunk->offset == chunk->size) {
            queue.head = chunk->next;
            if (!queue.head)
                queue.tail = nullptr;
            free(chunk->data);
            free(chunk);
        }
    }
    WQ_UNLOCK(pipe->mutex);
    // Nothing waiting is "try again later", never end of file: a bare 0
    // would make the DTLS layer give the handshake up.
    if (copied == 0)
        BIO_set_retry_read(bio);
    return static_cast<int>(copied);
}

int chunk_puts(BIO *bio, const char *text)
{
    return chunk_write(bio, text, text ? static_cast<int>(strlen(text)) : 0);
}

long chunk_ctrl(BIO *bio, int command, long, void *)
{
    switch (command) {
    // Reset empties only this end's incoming queue; the peer's queue is untouched.
    case BIO_CTRL_RESET: {
        ChunkEnd *end = end_of(bio);
        if (end && end->pipe) {
            WQ_LOCK(end->pipe->mutex);
            free_queue(&end->pipe->queues[end->index]);
            WQ_UNLOCK(end->pipe->mutex);
        }
        return 1;
    }
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
        return 1;
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
        return WQ_CHUNK_BIO_FALLBACK_MTU;
    default:
        return 0;
    }
}

int chunk_create(BIO *bio)
{
    // Zeroed, so pipe stays null until wq_chunk_bio_pair_new connects the end.
    ChunkEnd *end = static_cast<ChunkEnd *>(calloc(1, sizeof(ChunkEnd)));
    if (!end)
        return 0;
    BIO_set_data(bio, end);
    return 1;
}

// Marks this end dead and frees its unread chunks under the mutex. Whichever end is freed second
// sees the other dead and destroys the mutex and the pipe, only after unlocking, since the mutex
// itself goes.
int chunk_destroy(BIO *bio)
{
    if (!bio)
        return 0;
    ChunkEnd *end = static_cast<ChunkEnd *>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    if (!end)
        return 1;
    if (ChunkPipe *pipe = end->pipe) {
        WQ_LOCK(pipe->mutex);
        free_queue(&pipe->queues[end->index]);
        pipe->alive[end->index] = false;
        bool last = !pipe->alive[1 - end->index];
        WQ_UNLOCK(pipe->mutex);
        if (last) {
            WQ_MUTEX_DESTROY(pipe->mutex);
            free(pipe);
        }
    }
    free(end);
    return 1;
}

BIO_METHOD *g_method = nullptr;
std::once_flag g_method_once;

} // namespace

const BIO_METHOD *wq_chunk_bio_method()
{
    // call_once makes the index and method once, even with concurrent first callers. If either
    // step fails, g_method stays null and every later call returns null without retrying.
    std::call_once(g_method_once, [] {
        int type = BIO_get_new_index();
        if (type < 0)
            return;
        BIO_METHOD *method = BIO_meth_new(type | BIO_TYPE_SOURCE_SINK, "Chunk BIO");
        if (!method)
            return;
        BIO_meth_set_write(method, chunk_write);
        BIO_meth_set_read(method, chunk_read);
        BIO_meth_set_puts(method, chunk_puts);
        BIO_meth_set_ctrl(method, chunk_ctrl);
        BIO_meth_set_create(method, chunk_create);
        BIO_meth_set_destroy(method, chunk_destroy);
        g_method = method;
    });
    return g_method;
}

bool wq_chunk_bio_pair_new(BIO **first, BIO **second)
{
    if (!first || !second)
        return false;
    *first = nullptr;
    *second = nullptr;
    const BIO_METHOD *method = wq_chunk_bio_method();
    if (!method)
        return false;
    // BIO_new runs chunk_create, so each end already holds a zeroed ChunkEnd here.
    BIO *a = BIO_new(method);
    BIO *b = BIO_new(method);
    ChunkPipe *pipe = static_cast<ChunkPipe *>(calloc(1, sizeof(ChunkPipe)));
    WqMutex *mutex = pipe ? WQ_MUTEX_CREATE("mutex") : nullptr;
    // Any failure releases whatever was made. Freeing an end runs chunk_destroy, which finds no
    // pipe and frees only the ChunkEnd.
    if (!a || !b || !pipe || !mutex) {
        if (mutex)
            WQ_MUTEX_DESTROY(mutex);
        free(pipe);
        BIO_free(a);
        BIO_free(b);
        return false;
    }
    pipe->mutex = mutex;
    pipe->alive[0] = true;
    pipe->alive[1] = true;
    ChunkEnd *end_a = static_cast<ChunkEnd *>(BIO_get_data(a));
    ChunkEnd *end_b = static_cast<ChunkEnd *>(BIO_get_data(b));
    end_a->pipe = pipe;
    end_a->index = 0;
    end_b->pipe = pipe;
    end_b->index = 1;
    // Both ends are marked initialised only after they share the pipe.
    BIO_set_init(a, 1);
    BIO_set_init(b, 1);
    *first = a;
    *second = b;
    return true;
}
