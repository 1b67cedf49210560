#pragma once

// An owner of a hot-swap monitor that counts its callbacks, from whichever
// thread they come, and lets a test wait for a count.

#include <chrono>
#include <condition_variable>
#include <mutex>

struct CallbackCounter {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;

    static void callback(void *owner)
    {
        CallbackCounter *self = static_cast<CallbackCounter *>(owner);
        std::lock_guard<std::mutex> guard(self->lock);
        ++self->calls;
        self->changed.notify_all();
    }
    // Generous: only a broken monitor ever waits this long.
    bool wait_calls(int count, std::chrono::seconds deadline = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, deadline, [&] { return calls >= count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};
