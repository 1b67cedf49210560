// Feeds probe messages from the network to a packet-pair calculator. The
// input is a sequence of records: a 16-bit little-endian length, a 32-bit
// little-endian arrival time in microseconds (0: the counter's now), then
// the message. A record whose length is 0xFFFF runs a probe round instead.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/wq_environment/time.h"
#include "common/wq_random/wq_random.h"
#include "media/bandwidth_estimation/network_bandwidth.h"

namespace {

uint32_t g_sum = 0;

void touch(void *, const uint8_t *message, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        g_sum += message[i];
}

void report(void *, uint64_t transmit, uint64_t receive, uint32_t size)
{
    g_sum += static_cast<uint32_t>(transmit + receive + size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = false;
    if (!initialised) {
        wq_store_performance_frequency();
        wq_time_initialise();
        wq_random_initialise();
        initialised = true;
    }
    BandwidthCalc *calc = BandwidthCalc::create(&touch, nullptr, true, &report, 0, BandwidthKindPacketPair);
    const BandwidthProbeLock noSleep{nullptr, nullptr, nullptr, [](void *, uint32_t) {}};
    size_t offset = 0;
    while (offset + 6 <= size) {
        const uint32_t length = data[offset] | data[offset + 1] << 8;
        uint32_t arrival = 0;
        std::memcpy(&arrival, data + offset + 2, 4);
        offset += 6;
        if (length == 0xFFFF) {
            BandwidthCalc::probeOutsideLock(calc, &noSleep);
            continue;
        }
        const size_t available = size - offset < length ? size - offset : length;
        // A copy of exactly the message's size, so reads past it are seen.
        uint8_t *message = new uint8_t[available > 0 ? available : 1];
        std::memcpy(message, data + offset, available);
        BandwidthCalc::packetReceived(calc, message, static_cast<uint32_t>(available), arrival, 0);
        delete[] message;
        offset += available;
    }
    uint64_t tx = 0;
    uint64_t rx = 0;
    uint32_t largest = 0;
    BandwidthCalc::estimate(calc, &tx, &rx, &largest);
    g_sum += static_cast<uint32_t>(tx + rx + largest);
    BandwidthCalc::release(calc);
    return 0;
}
