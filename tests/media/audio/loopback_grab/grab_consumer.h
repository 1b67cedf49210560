/*
 * A test sink for the grab's audio output that takes a reference to each delivered frame and
 * records each format notice as a value pair, which the tests read as rate and channel count. Both
 * callbacks lock the same mutex the tests take while reading the vectors. The destructor releases
 * the kept frames before destroying the input. WaitFor polls a predicate every 10 ms for up to
 * 2000 tries.
 */
#pragma once

// A consumer of the grab's output: keeps the frames and format notices.

#include <mutex>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/frame/audioframe.h"
#include "platform/threads/platform_thread.h"

struct GrabConsumer {
    audio_input input;
    std::mutex lock;
    std::vector<audioframe *> frames;
    std::vector<std::pair<uint32_t, uint32_t>> formats;

    GrabConsumer()
    {
        audio_input_init(&input);
        input.owner = this;
        // Each stored frame holds its own reference so it outlives the sender's release; the
        // destructor drops it.
        input.add_frame = [](void *self, audioframe *frame) {
            GrabConsumer *c = static_cast<GrabConsumer *>(self);
            std::lock_guard<std::mutex> guard(c->lock);
            c->frames.push_back(audioframe_reference(frame));
            return true;
        };
        // Only AUDIO_NOTIFY_FORMAT is recorded; other codes and unused values are ignored.
        input.notify = [](void *self, uint32_t code, uint32_t, uint32_t v1, uint32_t v2, uint32_t, uint32_t, uint32_t,
                          uint32_t) {
            GrabConsumer *c = static_cast<GrabConsumer *>(self);
            std::lock_guard<std::mutex> guard(c->lock);
            if (code == AUDIO_NOTIFY_FORMAT)
                c->formats.emplace_back(v1, v2);
        };
    }
    ~GrabConsumer()
    {
        for (audioframe *f : frames)
            audioframe_destroy(f);
        audio_input_destroy(&input);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return frames.size();
    }
    // Waits (up to 20 s) until done() holds.
    template <typename Done> static bool WaitFor(Done done)
    {
        for (int i = 0; i < 2000; ++i) {
            if (done())
                return true;
            platform_thread_sleep_ms(10);
        }
        // One last check after the final sleep so a condition met during it still counts.
        return done();
    }
};
