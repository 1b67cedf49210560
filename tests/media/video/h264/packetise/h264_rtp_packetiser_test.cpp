/*
 * Tests h264_rtp_packetiser, which turns whole NAL units into RTP payloads passed to a callback
 * together with a marker flag. The `collect` callback copies the payloads into a vector.
 * `reassemble` then acts as an independent receiver: it checks the STAP-A and FU-A framing rules
 * and rebuilds the units, which must equal those that were sent. The permission setter switches
 * aggregation and fragmentation. The payload and drop counters, flush and argument checks are
 * exercised directly.
 */
#include "media/video/h264/packetise/h264_rtp_packetiser.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Payload {
  std::vector<uint8_t> bytes;
  bool marker;
};

void collect(void *owner, const uint8_t *payload, size_t length, bool marker) {
  static_cast<std::vector<Payload> *>(owner)->push_back({std::vector<uint8_t>(payload, payload + length), marker});
}

std::vector<uint8_t> make_nal(uint8_t header, size_t length) {
  std::vector<uint8_t> nal(length);
  nal[0] = header;
  // Byte 0 is the header; the rest varies with the position, so a shifted or misplaced byte shows
  // up in the comparisons.
  for (size_t i = 1; i < length; i++) nal[i] = (uint8_t)(i * 131 + (i >> 8));
  return nal;
}

// A receiver of our payloads: checks the framing of every payload and returns
// the NAL units in order. Any framing fault fails the test.
std::vector<std::vector<uint8_t>> reassemble(const std::vector<Payload> &payloads, size_t max_payload) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> fu;
  bool in_fu = false;
  for (const Payload &p : payloads) {
    EXPECT_LE(p.bytes.size(), max_payload);
    EXPECT_GE(p.bytes.size(), 1u);
    if (p.bytes.empty()) continue;
    uint8_t type = p.bytes[0] & 0x1f;
    // The reserved bit of the FU header must be clear.
    if (type == H264_NAL_FU_A) {
      EXPECT_GE(p.bytes.size(), 3u);
      uint8_t fu_header = p.bytes[1];
      // The start bit must be set exactly when no fragmented unit is open. A start fragment that
      // is also an end is rejected, because a unit that fits one payload must go out unfragmented.
      bool start = fu_header & H264_FU_START, end = fu_header & H264_FU_END;
      EXPECT_EQ(start, !in_fu) << "start bit only on the first fragment";
      EXPECT_FALSE(start && end) << "a unit that fits is never fragmented";
      EXPECT_EQ(fu_header & 0x20, 0) << "reserved bit";
      // Later fragments must rebuild the same header as the start one, which catches pieces of two
      // units being interleaved.
      if (start) fu = {(uint8_t)((p.bytes[0] & 0xe0) | (fu_header & 0x1f))};
      else EXPECT_EQ(fu[0], (uint8_t)((p.bytes[0] & 0xe0) | (fu_header & 0x1f)));
      fu.insert(fu.end(), p.bytes.begin() + 2, p.bytes.end());
      in_fu = !end;
      if (end) units.push_back(fu);
      EXPECT_TRUE(end || !p.marker) << "marker only on the last fragment";
      continue;
    }
    // Any non-fragment payload while a fragmented unit is open means that unit was cut off.
    EXPECT_FALSE(in_fu) << "fragments interrupted";
    if (type == H264_NAL_STAP_A) {
      EXPECT_EQ(p.bytes[0], H264_STAP_A_HEADER);
      size_t pos = 1, count = 0;
      while (pos < p.bytes.size()) {
        EXPECT_LE(pos + 2, p.bytes.size());
        if (pos + 2 > p.bytes.size()) break;
        size_t len = (size_t)p.bytes[pos] << 8 | p.bytes[pos + 1];
        pos += 2;
        EXPECT_GE(len, 1u);
        EXPECT_LE(pos + len, p.bytes.size());
        // A zero-length entry or one that overruns the payload has already failed above; breaking
        // here only avoids reading out of range.
        if (len == 0 || pos + len > p.bytes.size()) break;
        units.emplace_back(p.bytes.begin() + pos, p.bytes.begin() + pos + len);
        pos += len;
        count++;
      }
      // Under two entries, the STAP-A is wrong, since a single unit must be sent as a plain NAL
      // unit packet.
      EXPECT_GE(count, 2u) << "a lone unit goes out as a single NAL unit packet";
      continue;
    }
    units.push_back(p.bytes);
  }
  EXPECT_FALSE(in_fu) << "unterminated fragmented unit";
  return units;
}

struct Kind {
  int singles = 0, staps = 0, fragments = 0;
};

// Classifies each payload by the type in the low five bits of its first byte.
Kind kinds(const std::vector<Payload> &payloads) {
  Kind k;
  for (const Payload &p : payloads) {
    uint8_t type = p.bytes[0] & 0x1f;
    if (type == H264_NAL_FU_A) k.fragments++;
    else if (type == H264_NAL_STAP_A) k.staps++;
    else k.singles++;
  }
  return k;
}

struct FrameCase {
  const char *name;
  int max_payload;
  bool aggregation, fragmentation;
  std::vector<size_t> sizes;  // NAL unit sizes of one frame, the last ends it
  int singles, staps, fragments;
};

// Arithmetic of the cases: a fragment carries at most 1198 bytes (1200 minus the FU indicator and
// header), and the unit's own header byte is not carried. So 2397 leaves 2396 bytes in two
// fragments and 2398 needs three, and 1000000 needs 835. A STAP-A of 1+2+50+2+1145 is exactly 1200
// bytes. Forty 150-byte units take 152 bytes each, so seven fit per STAP-A (1065 bytes) and six
// STAP-As are needed. At 1400 the 30000-byte unit needs 22 fragments of 1398.
TEST(H264RtpPacketiser, FramesRoundTripWithExpectedPacketKinds) {
  const FrameCase cases[] = {
      {"exactly one payload", 1200, true, true, {1200}, 1, 0, 0},
      {"one byte over: two fragments", 1200, true, true, {1201}, 0, 0, 2},
      {"3000 bytes at 1200: three fragments", 1200, true, true, {3000}, 0, 0, 3},
      {"fragment boundary exact: 1 + 2 x 1198", 1200, true, true, {2397}, 0, 0, 2},
      {"fragment boundary one over", 1200, true, true, {2398}, 0, 0, 3},
      {"huge unit", 1200, true, true, {1000000}, 0, 0, 835},
      {"header-only unit", 1200, true, true, {1}, 1, 0, 0},
      {"two small slices share a STAP-A", 1200, true, true, {100, 120}, 0, 1, 0},
      {"a lone small slice is not aggregated", 1200, true, true, {100}, 1, 0, 0},
      {"no aggregation permission", 1200, false, true, {100, 120}, 2, 0, 0},
      {"too large to start a STAP-A", 1200, true, true, {200, 100}, 2, 0, 0},
      {"STAP-A filled up to its last byte", 1200, true, true, {50, 1200 - 1 - 2 - 50 - 2}, 0, 1, 0},
      {"next unit one byte too big for the STAP-A", 1200, true, true, {50, 1200 - 1 - 2 - 50 - 1}, 2, 0, 0},
      {"STAP-A then a fragmented unit", 1200, true, true, {40, 50, 5000}, 0, 1, 5},
      {"parameter sets, then an I slice, then P slices", 1400, true, true, {12, 5, 30000, 800, 60}, 2, 1, 22},
      {"many small units fill several STAP-As", 1200, true, true,
       std::vector<size_t>(40, 150), 0, 6, 0},
  };
  for (const FrameCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Payload> out;
    h264_rtp_packetiser *pk = h264_rtp_packetiser_create(c.max_payload, collect, &out);
    ASSERT_NE(pk, nullptr);
    h264_rtp_packetiser_set_permissions(pk, c.aggregation, c.fragmentation);
    std::vector<std::vector<uint8_t>> nals;
    // Headers cycle through several types and NRI values, so the STAP-A and FU headers are checked
    // against more than one header.
    const uint8_t headers[] = {0x67, 0x68, 0x65, 0x41, 0x21, 0x01};
    for (size_t i = 0; i < c.sizes.size(); i++) {
      nals.push_back(make_nal(headers[i % sizeof(headers)], c.sizes[i]));
      EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, nals.back().data(), nals.back().size(), i + 1 == c.sizes.size()),
                H264_RTP_OK);
    }
    ASSERT_FALSE(out.empty());
    // Only the payload that ends the frame carries the marker.
    for (size_t i = 0; i + 1 < out.size(); i++) EXPECT_FALSE(out[i].marker) << "payload " << i;
    EXPECT_TRUE(out.back().marker);
    Kind k = kinds(out);
    EXPECT_EQ(k.singles, c.singles);
    EXPECT_EQ(k.staps, c.staps);
    EXPECT_EQ(k.fragments, c.fragments);
    EXPECT_EQ(reassemble(out, (size_t)c.max_payload), nals);
    EXPECT_EQ(h264_rtp_packetiser_payload_count(pk), out.size());
    h264_rtp_packetiser_destroy(pk);
  }
}

// A 1300-byte unit at 500 gives fragments of 498, 498 and 303 bytes plus 2 header bytes each.
// Header 0xe5 checks that the forbidden bit is copied into the indicator too.
TEST(H264RtpPacketiser, FragmentsCopyForbiddenAndNriBitsAndType) {
  for (uint8_t header : {0x65, 0x41, 0x21, 0x06, 0xe5}) {
    SCOPED_TRACE(header);
    std::vector<Payload> out;
    h264_rtp_packetiser *pk = h264_rtp_packetiser_create(500, collect, &out);
    std::vector<uint8_t> nal = make_nal(header, 1300);
    ASSERT_EQ(h264_rtp_packetiser_add_nal(pk, nal.data(), nal.size(), true), H264_RTP_OK);
    ASSERT_EQ(out.size(), 3u);
    for (size_t i = 0; i < out.size(); i++) {
      EXPECT_EQ(out[i].bytes[0], (header & 0xe0) | 28);
      uint8_t expected = (uint8_t)((i == 0 ? 0x80 : 0) | (i == 2 ? 0x40 : 0) | (header & 0x1f));
      EXPECT_EQ(out[i].bytes[1], expected);
    }
    EXPECT_EQ(out[0].bytes.size(), 500u);
    EXPECT_EQ(out[1].bytes.size(), 500u);
    EXPECT_EQ(out[2].bytes.size(), 1299u - 2 * 498 + 2);
    EXPECT_EQ(out[2].marker, true);
    h264_rtp_packetiser_destroy(pk);
  }
}

// With both permissions off, 1201 bytes cannot go out. The unit is reported as too large and
// counted as dropped, and a unit of exactly 1200 bytes that follows still goes out whole with the
// marker.
TEST(H264RtpPacketiser, OversizedUnitWithoutFragmentationIsDroppedAndFrameGoesOn) {
  std::vector<Payload> out;
  h264_rtp_packetiser *pk = h264_rtp_packetiser_create(1200, collect, &out);
  h264_rtp_packetiser_set_permissions(pk, false, false);
  std::vector<uint8_t> big = make_nal(0x65, 1201), fits = make_nal(0x41, 1200);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, big.data(), big.size(), false), H264_RTP_TOO_LARGE);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(h264_rtp_packetiser_dropped_count(pk), 1u);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, fits.data(), fits.size(), true), H264_RTP_OK);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, fits);
  EXPECT_TRUE(out[0].marker);
  h264_rtp_packetiser_destroy(pk);
}

// A null callback makes create fail. Payload limits outside the range are clamped to the minimum
// or the maximum. Null data, zero length, a length over H264_RTP_MAX_NAL and a null packetiser are
// all refused without sending anything.
TEST(H264RtpPacketiser, RejectsBadArgumentsAndClampsThePayloadLimit) {
  std::vector<Payload> out;
  EXPECT_EQ(h264_rtp_packetiser_create(1200, nullptr, &out), nullptr);
  h264_rtp_packetiser *pk = h264_rtp_packetiser_create(10, collect, &out);
  ASSERT_NE(pk, nullptr);
  EXPECT_EQ(h264_rtp_packetiser_max_payload(pk), H264_RTP_MIN_PAYLOAD);
  uint8_t byte = 0x65;
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, nullptr, 5, true), H264_RTP_BAD_ARGUMENT);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, &byte, 0, true), H264_RTP_BAD_ARGUMENT);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, &byte, (size_t)H264_RTP_MAX_NAL + 1, true), H264_RTP_BAD_ARGUMENT);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(nullptr, &byte, 1, true), H264_RTP_BAD_ARGUMENT);
  EXPECT_TRUE(out.empty());
  h264_rtp_packetiser_destroy(pk);
  pk = h264_rtp_packetiser_create(1000000, collect, &out);
  EXPECT_EQ(h264_rtp_packetiser_max_payload(pk), H264_RTP_MAX_PAYLOAD);
  h264_rtp_packetiser_destroy(pk);
}

TEST(H264RtpPacketiser, FlushEndsAnOpenAggregateWithoutMarker) {
  std::vector<Payload> out;
  h264_rtp_packetiser *pk = h264_rtp_packetiser_create(1200, collect, &out);
  std::vector<uint8_t> a = make_nal(0x67, 20), b = make_nal(0x68, 6);
  h264_rtp_packetiser_add_nal(pk, a.data(), a.size(), false);
  h264_rtp_packetiser_add_nal(pk, b.data(), b.size(), false);
  EXPECT_TRUE(out.empty());
  // The two small units wait in an open STAP-A until the flush sends them without a marker, since
  // no unit ended the frame.
  h264_rtp_packetiser_flush(pk);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FALSE(out[0].marker);
  EXPECT_EQ(reassemble(out, 1200), (std::vector<std::vector<uint8_t>>{a, b}));
  // A second flush with nothing open sends nothing.
  h264_rtp_packetiser_flush(pk);
  EXPECT_EQ(out.size(), 1u);
  h264_rtp_packetiser_destroy(pk);
}

TEST(H264RtpPacketiser, ForwardedFragmentsPassUnchanged) {
  // FU-A fragments forwarded from another stream are payloads already: the
  // one that follows a small unit does not join its aggregate, a small one
  // does not start one, and one over the limit is dropped, not cut again.
  std::vector<Payload> out;
  h264_rtp_packetiser *pk = h264_rtp_packetiser_create(1200, collect, &out);
  h264_rtp_packetiser_set_permissions(pk, true, true);
  std::vector<uint8_t> sps = make_nal(0x67, 20);
  // Header 0x7c has type 28, so these already look like FU-A payloads; the lines below set their
  // FU headers to start, middle and end.
  std::vector<uint8_t> first = make_nal(0x7c, 60), middle = make_nal(0x7c, 40), big = make_nal(0x7c, 1300);
  first[1] = H264_FU_START | 0x05;
  middle[1] = 0x05;
  big[1] = H264_FU_END | 0x05;
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, sps.data(), sps.size(), false), H264_RTP_OK);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, first.data(), first.size(), false), H264_RTP_OK);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, middle.data(), middle.size(), false), H264_RTP_OK);
  EXPECT_EQ(h264_rtp_packetiser_add_nal(pk, big.data(), big.size(), true), H264_RTP_TOO_LARGE);
  EXPECT_EQ(h264_rtp_packetiser_dropped_count(pk), 1u);
  ASSERT_EQ(out.size(), 3u);
  // The SPS goes out alone instead of sharing a STAP-A with the forwarded fragment that follows
  // it.
  EXPECT_EQ(out[0].bytes, sps);
  EXPECT_EQ(out[1].bytes, first);
  EXPECT_EQ(out[2].bytes, middle);
  // No payload has the marker, because the call that ended the frame was the refused one.
  for (const Payload &p : out) EXPECT_FALSE(p.marker);
  h264_rtp_packetiser_destroy(pk);
}

}  // namespace
