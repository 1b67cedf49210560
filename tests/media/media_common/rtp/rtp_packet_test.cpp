/*
 * Tests rtp_packet parsing, creation, copying, reference counting and one-byte header extension
 * access, with packets taken from a per-test rtp_context. TearDown expects that context to report
 * zero packets in use, so each test must release every packet it creates, parses or copies.
 * parse() wraps rtp_packet_create_from_data with a fixed name, and header() builds the 12-byte
 * fixed header the cases extend. The flag values are compared as numbers: the table shows 0x3 for
 * a valid packet, 0xB for a valid packet with the marker, 0x5 for an invalid one and 0x13 for FEC
 * data.
 */
#include "media/media_common/rtp/rtp_packet.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

class RtpPacketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The context takes its clock from the media environment's default clock.
        m_rtp = rtp_context_create(nullptr, media_environment_get_default_clock(), "test rtp");
    }
    void TearDown() override
    {
        uint64_t in_use = 0;
        rtp_context_get_packet_counts(m_rtp, &in_use, nullptr);
        EXPECT_EQ(in_use, 0u);
        rtp_context_destroy(m_rtp);
    }
    rtp_packet *parse(const std::vector<uint8_t> &bytes, bool keep_padding = false)
    {
        return rtp_packet_create_from_data(m_rtp, bytes.data(), bytes.size(), "test", keep_padding);
    }
    rtp_context *m_rtp = nullptr;
};

// Sequence 0x1234, timestamp 0x1000 and SSRC 0xAABBCCDD are fixed; b0 sets the version, padding,
// extension and CSRC-count bits, and b1 sets the marker and payload type.
std::vector<uint8_t> header(uint8_t b0, uint8_t b1)
{
    return {b0, b1, 0x12, 0x34, 0x00, 0x00, 0x10, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
}

TEST_F(RtpPacketTest, ParseTable)
{
    // 0xA0 is version 2 with the padding bit; the final byte 4 says the last four bytes are
    // padding, so 20 bytes parse to length 16.
    std::vector<uint8_t> padded = header(0xA0, 0x60);
    padded.insert(padded.end(), {1, 2, 3, 4, 0, 0, 0, 4});
    // The last byte claims 200 bytes of padding in a 100-byte packet, so the packet is invalid and
    // its length stays 100.
    std::vector<uint8_t> overpadded(100, 0);
    overpadded[0] = 0xA0;
    overpadded[99] = 200;
    // CSRC count 3 needs 12 + 3 * 4 = 24 bytes, but only 20 are given.
    std::vector<uint8_t> cc3 = header(0x83, 0x60);
    cc3.resize(20);
    std::vector<uint8_t> big_extension = header(0x90, 0x60);
    big_extension.insert(big_extension.end(), {0xBE, 0xDE, 0x00, 61}); // 12 + 4 + 244 = 260 > 255
    big_extension.resize(12 + 4 + 244 + 10);
    std::vector<uint8_t> cut_extension = header(0x90, 0x60);
    // The extension claims 2 words, 8 bytes, but only one byte follows the 16 bytes of headers, so
    // 17 bytes are invalid.
    cut_extension.insert(cut_extension.end(), {0xBE, 0xDE, 0x00, 0x02, 0x10});
    // header_length is 0 in each case that is not a valid packet.
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        uint32_t flags;
        int length;
        int header_length;
    } cases[] = {
        {"marker and type 0x60", header(0x80, 0xE0), 0xB, 12, 12},
        {"no marker", header(0x80, 0x60), 0x3, 12, 12},
        {"padding 4", padded, 0x3, 16, 12},
        {"padding beyond the packet", overpadded, 0x5, 100, 0},
        {"FEC prefix", {0xC0, 1, 2, 3, 4, 0x80}, 0x13, 1, 0},
        {"version 0 is FEC", {0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 0x13, 13, 0},
        {"CC 3 needs 24 bytes", cc3, 0x5, 20, 0},
        {"version 1", header(0x40, 0x60), 0x5, 12, 0},
        {"too short", {0x80, 0x60, 0, 1}, 0x5, 4, 0},
        {"header over 255 bytes", big_extension, 0x5, static_cast<int>(big_extension.size()), 0},
        {"extension cut", cut_extension, 0x5, 17, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rtp_packet *p = parse(c.bytes);
        EXPECT_EQ(p->flags, c.flags);
        EXPECT_EQ(p->length, c.length);
        // Header fields are checked only for the cases that parsed as valid.
        if (c.flags == 0x3 || c.flags == 0xB) {
            EXPECT_EQ(p->header_length, c.header_length);
            EXPECT_EQ(p->payload_type, 0x60);
            EXPECT_EQ(p->sequence_number, 0x1234);
            EXPECT_EQ(p->timestamp, 0x1000u);
            EXPECT_EQ(p->ssrc, 0xAABBCCDDu);
            // Parsing removes the padding and clears the P bit, so the stored bytes no longer
            // claim padding.
            EXPECT_EQ(p->data[0] & 0x20, 0); // P bit cleared
        }
        // A leading 0xC0 starts a five-byte prefix that is kept in front of the packet, so data[0]
        // is the 0x80 after it and the length is 1.
        if (c.flags == 0x13 && c.bytes[0] == 0xC0) {
            EXPECT_EQ(p->used_prefix_bytes, 5);
            EXPECT_EQ(p->max_prefix_bytes, 5);
            EXPECT_EQ(p->data[0], 0x80);
        }
        rtp_packet_release(p);
    }
    // Padding kept on request.
    rtp_packet *kept = parse(padded, true);
    // With keep_padding the padded packet keeps all 20 bytes.
    EXPECT_EQ(kept->length, 20);
    rtp_packet_release(kept);
}

TEST_F(RtpPacketTest, OneByteExtensionElements)
{
    // 0x91 is version 2 with the extension bit and a CSRC count of 1.
    std::vector<uint8_t> bytes = header(0x91, 0x60);
    bytes.insert(bytes.end(), {0x01, 0x02, 0x03, 0x04});             // one CSRC
    bytes.insert(bytes.end(), {0xBE, 0xDE, 0x00, 0x03});             // 3 words
    bytes.insert(bytes.end(), {0x13, 0xA1, 0xA2, 0xA3, 0xA4, 0x00,  // ID 1 (4 bytes), padding
                               0x31, 0xB1, 0xB2, 0x00, 0x00, 0x00}); // ID 3 (2 bytes), padding
    bytes.insert(bytes.end(), {0xCA, 0xFE});                         // payload
    rtp_packet *p = parse(bytes);
    ASSERT_EQ(p->flags, 0x3u);
    // 12 fixed bytes, 4 for the CSRC, 4 for the extension header and 12 bytes of elements give 32;
    // extension_offset 16 is where 0xBEDE starts, after the CSRC.
    EXPECT_EQ(p->header_length, 12 + 4 + 4 + 12);
    EXPECT_EQ(p->extension_offset, 16);
    uint32_t csrcs[15];
    ASSERT_EQ(rtp_packet_get_csrcs(p, csrcs), 1);
    EXPECT_EQ(csrcs[0], 0x01020304u);
    uint8_t out[8];
    // 0x31 is ID 3 with two data bytes.
    EXPECT_EQ(rtp_packet_get_header_extension(p, 3, out, sizeof out), 2u);
    EXPECT_EQ(out[0], 0xB1);
    // An out buffer smaller than the element gives 0, not a partial copy.
    EXPECT_EQ(rtp_packet_get_header_extension(p, 1, out, 2), 0u); // does not fit
    EXPECT_EQ(rtp_packet_get_header_extension(p, 1, out, 4), 4u);
    EXPECT_EQ(rtp_packet_get_header_extension(p, 7, out, sizeof out), 0u);
    const uint8_t update[2] = {0xC1, 0xC2};
    EXPECT_TRUE(rtp_packet_set_header_extension(p, 3, update, 2));
    // Element data starts at 16 + 4; 0x13 and its four bytes plus one pad take offsets 0 to 5,
    // 0x31 is at 6, so the data of ID 3 is at 7.
    EXPECT_EQ(p->data[16 + 4 + 7], 0xC1);
    EXPECT_FALSE(rtp_packet_set_header_extension(p, 3, update, 1)); // other length
    EXPECT_TRUE(rtp_packet_set_header_extension(p, 9, update, 2));  // absent
    rtp_packet_release(p);

    // An element that claims more bytes than the extension holds ends the walk.
    std::vector<uint8_t> lying = header(0x90, 0x60);
    // 0x2F claims 16 data bytes for ID 2, but the extension is one word long.
    lying.insert(lying.end(), {0xBE, 0xDE, 0x00, 0x01, 0x2F, 0x00, 0x00, 0x00, 0x55});
    rtp_packet *q = parse(lying);
    EXPECT_EQ(rtp_packet_get_header_extension(q, 2, out, sizeof out), 0u);
    rtp_packet_release(q);
    // Not a one-byte extension: setting is refused.
    rtp_packet *plain = parse(header(0x80, 0x60));
    // Without the extension bit there is no element area, and setting fails.
    EXPECT_FALSE(rtp_packet_set_header_extension(plain, 1, update, 2));
    rtp_packet_release(plain);
}

TEST_F(RtpPacketTest, CreateCopyAndSetters)
{
    const uint8_t payload[3] = {7, 8, 9};
    // Payload type 96 with marker, sequence 500, timestamp 90000; 12 + 3 bytes give length 15, and
    // the capacity has 48 bytes more.
    rtp_packet *p = rtp_packet_create(m_rtp, 96, true, 500, 90000, 0x11223344, payload, sizeof payload);
    EXPECT_EQ(p->length, 15);
    EXPECT_EQ(p->capacity, 15 + 48);
    EXPECT_EQ(p->data[1], 0xE0);
    EXPECT_EQ(p->flags, 0xBu);
    // Four prefix bytes in front travel with the copy.
    for (int i = 1; i <= 4; i++)
        p->data[-i] = static_cast<uint8_t>(0xF0 + i);
    // used_prefix_bytes tells the copy to take the four bytes written in front of data as well.
    p->used_prefix_bytes = 4;
    p->fec_mask = 0x5;
    p->transport_value = 77;
    rtp_packet *copy = rtp_packet_copy(m_rtp, p, "copy");
    EXPECT_EQ(copy->length, 15);
    EXPECT_EQ(copy->used_prefix_bytes, 4);
    EXPECT_EQ(copy->data[-1], 0xF1);
    EXPECT_EQ(copy->data[-4], 0xF4);
    EXPECT_EQ(copy->fec_mask, 0x5);
    EXPECT_EQ(copy->transport_value, 77u);
    EXPECT_EQ(copy->flags, p->flags);
    EXPECT_EQ(copy->x_timestamp, 90000u);
    rtp_packet_set_payload_type(copy, 97);
    // Changing the payload type keeps the marker bit, so 97 becomes 0xE1.
    EXPECT_EQ(copy->data[1], 0xE1);
    rtp_packet_set_sequence_number(copy, 0xABCD);
    EXPECT_EQ(copy->data[2], 0xAB);
    uint64_t in_use = 0, peak = 0;
    rtp_context_get_packet_counts(m_rtp, &in_use, &peak);
    // p and copy are both still held, so two packets are in use.
    EXPECT_EQ(in_use, 2u);
    EXPECT_GE(peak, 2u);
    // create plus add_ref gives two references; release and release_ptr drop both, and release_ptr
    // also sets the pointer to null.
    rtp_packet_add_ref(copy);
    rtp_packet_release(copy);
    rtp_packet_release_ptr(&copy);
    EXPECT_EQ(copy, nullptr);
    rtp_packet_release(p);
    rtp_packet *empty = rtp_packet_create_null(m_rtp);
    EXPECT_EQ(empty->flags, RTP_PACKET_EMPTY);
    rtp_packet_release(empty);
    testing::internal::CaptureStdout();
    // A null packet is printed as a fixed line instead of being read.
    rtp_packet_print(nullptr, "none");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "pkt [none] NULL **********\n");
}

TEST_F(RtpPacketTest, ExternalRecordsAndDefaultContext)
{
    uint8_t bytes[12] = {0x80, 0x08, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3};
    rtp_packet record;
    // The record wraps the caller's stack buffer, and parsing is a separate call here.
    rtp_packet_init_external(&record, bytes, sizeof bytes);
    rtp_packet_parse(&record, false);
    EXPECT_EQ(record.flags, 0x3u);
    EXPECT_EQ(record.ssrc, 3u);
    rtp_packet_release(&record); // no free callback: nothing to free
    // A null context means the packet is counted against the default context.
    rtp_packet *d = rtp_packet_create(nullptr, 0, false, 1, 2, 3, nullptr, 0);
    EXPECT_EQ(d->owner, rtp_get_default_context());
    EXPECT_EQ(media_environment_get_rtp_context(), rtp_get_default_context());
    rtp_packet_release(d);
}

TEST_F(RtpPacketTest, OverReleaseEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // create and add_ref make two references, so the third release is one too many and ends the
    // process.
    EXPECT_DEATH(
        {
            rtp_packet *p = rtp_packet_create(m_rtp, 0, false, 1, 2, 3, nullptr, 0);
            rtp_packet_add_ref(p);
            rtp_packet_release(p);
            rtp_packet_release(p);
            rtp_packet_release(p);
        },
        "bad RTP (marker|packet reference count)");
}

} // namespace
