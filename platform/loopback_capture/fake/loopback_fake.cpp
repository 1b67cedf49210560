/*
 * Serves the loopback capture operations from a LoopbackFakeScript passed as the table's user
 * pointer. Open hands the script itself back as the stream handle, so every later call locks the
 * same mutex and works on the same packet queue and counters. NextPacketSize peeks at the front
 * packet, ReadPacket removes and copies it, and Close only counts.
 */
#include "platform/loopback_capture/fake/loopback_fake.h"

#include <algorithm>
#include <cstring>

namespace {

void *Open(void *user, loopback_capture_format *format)
{
    LoopbackFakeScript *s = static_cast<LoopbackFakeScript *>(user);
    std::lock_guard<std::mutex> guard(s->lock);
    s->opens++;
    if (s->open_fails)
        return nullptr;
    *format = s->format;
    return s;
}

int NextPacketSize(void *stream)
{
    LoopbackFakeScript *s = static_cast<LoopbackFakeScript *>(stream);
    std::lock_guard<std::mutex> guard(s->lock);
    s->polls++;
    if (s->fail_next_poll)
        return -1;
    return s->packets.empty() ? 0 : static_cast<int>(s->packets.front().frames);
}

int ReadPacket(void *stream, float *data, int max_frames, uint32_t *flags)
{
    LoopbackFakeScript *s = static_cast<LoopbackFakeScript *>(stream);
    std::lock_guard<std::mutex> guard(s->lock);
    *flags = 0;
    if (s->packets.empty())
        return 0;
    LoopbackFakePacket packet = s->packets.front();
    s->packets.erase(s->packets.begin());
    // The packet has already been removed, so frames beyond max_frames are lost. For example, 480
    // stereo frames read with max_frames 256 return 256 and copy at most 512 floats. A silent
    // packet with no samples copies nothing.
    const int frames = std::min(static_cast<int>(packet.frames), max_frames);
    *flags = packet.flags;
    const size_t values = std::min(packet.samples.size(), static_cast<size_t>(frames) * s->format.channels);
    if (values)
        std::memcpy(data, packet.samples.data(), values * sizeof(float));
    return frames;
}

void Close(void *stream)
{
    LoopbackFakeScript *s = static_cast<LoopbackFakeScript *>(stream);
    std::lock_guard<std::mutex> guard(s->lock);
    s->closes++;
}

} // namespace

loopback_capture_ops loopback_capture_fake_ops(LoopbackFakeScript *script)
{
    return loopback_capture_ops{Open, NextPacketSize, ReadPacket, Close, script};
}
