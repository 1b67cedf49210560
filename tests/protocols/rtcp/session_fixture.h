/*
 * Provides the test doubles that the RTCP session tests plug in. ManualClock swaps in a clock
 * source whose counter is a static tick count, so the session's millisecond time moves only when a
 * test calls set() or advance(). RecordingSender keeps a copy of every datagram the session hands
 * it and returns a result the test can switch. RecordingHandler turns each session callback into a
 * named Event with the owner pointer and one number. packetTypes summarises a captured compound by
 * walking its packet headers, and because the clock source and tick count are static, a test
 * installs the clock before any traffic and uninstalls it afterwards.
 */
#pragma once

// Test kit of the RTCP session tests: a manual millisecond clock, a
// network sender that records every datagram, and an event handler that
// records every callback.

#include <cstring>
#include <string>
#include <vector>

#include "common/ip_address/ip_address.h"
#include "common/wq_environment/time.h"
#include "platform/threads/platform_clock.h"
#include "protocols/rtcp/rtcp.h"
#include "protocols/rtcp/parser.h"

namespace RtcpTest {

using Bytes = std::vector<uint8_t>;

// Drives wq_time_get_ms() by hand; install() before use, uninstall() after.
class ManualClock {
public:
    static void install(uint64_t startMs)
    {
        // The tick count is reset before the time base is initialised, so a previous test's ticks
        // do not leak into the new base.
        s_ticks = 0;
        // This is static so the pointer passed to platform_clock_set_source stays valid after
        // install() returns; the third member is left null.
        static const PlatformClockSource source{&counter, &systemTime, nullptr};
        platform_clock_set_source(&source);
        // The base anchors counter value 0 at a fixed Unix second at the counter's own frequency,
        // so the time the session reads follows s_ticks from there.
        WqTimeBase base{};
        base.frequency = PLATFORM_COUNTER_FREQUENCY_HZ;
        base.counter_start = 0;
        base.unix_start = 1700000000;
        wq_time_initialise_with(&base);
        set(startMs);
    }
    static void uninstall() { platform_clock_set_source(nullptr); }
    // Milliseconds become counter ticks through the integer ratio PLATFORM_COUNTER_FREQUENCY_HZ /
    // 1000; for example, at a 1 MHz counter, set(5) stores 5000 ticks.
    static void set(uint64_t ms) { s_ticks = ms * (PLATFORM_COUNTER_FREQUENCY_HZ / 1000); }
    static void advance(uint64_t ms) { s_ticks += ms * (PLATFORM_COUNTER_FREQUENCY_HZ / 1000); }

private:
    static uint64_t counter(void *) { return s_ticks; }
    // 2023-11-14 plus the elapsed test time, in 100 ns units since 1601.
    static uint64_t systemTime(void *) { return (1700000000ull + PLATFORM_SECONDS_1601_TO_1970) * 10000000ull + s_ticks; }
    // This count is shared by counter() and systemTime(), so both the monotonic and the wall-clock
    // readings move together with set() and advance().
    static inline uint64_t s_ticks = 0;
};

class RecordingSender : public Rtcp::NetworkSender {
public:
    // The bytes are copied before returning, so the caller may reuse its buffer; a send is
    // recorded even when succeed is false, which lets tests simulate a failed send and still
    // inspect what was attempted.
    bool send(const uint8_t *data, uint32_t length) override
    {
        sent.emplace_back(data, data + length);
        return succeed;
    }
    std::vector<Bytes> sent;
    bool succeed = true;
};

// The packet types of one compound in order ("200 202" for SR + SDES).
inline std::string packetTypes(const Bytes &compound)
{
    std::string types;
    uint32_t offset = 0;
    Rtcp::PacketView view;
    // Each call gets only the bytes left after offset, and view.length moves to the next packet;
    // the loop ends at the first header that readPacketHeader rejects.
    while (Rtcp::readPacketHeader(compound.data() + offset, static_cast<uint32_t>(compound.size()) - offset, &view)) {
        if (!types.empty())
            types += ' ';
        types += std::to_string(view.type);
        offset += view.length;
    }
    // Bytes left unconsumed are appended as " +N", so a valid RR followed by four stray bytes
    // reads "201 +4".
    if (offset != compound.size())
        types += " +" + std::to_string(compound.size() - offset);
    return types;
}

// Holds one recorded callback: the callback's name, the owner passed to it (null for callbacks
// that take no owner), and one number chosen per callback, such as a count, bitrate, SSRC or
// round-trip time.
struct Event {
    std::string name;
    void *owner;
    uint64_t value;
};

class RecordingHandler : public Rtcp::EventHandler {
public:
    void onFir(void *owner) override { add("fir", owner); }
    void onPli(void *owner) override { add("pli", owner); }
    // The request id is recorded, and the value the session receives back is whatever
    // pliExtendedHandled holds at that moment.
    bool onPliExtended(void *owner, const Rtcp::PliExtension &e) override
    {
        add("pliExtended", owner, e.requestId);
        return pliExtendedHandled;
    }
    void onSli(void *owner, const Rtcp::SliDetails &) override { add("sli", owner); }
    void onNack(void *owner, const uint8_t *, uint32_t words) override { add("nack", owner, words); }
    void onTmmbr(void *owner, const Rtcp::TmmbrEntry *entries, uint32_t count) override
    {
        add("tmmbr", owner, count);
        if (count)
            lastTmmbr = entries[0];
    }
    void onApplicationFeedback(void *owner, const uint8_t *, uint32_t length) override { add("afb", owner, length); }
    void onReportBlock(void *owner, const Rtcp::ReportBlock &block) override
    {
        add("block", owner, block.roundTripTimeMs);
        blocks.push_back(block);
    }
    void onRemb(void *owner, uint32_t bitrate) override { add("remb", owner, bitrate); }
    void onRtpFeedback(void *owner, uint8_t fmt, const uint8_t *, uint32_t) override { add("rtpfb", owner, fmt); }
    // This records the SSRC with a null owner and always declines the source.
    bool onUnknownRtpFeedbackSource(uint8_t fmt, uint32_t ssrc) override
    {
        add("unknownRtpfb", nullptr, ssrc);
        return false;
    }
    bool onUnknownPayloadFeedbackSource(uint8_t fmt, uint32_t ssrc) override
    {
        add("unknownPsfb", nullptr, ssrc);
        return false;
    }
    void onSenderReport(void *owner, const Rtcp::TxStreamStatistics &info) override
    {
        add("sr", owner, info.packetCount);
    }
    void onApp(uint32_t ssrc, uint32_t name, uint8_t, const uint8_t *, uint32_t length) override
    {
        add("app", nullptr, name);
    }
    void onSenderReportExtension(uint32_t ssrc, const uint8_t *, uint32_t length) override
    {
        add("srExtension", nullptr, length);
    }
    void onReceiverReportExtension(uint32_t ssrc, const uint8_t *, uint32_t length) override
    {
        add("rrExtension", nullptr, length);
    }
    void onVideoSourceRequest(void *owner, const Rtcp::VideoSourceRequest &r) override { add("vsr", owner, r.msi); }
    void onDominantSpeakerHistory(void *owner, const Rtcp::DominantSpeakerHistory &h) override
    {
        add("dsh", owner, h.leading);
    }
    void onPacketPair(void *owner, int64_t difference, uint32_t length) override
    {
        // The signed difference is stored through a cast to uint64_t, so a negative difference
        // shows up as a very large value.
        add("packetPair", owner, static_cast<uint64_t>(difference));
        packetPairLength = length;
    }

    // The names of the recorded events, blank-separated, skipping the
    // per-report extension callbacks.
    std::string names() const
    {
        std::string s;
        for (const Event &e : events) {
            if (e.name == "srExtension" || e.name == "rrExtension")
                continue;
            if (!s.empty())
                s += ' ';
            s += e.name;
        }
        return s;
    }

    // The first recorded event of that name, or null.
    const Event *first(const std::string &name) const
    {
        for (const Event &e : events)
            if (e.name == name)
                return &e;
        return nullptr;
    }

    std::vector<Event> events;
    std::vector<Rtcp::ReportBlock> blocks;
    Rtcp::TmmbrEntry lastTmmbr{};
    uint32_t packetPairLength = 0;
    // This is returned from onPliExtended; leaving it false lets the session go on to deliver the
    // plain PLI as well.
    bool pliExtendedHandled = false;

private:
    void add(const char *name, void *owner, uint64_t value = 0) { events.push_back(Event{name, owner, value}); }
};

inline IpAddress loopback()
{
    IpAddress a;
    ipAddressParse(&a, "127.0.0.1", 9);
    return a;
}

// This port is paired with loopback() both when the remote is selected and when compounds are
// delivered; unkeyed RTCP from any other port is rejected.
constexpr uint16_t REMOTE_PORT = 40002;

} // namespace RtcpTest
