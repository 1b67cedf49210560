/*
 * Compares the CABAC engine with a bit-by-bit transcription of the standard's encoder and decodes
 * its output back with the engine's decoder. Random bin mixes test ordinary coding. Built bin
 * sequences hold codILow in the band where bits stay outstanding, so long carries are exercised. A
 * further test round-trips the multi-bin binarisations through shared starting contexts, and the
 * last one reads a one-byte slice far past its end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/video/h264/cabac/h264_cabac.h"

namespace {

// The encoder of clause 9.3.4 transcribed from its flowcharts (Figures
// 9-7 to 9-12): codILow 10 bits, PutBit with firstBitFlag and
// bitsOutstanding, bit by bit into a vector.
class StandardEncoder {
public:
    // One int per output bit; pack turns them into bytes.
    std::vector<int> bits;
    int longest_carried_run = 0;  // outstanding bits resolved by a 1

    // The first bit put is dropped later through m_first, as the standard's firstBitFlag requires.
    void init()
    {
        m_low = 0;
        m_range = 510;
        m_first = true;
        m_outstanding = 0;
        bits.clear();
    }
    void decision(int bin, h264_cabac_context *ctx)
    {
        // codIRange lies in 256..510 here, so range >> 6 is 4..7 and the mask gives the quarter
        // 0..3; for example, 510 gives 7 and then 3.
        int q = (m_range >> 6) & 3;
        int lps = h264_cabac_range_lps[ctx->state][q];
        m_range -= lps;
        // On an LPS, low moves past the MPS part of the range and the range shrinks to the LPS
        // width; at state 0 the MPS flips before the state changes.
        if (bin != ctx->mps) {
            m_low += m_range;
            m_range = lps;
            if (ctx->state == 0)
                ctx->mps = (uint8_t)(1 - ctx->mps);
            ctx->state = h264_cabac_next_state_lps[ctx->state];
        } else {
            ctx->state = h264_cabac_next_state_mps[ctx->state];
        }
        renorm();
    }
    // Low is doubled, plus the range for a 1. The result is either output at once (1 at 1024 or
    // more, 0 below 512) or, in between, reduced by 512 and held as one more outstanding bit.
    void bypass(int bin)
    {
        m_low <<= 1;
        if (bin)
            m_low += m_range;
        if (m_low >= 1024) {
            put_bit(1);
            m_low -= 1024;
        } else if (m_low < 512) {
            put_bit(0);
        } else {
            m_low -= 512;
            m_outstanding++;
        }
    }
    // A 1 ends the slice. The flush puts bit 9 of low, then two bits whose low bit is forced to 1
    // to act as the stop bit.
    void terminate(int bin)
    {
        m_range -= 2;
        if (bin) {
            m_low += m_range;
            // EncodeFlush
            m_range = 2;
            renorm();
            put_bit((m_low >> 9) & 1);
            write(((m_low >> 7) & 3) | 1, 2);
        } else {
            renorm();
        }
    }

    int low() const { return m_low; }
    int range() const { return m_range; }

private:
    int m_low, m_range, m_outstanding;
    bool m_first;

    void write(int value, int n)
    {
        for (int i = n - 1; i >= 0; i--)
            bits.push_back((value >> i) & 1);
    }
    // Outstanding bits come out as the opposite of b, which resolves them all at once. A run
    // resolved by a 1 is recorded as a carry.
    void put_bit(int b)
    {
        if (b == 1 && m_outstanding > longest_carried_run)
            longest_carried_run = m_outstanding;
        if (m_first)
            m_first = false;
        else
            write(b, 1);
        while (m_outstanding > 0) {
            write(1 - b, 1);
            m_outstanding--;
        }
    }
    // Doubles range until it reaches 256, emitting a bit or deferring one at each step, as bypass
    // does.
    void renorm()
    {
        while (m_range < 256) {
            if (m_low < 256) {
                put_bit(0);
            } else if (m_low >= 512) {
                m_low -= 512;
                put_bit(1);
            } else {
                m_low -= 256;
                m_outstanding++;
            }
            m_range <<= 1;
            m_low <<= 1;
        }
    }
};

std::vector<uint8_t> pack(const std::vector<int> &bits)
{
    // Packs most significant bit first, leaving the last byte's spare bits zero.
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
        if (bits[i])
            bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    return bytes;
}

// kTerminate0 bins always carry 0; the only terminating 1 is the one encode_both adds at the end.
enum BinKind { kDecision, kBypass, kTerminate0 };
struct Bin {
    BinKind kind;
    int value;
    int context;
};

// Random bins over 16 contexts with random initial states.
std::vector<Bin> random_bins(std::mt19937 &rng, size_t count, int bypass_percent, int one_percent)
{
    std::vector<Bin> bins;
    for (size_t i = 0; i < count; i++) {
        Bin b;
        int r = (int)(rng() % 100);
        b.kind = r < bypass_percent ? kBypass : r < bypass_percent + 2 ? kTerminate0 : kDecision;
        b.value = (int)(rng() % 100) < one_percent;
        if (b.kind == kTerminate0)
            b.value = 0;
        b.context = (int)(rng() % 16);
        bins.push_back(b);
    }
    return bins;
}

struct Encoded {
    std::vector<uint8_t> ours, standard;
    int longest_carried_run;
};

// Each encoder gets its own copy of the starting contexts because coding changes them. Both end
// with a terminating 1, and the standard's bits are padded with zeros to the byte boundary so that
// the two byte vectors can be compared directly.
Encoded encode_both(const std::vector<Bin> &bins, const h264_cabac_context initial[16])
{
    Encoded out;
    std::vector<uint8_t> buffer(bins.size() / 2 + 64);
    h264_bit_writer writer;
    h264_bit_writer_init(&writer, buffer.data(), buffer.size());
    h264_cabac_encoder enc;
    h264_cabac_encode_init(&enc, &writer);
    h264_cabac_context ours[16], standard[16];
    memcpy(ours, initial, sizeof(ours));
    memcpy(standard, initial, sizeof(standard));
    StandardEncoder ref;
    ref.init();
    for (const Bin &b : bins) {
        switch (b.kind) {
        case kDecision:
            h264_cabac_encode_decision(&enc, b.value, &ours[b.context]);
            ref.decision(b.value, &standard[b.context]);
            break;
        case kBypass:
            h264_cabac_encode_bypass(&enc, b.value);
            ref.bypass(b.value);
            break;
        case kTerminate0:
            h264_cabac_encode_terminate(&enc, 0);
            ref.terminate(0);
            break;
        }
    }
    h264_cabac_encode_terminate(&enc, 1);
    h264_cabac_encode_finish(&enc);
    h264_bit_writer_flush(&writer);
    // Only the bytes the writer reports as written are kept.
    out.ours.assign(buffer.begin(), buffer.begin() + (long)h264_bit_writer_bytes(&writer));
    ref.terminate(1);
    // rbsp_alignment_zero_bits after the stop bit the flush wrote
    while (ref.bits.size() % 8)
        ref.bits.push_back(0);
    out.standard = pack(ref.bits);
    out.longest_carried_run = ref.longest_carried_run;
    return out;
}

void random_contexts(std::mt19937 &rng, h264_cabac_context contexts[16])
{
    for (int i = 0; i < 16; i++) {
        // States are drawn from 0..62.
        contexts[i].state = (uint8_t)(rng() % 63);
        contexts[i].mps = (uint8_t)(rng() & 1);
    }
}

// Decodes bins with our decoder and checks them against the encoded ones.
void expect_decodes(const std::vector<uint8_t> &bytes, const std::vector<Bin> &bins, const h264_cabac_context initial[16])
{
    // the callers keep padding after the payload; so does this test
    std::vector<uint8_t> padded(bytes);
    // Eight 0xFF bytes follow the payload, so reads beyond it land in owned memory.
    padded.insert(padded.end(), 8, 0xFF);
    h264_cabac_decoder dec;
    size_t position = 0;
    h264_cabac_decode_init(&dec, bytes.size() + 3, padded.data(), 0, &position);
    h264_cabac_context contexts[16];
    memcpy(contexts, initial, sizeof(contexts));
    for (size_t i = 0; i < bins.size(); i++) {
        const Bin &b = bins[i];
        int got = b.kind == kDecision ? h264_cabac_decode_decision(&dec, &contexts[b.context])
                  : b.kind == kBypass ? h264_cabac_decode_bypass(&dec)
                                      : h264_cabac_decode_terminate(&dec);
        ASSERT_EQ(b.value, got) << "bin " << i;
    }
    // The final bin has to be the terminating 1 that encode_both wrote.
    EXPECT_EQ(1, h264_cabac_decode_terminate(&dec));
}

TEST(H264CabacEngineTest, RandomBinsEncodeAsTheStandardsEncoderAndDecodeBack)
{
    std::mt19937 rng(2024);
    // The first 50 trials use 1 to 40 bins and the rest up to 5000, with bypass share 0..59% and
    // share of ones 0..99%.
    for (int trial = 0; trial < 300; trial++) {
        SCOPED_TRACE(trial);
        h264_cabac_context initial[16];
        random_contexts(rng, initial);
        size_t count = 1 + rng() % (trial < 50 ? 40 : 5000);
        std::vector<Bin> bins = random_bins(rng, count, (int)(rng() % 60), (int)(rng() % 100));
        Encoded e = encode_both(bins, initial);
        // Bytes are compared before decoding, so a mismatch is reported as an encoding difference.
        ASSERT_EQ(e.standard, e.ours);
        expect_decodes(e.ours, bins, initial);
    }
}

// Bypass bins that keep the standard encoder's codILow in the band where
// every further bit stays outstanding, then one that resolves the run with
// a 1: the standard writes a 1 and a long run of zeros, and our engine has
// to turn its held-back 0xFFFF chunks into zero chunks after the carry.
std::vector<Bin> carry_bins(std::mt19937 &rng, const h264_cabac_context initial[16], int run_length)
{
    std::vector<Bin> bins = random_bins(rng, 20, 0, 50);
    h264_cabac_context contexts[16];
    memcpy(contexts, initial, sizeof(contexts));
    // A second standard encoder follows the same bins, so the loop can read codILow and codIRange
    // before choosing each next bin.
    StandardEncoder probe;
    probe.init();
    for (const Bin &b : bins)
        probe.decision(b.value, &contexts[b.context]);
    // Three rounds, each a held run, one resolving 1, then 30 random bins with 20% bypass.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < run_length + 400; i++) {
            int low = probe.low(), range = probe.range();
            // Once the run is long enough, the loop stops as soon as the next 1 would resolve it.
            if (i >= run_length && 2 * low + range >= 1024)
                break;
            // keep the run: 2 low + bin * range must land in [512, 1024)
            bool zero_keeps = 2 * low >= 512, one_keeps = 2 * low + range >= 512 && 2 * low + range < 1024;
            // Take low 300 and range 400: a 0 gives 600 and a 1 gives 1000, both still held, so
            // the bin is random. Take low 200: only a 1 keeps it (800 against 400). If neither
            // choice keeps the run, 0 is taken.
            int bin = zero_keeps && one_keeps ? (int)(rng() & 1) : one_keeps ? 1 : 0;
            bins.push_back({kBypass, bin, 0});
            probe.bypass(bin);
        }
        bins.push_back({kBypass, 1, 0});  // 2 low + range >= 1024: a 1 resolves the run
        probe.bypass(1);
        std::vector<Bin> tail = random_bins(rng, 30, 20, 50);
        for (const Bin &b : tail) {
            bins.push_back(b);
            if (b.kind == kDecision)
                probe.decision(b.value, &contexts[b.context]);
            else if (b.kind == kBypass)
                probe.bypass(b.value);
            else
                probe.terminate(0);
        }
    }
    return bins;
}

TEST(H264CabacEngineTest, CarryThroughHeldBackAllOnesChunksMatchesTheStandard)
{
    std::mt19937 rng(99);
    int long_carries = 0;
    for (int trial = 0; trial < 20; trial++) {
        SCOPED_TRACE(trial);
        h264_cabac_context initial[16];
        random_contexts(rng, initial);
        // Each trial asks for a run 3 bins longer than the last, from 40 up.
        std::vector<Bin> bins = carry_bins(rng, initial, 40 + trial * 3);
        Encoded e = encode_both(bins, initial);
        // Counts trials whose carried run reached 40, so the test shows long carries really
        // happened.
        long_carries += e.longest_carried_run >= 40;
        ASSERT_EQ(e.standard, e.ours);
        expect_decodes(e.ours, bins, initial);
    }
    EXPECT_GE(long_carries, 2);  // 3 with this seed
}

TEST(H264CabacEngineTest, MultiBinRoutinesRoundTrip)
{
    std::mt19937 rng(5);
    std::vector<uint8_t> buffer(1 << 16);
    h264_bit_writer writer;
    h264_bit_writer_init(&writer, buffer.data(), buffer.size());
    h264_cabac_encoder enc;
    h264_cabac_encode_init(&enc, &writer);
    // Contexts are set with the intra flag off, QP 30 and cabac_init_idc 0; start lets the decoder
    // begin from the same states.
    h264_cabac_init_slice_contexts(enc.contexts.mb, enc.contexts.residual, 0, 30, 0);
    h264_cabac_contexts start = enc.contexts;
    struct Value {
        int kind;
        int32_t v;
    };
    std::vector<Value> values;
    for (int i = 0; i < 2000; i++) {
        int kind = (int)(rng() % 5);
        int32_t v;
        switch (kind) {
        case 0: v = (int32_t)(rng() % 60); break;                   // unary
        case 1: v = (int32_t)(rng() % 4); break;                    // truncated unary, max 3
        case 2: v = (int32_t)(rng() % 4 ? rng() % 20 : rng() % 5000); break;  // abs level
        case 3: v = (int32_t)(rng() % 3 ? (int)(rng() % 41) - 20 : (int)(rng() % 8193) - 4096); break;  // mvd
        default: v = (int32_t)(rng() % 3000); break;               // UEG3 suffix alone
        }
        values.push_back({kind, v});
        h264_cabac_context *mb = enc.contexts.mb;
        switch (kind) {
        case 0: h264_cabac_encode_unary(&enc, (uint32_t)v, &mb[60], &mb[62]); break;
        case 1: h264_cabac_encode_truncated_unary(&enc, (uint32_t)v, 3, &mb[64], &mb[67]); break;
        case 2: h264_cabac_encode_abs_level(&enc, (uint32_t)v, h264_cabac_context_at(&enc.contexts, 228),
                                            h264_cabac_context_at(&enc.contexts, 233)); break;
        case 3: h264_cabac_encode_mvd(&enc, v, &mb[40], 1); break;
        default: h264_cabac_encode_eg_suffix(&enc, (uint32_t)v, 3); break;
        }
    }
    h264_cabac_encode_terminate(&enc, 1);
    h264_cabac_encode_finish(&enc);
    h264_bit_writer_flush(&writer);
    size_t length = h264_bit_writer_bytes(&writer);
    buffer.resize(length + 8, 0xFF);

    h264_cabac_decoder dec;
    size_t position = 0;
    h264_cabac_decode_init(&dec, length + 3, buffer.data(), 0, &position);
    dec.contexts = start;
    h264_cabac_context *mb = dec.contexts.mb;
    for (size_t i = 0; i < values.size(); i++) {
        const Value &x = values[i];
        int32_t got = 0;
        switch (x.kind) {
        // For unary and truncated unary, the decoder reads the first bin with its own context and
        // the remaining bins with the second, adding one; the truncated bound drops from 3 to 2
        // for that reason.
        case 0: got = h264_cabac_decode_decision(&dec, &mb[60]) ? 1 + (int32_t)h264_cabac_decode_unary(&dec, &mb[62]) : 0; break;
        case 1: got = h264_cabac_decode_decision(&dec, &mb[64]) ? 1 + (int32_t)h264_cabac_decode_truncated_unary(&dec, &mb[67], 2) : 0; break;
        case 2: got = h264_cabac_decode_decision(&dec, h264_cabac_context_at(&dec.contexts, 228))
                          ? (int32_t)h264_cabac_decode_abs_level(&dec, h264_cabac_context_at(&dec.contexts, 233)) : 0; break;
        // The decoder reads the first bin with mb[41] and the rest through decode_mvd with mb[40],
        // so a change in which context encode_mvd uses for its first bin shows up here.
        case 3: got = h264_cabac_decode_decision(&dec, &mb[41]) ? h264_cabac_decode_mvd(&dec, &mb[40]) : 0; break;
        // The suffix is coded in bypass bins only, so no context is involved.
        default: got = (int32_t)h264_cabac_decode_eg_suffix(&dec, 3); break;
        }
        ASSERT_EQ(x.v, got) << "value " << i << " kind " << x.kind;
    }
    EXPECT_EQ(1, h264_cabac_decode_terminate(&dec));
}

TEST(H264CabacEngineTest, ReadsPastTheEndGiveFillerWithoutTouchingMemory)
{
    // A one-byte slice: the first read is the byte, the 16-bit read after it
    // lies past the end and gives 0x7777; later reads keep giving filler.
    std::vector<uint8_t> data = {0xAB};
    h264_cabac_decoder dec;
    size_t position = 0;
    h264_cabac_decode_init(&dec, data.size(), data.data(), 0, &position);
    // The first byte becomes the top of value and the 0x7777 filler fills the 16 bits below it;
    // three bytes' worth are counted in position.
    EXPECT_EQ(0xAB7777u, dec.value);
    EXPECT_EQ(3u, position);
    h264_cabac_context ctx = {0, 0};
    for (int i = 0; i < 1000; i++)
        h264_cabac_decode_decision(&dec, &ctx);
    // position keeps growing well past the single real byte, while only filler is returned.
    EXPECT_GT(position, 100u);
}

} // namespace
