#pragma once
// The one process-wide bundle every media module reaches for memory, time
// and its packet context: the media stack's allocator provider, a default
// block allocator, the default media clock, the RTP context and audio-frame
// allocator (installed by their own modules), and the list of block
// allocators whose housekeeping and statistics run together.
//
// It is built on first use (any getter) or handed in by the media framework
// with media_environment_set before anything else runs; it is never rebuilt
// or destroyed. Threads: every function may be called from any thread.
#include <cstddef>
#include <cstdint>

#include "media/media_common/cpu_info/wq_cpu_info.h"

class MemoryAllocatorProvider;
struct media_block_allocator;
struct media_clock;
struct rtp_context;

constexpr int MEDIA_ENVIRONMENT_MAX_REGISTERED_BLOCK_ALLOCATORS = 32;

struct media_environment {
    MemoryAllocatorProvider *provider;
    media_block_allocator *default_block_allocator; // "get_default_block_allocator", 4 per superblock
    media_clock *default_clock;
    struct rtp_context *rtp;    // null until the RTP module installs it
    void *audioframe_allocator; // null until the audio-frame module installs it
    wq_cpu_info cpu_info;       // a copy of the process's CPU information
};

// Builds the global environment if needed, with a default clock of the given
// speed (0 real time, > 0 accelerated, < 0 manual: see media_clock.h). The
// first caller wins; a later call with another speed changes nothing.
void media_environment_initialise(int clock_speed);

// Hands in an environment built elsewhere (its parts are copied). Must come
// before the first use of the global one (fatal otherwise).
void media_environment_set(const media_environment *environment);

// Fills *environment with the global one when it holds null.
void media_environment_get(media_environment **environment);

media_environment *media_environment_get_global();
MemoryAllocatorProvider *media_environment_get_allocator_provider();
media_block_allocator *media_environment_get_default_block_allocator();
media_clock *media_environment_get_default_clock();
rtp_context *media_environment_get_rtp_context();
void *media_environment_get_audioframe_allocator();

// Installs the RTP context or the audio-frame allocator once; returns the
// one installed (the first caller's when two race).
rtp_context *media_environment_install_rtp_context(rtp_context *context);
void *media_environment_install_audioframe_allocator(void *allocator);

// Adds a block allocator to the housekeeping list of environment (null: the
// global one; nothing happens when it does not exist yet). More than 32 is
// fatal.
void media_environment_register_block_allocator(media_environment *environment, media_block_allocator *allocator);

// Runs media_block_allocator_periodic on the default and every registered
// allocator (outside the list lock). Null does nothing.
void media_environment_periodic(media_environment *environment);

// Writes the provider's figures ("MA DYN <bytes in use>,<bytes allocated>,
// <blocks in use>,<allocations>\n", "MA STA <static bytes>\n") and a line per
// registered allocator ("[name] SB C=.. M=.. A=.. TA=.. IN C=.. A=.. TA=..
// E=<use %>\n"); returns the length written, clipped to the buffer.
size_t media_environment_print_allocators(media_environment *environment, char *buffer, size_t size);

// Memory from the environment's provider under an allocation name.
// wq_calloc zero-fills and never returns null (fatal); wq_malloc may return
// null; wq_free ignores null.
void *wq_calloc(size_t size, const char *name);
void *wq_malloc(size_t size, const char *name);
void wq_free(void *pointer);
