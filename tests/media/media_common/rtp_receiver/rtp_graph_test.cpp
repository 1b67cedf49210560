// The RTP path records its graph series once the selection names them: a
// transmitter with FEC sends through the in-process path into a receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/media_common/graph_points/graph_points.h"
#include "tests/media/media_common/rtp_receiver/rtp_path_harness.h"

namespace {

using RtpPathTest::Path;
using RtpPathTest::Wire;

// One second per reading: every accumulating series (periods up to 512 s)
// closes its slice on each point, so each call stores exactly one point.
uint64_t g_graph_now = 0;
uint64_t stepping_now() { return g_graph_now += 1000000; }

struct Series {
    const char *name;
    std::vector<float> values;
};

std::vector<float> points_of(const char *name)
{
    std::vector<float> out;
    const int n = graph_points_added(name, nullptr);
    for (int i = 0; i < n && i < GRAPH_MAX_POINTS; i++) {
        float v = 0;
        EXPECT_TRUE(graph_point(name, nullptr, i, nullptr, &v));
        out.push_back(v);
    }
    return out;
}

class RtpRxGraphTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        graph_reset();
        g_graph_now = 0;
        graph_set_clock(stepping_now);
    }
    void TearDown() override
    {
        graph_reset();
        graph_set_clock(nullptr);
    }
};

TEST_F(RtpRxGraphTest, SelectedSeriesRecordTheSentAndReceivedPackets)
{
    graph_init_selection("rtp tx bitrate, rtp tx fec bitrate, rtp rx bytes, rtp arrival time delta");
    Path p(true);
    rtp_tx_set_fec_interval(p.m_tx, 4);
    p.send(24, 4);
    const std::vector<Wire> w = p.take();
    ASSERT_EQ(w.size(), 24u + 5u);
    for (const Wire &x : w)
        p.deliver(x);

    // What the wire saw, in sending order: bits of every packet, of the FEC
    // packets alone, and the bytes of each packet as the receiver took it.
    std::vector<float> tx_bits, fec_bits, rx_bytes;
    for (const Wire &x : w) {
        const float length = static_cast<float>(x.bytes.size() - x.prefix);
        tx_bits.push_back(length * 8);
        if (x.fec)
            fec_bits.push_back(length * 8);
        rx_bytes.push_back(length);
    }
    const Series expected[] = {
        {"rtp tx bitrate", tx_bits},
        {"rtp tx fec bitrate", fec_bits},
        {"rtp rx bytes", rx_bytes},
    };
    for (const Series &s : expected)
        EXPECT_EQ(points_of(s.name), s.values) << s.name;

    // Datagrams arrive 20 ms apart (1800 ticks of the 90 kHz clock); the
    // delta runs between media packets (FEC packets take their own path), and
    // the first arrival has nothing to measure from.
    std::vector<float> deltas;
    int last_media = -1;
    for (size_t i = 0; i < w.size(); i++) {
        if (w[i].fec)
            continue;
        if (last_media >= 0)
            deltas.push_back(static_cast<float>((static_cast<int>(i) - last_media) * 1800));
        last_media = static_cast<int>(i);
    }
    ASSERT_EQ(deltas.size(), 23u);
    EXPECT_EQ(points_of("rtp arrival time delta"), deltas);

    // A series the selection does not name is not recorded.
    EXPECT_EQ(graph_find("rtp rx bitrate", nullptr), nullptr);
    EXPECT_EQ(graph_points_added("rtp seq delta", nullptr), -1);
}

TEST_F(RtpRxGraphTest, SequenceDeltaCountsPacketsGivenUp)
{
    graph_init_selection("rtp seq delta");
    Path p(true);
    p.send(40);
    const std::vector<Wire> w = p.take();
    ASSERT_EQ(w.size(), 40u);
    for (size_t i = 0; i < w.size(); i++)
        if (i != 10 && i != 20 && i != 21)
            p.deliver(w[i]);

    const std::vector<uint16_t> out = p.sequences();
    const std::vector<float> points = points_of("rtp seq delta");
    ASSERT_EQ(points.size(), out.size());
    ASSERT_GE(out.size(), 30u);
    float given_up = 0;
    for (size_t i = 1; i < out.size(); i++) {
        const float expected = static_cast<float>((static_cast<uint16_t>(out[i] - out[i - 1]) & 0x1F) - 1);
        EXPECT_EQ(points[i], expected) << i;
        given_up += points[i];
    }
    // The three missing packets were given up once later ones arrived.
    EXPECT_EQ(given_up, 3.0f);
}

TEST_F(RtpRxGraphTest, NothingIsRecordedWithTheGraphOff)
{
    Path p(false);
    p.send(5);
    for (const Wire &x : p.take())
        p.deliver(x);
    EXPECT_EQ(graph_series_count(), 0);
}

} // namespace
