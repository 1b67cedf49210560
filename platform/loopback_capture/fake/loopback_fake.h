#pragma once

// A scripted loopback source: a format, a queue of packets (float samples
// or silent), and failures to inject. Tests queue packets while the reader
// thread polls; every operation takes the script's lock.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/loopback_capture/loopback_capture.h"

struct LoopbackFakePacket {
    std::vector<float> samples; // interleaved
    uint32_t frames = 0;
    uint32_t flags = 0;
};

struct LoopbackFakeScript {
    std::mutex lock;
    loopback_capture_format format = {48000, 2, 48000};
    bool open_fails = false;
    bool fail_next_poll = false; // the next size query reports a failed stream
    std::vector<LoopbackFakePacket> packets;
    int opens = 0;
    int closes = 0;
    int polls = 0;

    void queue(const LoopbackFakePacket &packet)
    {
        std::lock_guard<std::mutex> guard(lock);
        packets.push_back(packet);
    }
    size_t queued()
    {
        std::lock_guard<std::mutex> guard(lock);
        return packets.size();
    }
};

// Operations over script (user data of the table).
loopback_capture_ops loopback_capture_fake_ops(LoopbackFakeScript *script);
