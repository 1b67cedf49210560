// FU-A reassembly: whole units from consecutive fragments, and every
// inconsistency dropping the unit with its error in the right word.

#include <gtest/gtest.h>

#include <vector>

#include "media/video/h264/decoder_status/h264_error_codes.h"
#include "media/video/h264/reassembly/h264_fu_a.h"

namespace {

// Checks that FU-A fragments rebuild whole NAL units and that every broken sequence drops the unit
// with its error recorded in the matching word. fragment prepends two bytes to a body: an
// indicator that keeps the top three bits of its argument with type 28, and a header carrying the
// start bit 0x80, the end bit 0x40 and the unit type. Each table case feeds its steps through
// h264_decode_fu_a on a fresh state. After the last step it compares the completed unit with
// fu_error_ref and fu_error_nonref; in the table, reference steps report into the first word and
// non-reference steps into the second. A second test sends units of exactly H264_FU_MAX_UNIT bytes
// and one byte more.
std::vector<uint8_t> fragment(uint8_t indicator, bool start, bool end, uint8_t type, std::vector<uint8_t> body)
{
    body.insert(body.begin(), (uint8_t)((start ? 0x80 : 0) | (end ? 0x40 : 0) | type));
    body.insert(body.begin(), (uint8_t)((indicator & 0xE0) | 28));
    return body;
}

// One call to the decoder; is_fu_a false marks a payload that is not an FU-A fragment.
struct step {
    std::vector<uint8_t> payload;
    bool is_fu_a;
    uint16_t sequence;
    bool is_reference;
};

// Expected state after the last step; an error value of 0 means that word stays clear.
struct fu_case {
    const char *what;
    std::vector<step> steps;
    std::vector<uint8_t> completed;  // the unit the last step completes, empty for none
    uint32_t error_ref, error_nonref;
};

TEST(H264FuATest, ReassemblyTable)
{
    // Sent with is_fu_a false in the cases where a non-fragment packet interrupts an open unit.
    const std::vector<uint8_t> single = {0x41, 0x9A, 0x01};
    // The rebuilt header joins the indicator's top bits with the header's type: 0x60 | 5 gives
    // 0x65 and 0x20 | 1 gives 0x21, followed by the bodies in order.
    const fu_case cases[] = {
        {"start, middle, end",
         {{fragment(0x60, true, false, 5, {1, 2}), true, 10, true},
          {fragment(0x60, false, false, 5, {3}), true, 11, true},
          {fragment(0x60, false, true, 5, {4, 5}), true, 12, true}},
         {0x65, 1, 2, 3, 4, 5},
         0,
         0},
        {"sequence 65535 then 0 is consecutive",
         {{fragment(0x20, true, false, 1, {7}), true, 65535, true}, {fragment(0x20, false, true, 1, {8}), true, 0, true}},
         {0x21, 7, 8},
         0,
         0},
        {"a middle fragment without a start",
         {{fragment(0x60, false, false, 5, {3}), true, 11, true}},
         {},
         H264_ERR_BAD_FU_A_START,
         0},
        {"a lost middle fragment",
         {{fragment(0x60, true, false, 5, {1}), true, 10, true},
          {fragment(0x60, false, true, 5, {3}), true, 12, true}},
         {},
         H264_ERR_FU_A_DROPPED_PACKET,
         0},
        {"a second start while open",
         {{fragment(0x00, true, false, 1, {1}), true, 10, false}, {fragment(0x00, true, true, 1, {2}), true, 11, false}},
         {},
         0,
         H264_ERR_BAD_FU_A_START},
        {"a single NAL packet while a reference unit is open",
         {{fragment(0x60, true, false, 5, {1}), true, 10, true}, {single, false, 11, true}},
         {},
         H264_ERR_UNTERMINATED_FU_A,
         0},
        {"a single NAL packet while a non-reference unit is open",
         {{fragment(0x00, true, false, 1, {1}), true, 10, false}, {single, false, 11, false}},
         {},
         0,
         0},
        {"an FU-A without its header while a reference unit is open",
         {{fragment(0x60, true, false, 5, {1}), true, 10, true}, {{0x7C}, true, 11, true}},
         {},
         H264_ERR_FU_A,
         0},
    };
    // Each case gets its own state, so an error or open unit cannot leak into the next case.
    for (const fu_case &c : cases) {
        h264_fu_state s;
        h264_fu_state_init(&s);
        // Every call must return true even when the unit is dropped, because failures are reported
        // only through the two error words.
        for (const step &st : c.steps)
            ASSERT_TRUE(h264_decode_fu_a(&s, st.is_fu_a, st.payload.data(), st.payload.size(), st.sequence,
                                         st.is_reference));
        // completed and completed_length hold the last finished unit; a case expecting nothing
        // compares against an empty vector.
        std::vector<uint8_t> got(s.completed, s.completed + s.completed_length);
        EXPECT_EQ(got, c.completed) << c.what;
        EXPECT_EQ(s.fu_error_ref, c.error_ref) << c.what;
        EXPECT_EQ(s.fu_error_nonref, c.error_nonref) << c.what;
        h264_fu_state_free(&s);
    }
}

TEST(H264FuATest, UnitsUpToOneMebibyte)
{
    // The exact limit must complete, and one byte past it must overflow.
    for (size_t total : {(size_t)H264_FU_MAX_UNIT, (size_t)H264_FU_MAX_UNIT + 1}) {
        h264_fu_state s;
        h264_fu_state_init(&s);
        // the unit's bytes after its rebuilt header, in fragments of 60000
        size_t body = total - 1, sent = 0;
        // Sequence numbers run 0, 1, 2, … so that no fragment looks lost.
        uint16_t sequence = 0;
        while (sent < body) {
            // Fragments are at most 60000 bytes; with a limit of 1048576, the body is 1048575
            // bytes, giving 17 full fragments and a last one of 28575.
            size_t n = body - sent < 60000 ? body - sent : 60000;
            // The start bit goes only on the first fragment and the end bit only on the one whose
            // bytes reach the body's length.
            std::vector<uint8_t> p = fragment(0x60, sent == 0, sent + n == body, 5, std::vector<uint8_t>(n, 0x11));
            ASSERT_TRUE(h264_decode_fu_a(&s, true, p.data(), p.size(), sequence++, true));
            sent += n;
        }
        // The finished unit is the rebuilt header byte plus the body, so its length equals total.
        if (total == H264_FU_MAX_UNIT) {
            EXPECT_EQ(s.completed_length, total);
            EXPECT_EQ(s.fu_error_ref, 0u);
        } else {
            EXPECT_EQ(s.completed_length, 0u);
            EXPECT_EQ(s.fu_error_ref, (uint32_t)H264_ERR_FU_A_OVERFLOW);
        }
        // The buffer's capacity never grows past the limit, even while the overflowing unit
        // arrives.
        EXPECT_LE(s.capacity, H264_FU_MAX_UNIT);
        h264_fu_state_free(&s);
    }
}

} // namespace
