/*
 * Drives h264_packet_output over a real rtp_packet_builder whose send callback records each packet
 * into a Rig. The Rig builds the builder first, then the output over it, and begins a frame with
 * default settings. Tests that change r.frame must call begin() again, because only begin_frame
 * passes the frame settings to the output. Results are checked through a compact shape string, the
 * recorded markers, timestamps and FEC masks, the bits charged, and the error and FEC counters of
 * the output.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h264/packetise/h264_packet_output.h"

// The encoder's packetizer over a real RTP packet builder: which packets a
// frame's NAL units become (single, STAP-A, FU-A and the private aggregate),
// markers, timestamps, the refresh byte, emulation prevention, rate-control
// charging and the FEC decision.

namespace {

// One packet as the builder hands it over; the payload excludes the RTP header.
struct Sent {
    std::vector<uint8_t> payload;
    bool marker;
    uint32_t timestamp;
    uint16_t fec_mask;
};

struct Rig {
    rtp_packet_builder *pb;
    h264_packet_output *po;
    std::vector<Sent> sent;
    float charged = 0;
    h264_packet_frame frame{};

    // Room for 1200 payload bytes behind a 12-byte RTP header, the limit PacketShapes checks every
    // payload against.
    explicit Rig(int max_packet = 1200 + 12)
    {
        pb = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_send_callback(pb, this, on_packet);
        rtp_packet_builder_set_max_packet_size(pb, max_packet);
        rtp_packet_builder_set_payload_type(pb, 96);
        rtp_packet_builder_set_is_video(pb, true);
        po = h264_packet_output_create(pb, on_charge, this);
        frame.aggregation_allowed = 1;
        frame.fragmentation_allowed = 1;
        frame.rtp_timestamp = 90000;
        frame.ack_ratio = 1.0f;
        frame.loss_history = 0xFFFF;
        frame.transmit_fec = 1;
        // Frame defaults are aggregation and fragmentation on, timestamp 90000, full ack ratio, a
        // loss history of all ones and FEC transmission allowed.
        h264_packet_output_begin_frame(po, &frame);
    }
    ~Rig()
    {
        // The output is destroyed before the builder it was created over.
        h264_packet_output_destroy(po);
        rtp_packet_builder_destroy(pb);
    }
    void begin() { h264_packet_output_begin_frame(po, &frame); }
    static void on_packet(void *owner, rtp_packet *p)
    {
        Rig *r = (Rig *)owner;
        Sent s;
        s.payload.assign(p->data + p->header_length, p->data + p->length);
        s.marker = (p->flags & RTP_PACKET_MARKER) != 0;
        // The RTP timestamp is read big-endian from bytes 4 to 7 of the packet header.
        s.timestamp = (uint32_t)p->data[4] << 24 | (uint32_t)p->data[5] << 16 | (uint32_t)p->data[6] << 8 | p->data[7];
        s.fec_mask = p->fec_mask;
        r->sent.push_back(s);
    }
    // Sums the bits the output charges, so a test can compare them with the bytes that were sent.
    static void on_charge(void *user, float bits) { ((Rig *)user)->charged += bits; }
    // a unit of type `type` with `length` payload bytes (no zero runs)
    bool nal(uint8_t header, size_t length, bool last)
    {
        std::vector<uint8_t> payload(length);
        // Fills with values 1 to 200, never zero, so emulation prevention cannot change the length
        // and the sizes in the cases stay exact.
        for (size_t i = 0; i < length; i++)
            payload[i] = (uint8_t)(1 + i % 200);
        return h264_packet_output_nal(po, header, payload.data(), length, last, true);
    }
    // "S" single, "A<n>" STAP-A of n whole units, "F<s|m|e>" fragment,
    // "P" the private aggregate; a "*" marks the marker
    std::string shape() const
    {
        std::string out;
        for (const auto &s : sent) {
            if (!out.empty())
                out += " ";
            // The type sits in the low five bits: 24 is STAP-A and 28 is FU-A.
            int type = s.payload[0] & 0x1F;
            if (type == 24) {
                int units = 0;
                size_t at = 1;
                bool partial = false;
                // This walks the 16-bit big-endian size prefixes. If a prefix claims more bytes
                // than remain, the packet is the private aggregate whose last unit goes on in
                // fragments. It prints as P with the count of whole units, so "P1 Fe*" is one
                // whole unit and then a unit that ends in the next packet.
                while (at + 2 <= s.payload.size()) {
                    size_t n = (size_t)s.payload[at] << 8 | s.payload[at + 1];
                    at += 2;
                    if (at + n > s.payload.size()) {
                        partial = true;
                        break;
                    }
                    at += n;
                    units++;
                }
                out += partial ? "P" + std::to_string(units) : "A" + std::to_string(units);
            } else if (type == 28) {
                uint8_t h = s.payload[1];
                // In the FU header, 0x80 marks the start fragment and 0x40 the end one; a fragment
                // with neither is a middle one.
                out += std::string("F") + ((h & 0x80) ? "s" : (h & 0x40) ? "e" : "m");
            } else {
                out += "S";
            }
            if (s.marker)
                out += "*";
        }
        return out;
    }
};

// Each case sends 0x65 units with the given payload lengths, flags the last as the frame end and
// ends the frame. It then checks the shape and the error bits, and that the builder holds nothing
// unsent. Every payload must be at most 1200 bytes and carry timestamp 90000.
TEST(H264PacketOutput, PacketShapes)
{
    struct Case {
        const char *name;
        uint8_t aggregation, fragmentation, aggfrag;
        std::vector<size_t> units;  // payload lengths; the last ends the frame
        const char *shape;
        uint32_t errors;
    } cases[] = {
        {"two small slices share a STAP-A with the marker", 1, 1, 0, {100, 100}, "A2*", 0},
        {"the last unit alone never starts a STAP-A", 1, 1, 0, {100}, "S*", 0},
        {"without aggregation every unit is its own packet", 0, 1, 0, {100, 100}, "S S*", 0},
        {"3000 bytes in 1200-byte payloads: three fragments", 1, 1, 0, {3000}, "Fs Fm Fe*", 0},
        {"without fragmentation the unit is dropped", 1, 0, 0, {3000}, "", 1u << H264_PO_ERR_PACKET_SIZE},
        {"no STAP-A without 1000 bytes to spare", 1, 1, 0, {300, 100}, "S S*", 0},
        {"a unit that no longer fits closes the STAP-A", 1, 1, 0, {100, 1150}, "A1 S*", 0},
        {"with the private aggregate 30 bytes to spare start one", 1, 1, 1, {300, 100}, "A2*", 0},
        {"a unit too big for a fresh packet starts inside the aggregate", 1, 1, 1, {100, 1500}, "P1 Fe*", 0},
        {"one that would fit a fresh packet does not", 1, 1, 1, {500, 900}, "A1 S*", 0},
        {"over 65000 bytes never joins", 1, 1, 1, {100, 65100}, nullptr, 0},
    };
    // 65100 payload bytes in fragments of 1198
    std::string over = "A1 Fs";
    // 65100 bytes at 1198 per fragment need 55 fragments: a start, 53 middles and an end carrying
    // the last 408 bytes.
    for (int i = 0; i < 53; i++)
        over += " Fm";
    over += " Fe*";
    for (const auto &c : cases) {
        Rig r;
        r.frame.aggregation_allowed = c.aggregation;
        r.frame.fragmentation_allowed = c.fragmentation;
        r.frame.aggfrag_allowed = c.aggfrag;
        r.begin();
        for (size_t i = 0; i < c.units.size(); i++)
            r.nal(0x65, c.units[i], i + 1 == c.units.size());
        h264_packet_output_end_frame(r.po);
        EXPECT_EQ(r.shape(), c.shape ? std::string(c.shape) : over) << c.name;
        EXPECT_EQ(h264_packet_output_take_errors(r.po), c.errors) << c.name;
        EXPECT_FALSE(rtp_packet_builder_has_packet(r.pb)) << c.name;
        for (const auto &s : r.sent) {
            EXPECT_LE(s.payload.size(), 1200u) << c.name;
            EXPECT_EQ(s.timestamp, 90000u) << c.name;
        }
    }
}

// The second unit is sized so that the STAP-A takes 1 header byte plus 2+101 and 2+1+1073 bytes,
// leaving 20. That is under the 30 bytes the private aggregate needs, so the aggregate is closed
// and the last unit goes alone.
TEST(H264PacketOutput, AStapAWithFewerThan30BytesLeftIsClosed)
{
    Rig r;
    r.frame.aggfrag_allowed = 1;
    r.begin();
    r.nal(0x67, 100, false);
    r.nal(0x68, 1200 - 1 - 2 - 101 - 2 - 1 - 20, false);  // leaves 20 bytes
    r.nal(0x65, 10, true);
    EXPECT_EQ(r.shape(), "A2 S*");
}

TEST(H264PacketOutput, FragmentsAndAggregatesRebuildTheUnits)
{
    Rig r;
    r.frame.aggfrag_allowed = 1;
    r.begin();
    // Each unit keeps its own header in byte 0; the send loop passes that byte as the header and
    // the rest as the payload.
    std::vector<std::vector<uint8_t>> units = {{0x67, 1, 2, 3}, {0x68, 4, 5}, std::vector<uint8_t>(2500, 7)};
    units[2][0] = 0x65;
    for (size_t i = 0; i < units.size(); i++)
        h264_packet_output_nal(r.po, units[i][0], units[i].data() + 1, units[i].size() - 1, i + 1 == units.size(),
                               false);
    // walk the packets back into units
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint8_t> fragment;
    for (const auto &s : r.sent) {
        const auto &p = s.payload;
        size_t at = 0;
        // STAP-A entries are taken whole. A prefix that overruns leaves `at` just past it, where
        // the private aggregate's trailing fragment begins with its FU indicator.
        if ((p[0] & 0x1F) == 24) {
            at = 1;
            while (at + 2 <= p.size()) {
                size_t n = (size_t)p[at] << 8 | p[at + 1];
                at += 2;
                if (at + n > p.size())
                    break;
                got.emplace_back(p.begin() + (long)at, p.begin() + (long)(at + n));
                at += n;
            }
            if (at >= p.size())
                continue;
        }
        if ((p[at] & 0x1F) == 28) {
            if (p[at + 1] & 0x80)
                fragment = {(uint8_t)((p[at] & 0xE0) | (p[at + 1] & 0x1F))};
            fragment.insert(fragment.end(), p.begin() + (long)at + 2, p.end());
            if (p[at + 1] & 0x40)
                got.push_back(fragment);
        } else if (at == 0) {
            got.push_back(p);
        }
    }
    // All three units must come back byte for byte and in order, whether they travelled whole, in
    // a STAP-A or in fragments started inside an aggregate.
    EXPECT_EQ(got, units);
    EXPECT_TRUE(r.sent.back().marker);
}

TEST(H264PacketOutput, EmulationPreventionAndCharging)
{
    const uint8_t in[] = {0, 0, 1, 0, 0, 0, 0, 0, 3, 0, 0, 4, 0, 0};
    uint8_t out[32];
    // Trace: 00 00 01 becomes 00 00 03 01. Each following pair of zeros before a 00 gets a 03, and
    // so does the pair before the existing 03. The pair before 04 and the trailing 00 00 stay
    // unchanged, which gives 17 bytes.
    size_t n = h264_emulation_prevention(in, sizeof(in), out);
    const uint8_t expected[] = {0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 0, 3, 0, 0, 4, 0, 0};
    ASSERT_EQ(n, sizeof(expected));
    EXPECT_EQ(0, memcmp(out, expected, n));

    Rig r;
    h264_packet_output_nal(r.po, 0x65, in, sizeof(in), true, true);
    ASSERT_EQ(r.sent.size(), 1u);
    // The one packet holds the header byte and the 17 escaped bytes, and 18 bytes are charged at 8
    // bits each, 144 bits, with the RTP header not counted.
    EXPECT_EQ(r.sent[0].payload.size(), 1 + sizeof(expected));
    EXPECT_FLOAT_EQ(r.charged, 8.0f * (1 + sizeof(expected)));
}

TEST(H264PacketOutput, RefreshByteMarksThePacketAfterParameterSets)
{
    Rig r;
    // Aggregation is off so that each unit is its own packet and the trailer of each can be read
    // separately.
    r.frame.refresh_byte = 1;
    r.frame.aggregation_allowed = 0;
    r.begin();
    h264_packet_output_param_sets_written(r.po);
    r.nal(0x67, 10, false);
    r.nal(0x65, 10, true);
    ASSERT_EQ(r.sent.size(), 2u);
    // the trailer is the last payload byte
    EXPECT_EQ(r.sent[0].payload.back(), 1);
    EXPECT_EQ(r.sent[1].payload.back(), 0);
    // 12 bytes: the header byte, 10 payload bytes and the one-byte trailer.
    EXPECT_EQ(r.sent[0].payload.size(), 12u);
}

// Each case sends one unit of packets*1198-1 payload bytes, which splits into exactly that many
// FU-A fragments. It collects the nonzero FEC masks in packet order.
TEST(H264PacketOutput, FecDecision)
{
    struct Case {
        uint8_t mode;
        float ratio;
        uint32_t loss_history;
        int packets;                // fragments of one frame
        std::vector<uint16_t> masks;  // of the packets that carry one
    } cases[] = {
        {1, 1.0f, 0xFFFF, 6, {}},              // good ratio and clean history: none
        {1, 1.0f, 0xFFFE, 6, {0x3F}},          // one lossy report: one at the end of the frame
        {2, 1.0f, 0xFFFF, 12, {0x1F, 0x1F, 0x3}},  // strong: at most the last 5 packets
        {2, 0.9f, 0xFFFF, 8, {0xF, 0xF}},      // at most 4
        {2, 0.5f, 0xFFFF, 6, {0x7, 0x7}},      // at most 3
        {1, 0.5f, 0xFFFF, 16, {0x7F, 0x7F, 0x3}},  // at most 7, at least 2 at the end
        {0, 0.5f, 0xFFFF, 6, {}},              // off
    };
    for (const auto &c : cases) {
        Rig r;
        r.frame.fec_mode = c.mode;
        r.frame.ack_ratio = c.ratio;
        r.frame.loss_history = c.loss_history;
        r.begin();
        r.nal(0x65, (size_t)c.packets * 1198 - 1, true);
        ASSERT_EQ(r.sent.size(), (size_t)c.packets);
        std::vector<uint16_t> masks;
        for (const auto &s : r.sent)
            if (s.fec_mask)
                masks.push_back(s.fec_mask);
        EXPECT_EQ(masks, c.masks) << (int)c.mode << " " << c.ratio << " " << std::hex << c.loss_history;
        // One FEC request is counted for each packet that carries a nonzero mask.
        EXPECT_EQ(h264_packet_output_fec_requests(r.po), c.masks.size());
    }
    // the process-wide switch
    Rig r;
    r.frame.fec_mode = 2;
    // transmit_fec at 0 overrides even the strongest fec_mode, so no requests are made.
    r.frame.transmit_fec = 0;
    r.begin();
    r.nal(0x65, 3000, true);
    EXPECT_EQ(h264_packet_output_fec_requests(r.po), 0u);
}

TEST(H264PacketOutput, OversizedUnitIsRefusedWithoutStopping)
{
    Rig r;
    std::vector<uint8_t> big(70000, 1);
    // A 70000-byte unit is refused outright: false is returned, the packet-size error bit is set
    // and nothing is sent.
    EXPECT_FALSE(h264_packet_output_nal(r.po, 0x65, big.data(), big.size(), true, false));
    EXPECT_EQ(h264_packet_output_take_errors(r.po), 1u << H264_PO_ERR_PACKET_SIZE);
    EXPECT_TRUE(r.sent.empty());
    EXPECT_TRUE(r.nal(0x65, 100, true)) << "the queue still works";
    EXPECT_EQ(r.shape(), "S*");
    // After the refusal the buffer is still at least the default size.
    EXPECT_GE(h264_packet_output_buffer_size(r.po), (size_t)H264_PBUF_DEFAULT_SIZE);
}

} // namespace
