/*
 * Builds small, controlled cases and reads back the fields that the analysis functions set. Most
 * tests start from an `AnalysisSlice`, which owns a reference picture, a reconstruction and the
 * buffers a 4x4-macroblock slice points into, with QP 26 set and the search range derived from it.
 * `decision()` places the slice on one macroblock and starts a fresh measurement history. A test
 * then points `src_luma` at chosen samples, calls motion search or a coding function, and checks
 * vectors, costs, history entries and descriptors. The expected numbers are the values these
 * functions give for the stated inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "media/video/h264/analysis/h264_coding.h"
#include "media/video/h264/analysis/h264_mode_decision.h"
#include "media/video/h264/analysis/h264_motion_search.h"
#include "media/video/h264/analysis/h264_reconstruct.h"
#include "media/video/h264/analysis/h264_sad_kernels.h"
#include "media/video/h264/analysis/h264_transform.h"
#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/encoder/h264_encoder_tune.h"
#include "tests/media/video/h264/entropy/h264_slice_rig.h"

// The per-QP thresholds, the motion search on pictures whose best vector
// is known, the coefficient costs and eliminations of the residual coding,
// and the SAD kernels against plain C.

namespace {

// A slice over a 64x64 picture with a reference and a reconstruction.
struct AnalysisSlice {
    // The slice reads and writes through the `view` members of these two pictures, so they must
    // outlive `s`.
    RigPicture reference, recon;
    h264_encoder_slice s{};
    // Sizes are in elements: 64 Ki bytes of luma descriptor memory and 8 Ki chroma coefficients.
    std::vector<uint8_t> descriptors = std::vector<uint8_t>(64 << 10);
    std::vector<uint16_t> chroma = std::vector<uint16_t>(8 << 10);

    // Four macroblocks of 16 samples in each direction cover the 64x64 picture. QP 26 with both
    // flags clear gives the lambda of 563 that other tests rely on. The rows set up here are freed
    // in the destructor.
    AnalysisSlice()
    {
        reference.init(64, 64);
        recon.init(64, 64);
        s.mb_width = s.mb_height = 4;
        s.width = s.height = 64;
        h264_encoder_tuning_defaults(&s.tune, false, false);
        s.reference = &reference.view;
        s.recon = &recon.view;
        s.descriptor_mem_luma = descriptors.data();
        s.descriptor_mem_luma_total = (uint32_t)descriptors.size();
        s.chroma_coefficients = chroma.data();
        s.chroma_total = (uint32_t)chroma.size();
        h264_encoder_slice_rows_init(&s);
        h264_encoder_set_qp(&s, 26, 0, 0);
        h264_encoder_set_search_range(&s);
    }
    ~AnalysisSlice() { h264_encoder_slice_rows_free(&s); }

    // A smooth texture (the search can descend on it), or noise.
    void texture(bool smooth, uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                reference.view.planes[0][y * reference.view.strides[0] + x] =
                    smooth ? (uint8_t)(128 + 60 * std::sin(x / 6.0) + 50 * std::cos(y / 7.0))
                           : (uint8_t)rng();
        reference.extend_borders();
    }

    // Resetting `history_count` makes each test's history start at entry 0. The costs start at
    // `H264_COST_NONE`, so any measured candidate becomes the best.
    h264_mb_decision decision(int mb_x, int mb_y)
    {
        h264_encoder_set_mb_pointers(&s, mb_x, mb_y);
        h264_mb_decision d{};
        d.mb_x = (uint16_t)mb_x;
        d.mb_y = (uint16_t)mb_y;
        d.inside_region = 1;
        d.best_inter_cost = d.best_inter_sad = H264_COST_NONE;
        s.history_count = 0;
        return d;
    }

    // The source is the reference displaced by (dx, dy) samples.
    void source_shifted(int mb_x, int mb_y, int dx, int dy)
    {
        // The source is taken from the reference itself, so the vector (dx, dy), in samples, has
        // SAD 0. The caller must keep dx and dy within the reference's borders.
        s.src_luma = reference.view.planes[0] + (16 * mb_y + dy) * reference.view.strides[0] + 16 * mb_x + dx;
        s.src_luma_stride = reference.view.strides[0];
    }
};

// Within each case, QP is rounded and limited to 4..50. The first flag raises every threshold
// except the intra one, and raises lambda from 563 to 1025; the second flag raises only the search
// threshold, from 134 to 201.
TEST(H264QpSetup, ThresholdsAndLambdaFollowTheTable)
{
    struct Case {
        float qp;
        int discardable, rate_limited;
        int qp_used, no_residual, chroma, search, early, intra, lambda;
    } cases[] = {
        {26, 0, 0, 26, 40, 46, 134, 120, 102, 563},
        {26, 0, 1, 26, 40, 46, 201, 120, 102, 563},
        {26, 1, 0, 26, 59, 69, 197, 177, 102, 1025},
        {2, 0, 0, 4, 3, 3, 80, 80, 80, 43},      // below 4: coded as 4; floors of 80
        {55.4f, 0, 0, 50, 644, 211, 2148, 1933, 1650, 9024},  // above 50: 50
        {30.4f, 0, 0, 30, 63, 66, 213, 191, 163, 895},           // rounded to the nearest
    };
    for (const Case &c : cases) {
        AnalysisSlice a;
        // Zeroing the QP first makes `set_qp` recompute each case: as the next test shows, asking
        // again for the QP in force changes nothing.
        a.s.qp = 0;
        a.s.lambda = 0;
        h264_encoder_set_qp(&a.s, c.qp, c.discardable, c.rate_limited);
        SCOPED_TRACE(testing::Message() << "qp " << c.qp);
        EXPECT_EQ(c.qp_used, a.s.qp);
        // For example, QP 26 gives 4.
        EXPECT_EQ(c.qp_used / 6, a.s.qp_div6);
        EXPECT_EQ(c.no_residual, a.s.no_residual_threshold);
        EXPECT_EQ(c.chroma, a.s.chroma_threshold);
        EXPECT_EQ(c.search, a.s.search_threshold);
        EXPECT_EQ(c.early, a.s.early_skip_threshold);
        EXPECT_EQ(c.intra, a.s.intra_threshold);
        EXPECT_EQ(c.lambda, a.s.lambda);
    }
}

TEST(H264QpSetup, VectorCostsAndTheQpInForce)
{
    AnalysisSlice a;  // QP 26, lambda 563
    // Entries are indexed by the size of a vector difference in quarter samples.
    EXPECT_EQ(2, a.s.mv_cost[0]);
    EXPECT_EQ(8, a.s.mv_cost[1]);
    EXPECT_EQ(37 + 255, a.s.mv_cost[255]);
    // a difference of 255 or more costs cost[255]
    EXPECT_EQ(a.s.mv_cost[255] + a.s.mv_cost[0], h264_encoder_mv_cost(&a.s, h264_mv_pack(700, 0, 0), 0));
    // Each component is charged by its magnitude: -3 costs `cost[3]` and 5 costs `cost[5]`.
    EXPECT_EQ(a.s.mv_cost[3] + a.s.mv_cost[5], h264_encoder_mv_cost(&a.s, h264_mv_pack(-3, 5, 0), 0));
    // asking for the QP in force changes nothing
    a.s.mv_cost[7] = 1;
    h264_encoder_set_qp(&a.s, 26.2f, 1, 1);
    EXPECT_EQ(1, a.s.mv_cost[7]);
    EXPECT_EQ(40, a.s.no_residual_threshold);
}

TEST(H264MotionSearch, ShiftedPictureGivesItsVectorWithSadZero)
{
    // The small shifts use the smooth texture, so the search can descend to them. The large ones
    // use noise and are found only because the prediction holds the answer.
    struct Shift {
        int dx, dy;
        bool via_prediction;
    } shifts[] = {{3, -2, false}, {-5, 1, false}, {2, 4, false}, {-14, 9, true}, {19, -7, true}};
    for (const Shift &sh : shifts) {
        AnalysisSlice a;
        a.texture(!sh.via_prediction, 7);
        h264_mb_decision d = a.decision(1, 1);
        a.source_shifted(1, 1, sh.dx, sh.dy);
        // Vectors are in quarter samples: (3, -2) packs as (12, -8).
        uint32_t expected = h264_mv_pack(4 * sh.dx, 4 * sh.dy, 0);
        if (sh.via_prediction)
            d.mv_prediction = expected;
        h264_encoder_motion_search(&a.s, &d);
        EXPECT_EQ(expected, d.best_mv) << sh.dx << "," << sh.dy << " got " << h264_mv_x(d.best_mv) << ","
                                       << h264_mv_y(d.best_mv) << " after " << a.s.history_count;
        EXPECT_EQ(0, d.best_inter_sad);
    }
}

// Noise with no displacement: the P_Skip vector, 0 here, already matches exactly.
TEST(H264MotionSearch, StaticMacroblockEndsAtTheEarlySkip)
{
    AnalysisSlice a;
    a.texture(false, 3);
    h264_mb_decision d = a.decision(2, 1);
    a.source_shifted(2, 1, 0, 0);
    h264_encoder_motion_search(&a.s, &d);
    EXPECT_EQ(0u, d.best_mv);
    EXPECT_EQ(0, d.best_inter_sad);
    EXPECT_EQ(-((a.s.tune.skip_bias * a.s.lambda) >> 12), d.best_inter_cost);  // the skip cost
    EXPECT_EQ(1, a.s.history_count);  // only the P_Skip vector was measured
}

TEST(H264MotionSearch, CandidatesOutsideTheWindowAreClamped)
{
    AnalysisSlice a;
    a.texture(false, 5);
    h264_mb_decision d = a.decision(0, 0);
    a.source_shifted(0, 0, 0, 0);
    // window of macroblock (0, 0) in a 64x64 picture: x -76..264, y -76..264
    EXPECT_EQ(-76, a.s.mv_window[0]);
    EXPECT_EQ(264, a.s.mv_window[1]);
    // Returns 1 for a measured candidate. Both components are clamped into the window before
    // measuring, giving (-76, 264).
    EXPECT_EQ(1, h264_encoder_eval_candidate(&a.s, &d, h264_mv_pack(-4000, 900, 0)));
    EXPECT_EQ(h264_mv_pack(-76, 264, 0), a.s.history[0].mv);
    EXPECT_EQ(h264_mv_pack(-76, 264, 0), d.best_mv);
    // the four-at-once path clamps to the search range first, then the window
    uint32_t v[4] = {h264_mv_pack(-2000, 0, 0), h264_mv_pack(0, 2000, 0), h264_mv_pack(300, 0, 0), 0};
    h264_encoder_eval_candidates_x4(&a.s, &d, v);
    EXPECT_EQ(h264_mv_pack(-76, 0, 0), v[0]);
    EXPECT_EQ(h264_mv_pack(0, 128, 0), v[1]);
    EXPECT_EQ(h264_mv_pack(256, 0, 0), v[2]);
}

// Both sets are 64-bit bitmaps. Candidates whose vectors map to the same bit count as one, so the
// second insert of a shared bit returns 0.
TEST(H264MotionSearch, VisitedSetsTreatCollidingVectorsAsOne)
{
    uint64_t set = 0;
    EXPECT_EQ(1, h264_candidate_set_insert(&set, h264_mv_pack(4, 0, 0)));
    EXPECT_EQ(0, h264_candidate_set_insert(&set, h264_mv_pack(4, 0, 0)));
    EXPECT_EQ(0, h264_candidate_set_insert(&set, h264_mv_pack(4 + 256, 0, 0)));  // same bit
    EXPECT_EQ(1, h264_candidate_set_insert(&set, h264_mv_pack(8, 0, 0)));
    uint64_t refine = 0;
    EXPECT_EQ(1, h264_refinement_set_insert(&refine, h264_mv_pack(1, 1, 0)));
    EXPECT_EQ(0, h264_refinement_set_insert(&refine, h264_mv_pack(17, 9, 0)));  // same bit
}

// After P_Skip in entry 0, the next four measurements are single-sample steps, ±4 quarter samples
// in x and then in y.
TEST(H264MotionSearch, NothingNewMeasuresTheFourUnitVectors)
{
    AnalysisSlice a;
    a.texture(false, 11);
    h264_mb_decision d = a.decision(0, 0);
    // the source is unrelated noise: P_Skip is poor, so the search runs
    std::vector<uint8_t> noise(16 * 16);
    std::mt19937 rng(1);
    for (auto &b : noise)
        b = (uint8_t)rng();
    a.s.src_luma = noise.data();
    a.s.src_luma_stride = 16;
    h264_encoder_motion_search(&a.s, &d);
    ASSERT_GE(a.s.history_count, 5);
    EXPECT_EQ(h264_mv_pack(4, 0, 0), a.s.history[1].mv);
    EXPECT_EQ(h264_mv_pack(-4, 0, 0), a.s.history[2].mv);
    EXPECT_EQ(h264_mv_pack(0, 4, 0), a.s.history[3].mv);
    EXPECT_EQ(h264_mv_pack(0, -4, 0), a.s.history[4].mv);
}

// The history is a ring of 64 entries indexed by measurement number modulo 64. Measurement i has
// the vector (4·(i % 10), 4·(i / 10)), so measurement 64 is (16, 24).
TEST(H264MotionSearch, HistoryKeepsTheLastSixtyFour)
{
    AnalysisSlice a;
    a.texture(false, 2);
    h264_mb_decision d = a.decision(1, 1);
    a.source_shifted(1, 1, 0, 0);
    for (int i = 0; i < 70; i++)
        h264_encoder_eval_candidate(&a.s, &d, h264_mv_pack(4 * (i % 10), 4 * (i / 10), 0));
    EXPECT_EQ(70, a.s.history_count);
    EXPECT_EQ(h264_mv_pack(16, 24, 0), a.s.history[0].mv);  // measurement 64 overwrote entry 0
    EXPECT_EQ(h264_mv_pack(36, 24, 0), a.s.history[5].mv);  // measurement 69
    EXPECT_EQ(h264_mv_pack(24, 0, 0), a.s.history[6].mv);   // measurement 6 is still there
}

// `start` skips the leading zig-zag positions, and the return value counts the nonzero levels. The
// costs show that a 1 at the lowest frequency costs 3, a lone 1 at position 15 costs 0, and a
// magnitude of 2 adds 128.
TEST(H264ResidualCoding, CoefficientCostsByRun)
{
    struct Case {
        int levels[16];  // zig-zag order
        int start;
        int count, cost;
    } cases[] = {
        {{1}, 0, 1, 3},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0, 1, 0},
        {{1, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 3, 3 + 2 + 2},
        {{0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}, 0, 2, 1 + 0},
        {{0, 2}, 1, 1, 3 + 128},  // a level of magnitude 2 keeps its block
    };
    for (const Case &c : cases) {
        int16_t block[16] = {};
        for (int i = 0; i < 16; i++)
            block[h264_zigzag_4x4[i]] = (int16_t)c.levels[i];
        uint16_t entries[16];
        int cost = 0;
        EXPECT_EQ(c.count, h264_extract_entries(block, c.start, entries, &cost));
        EXPECT_EQ(c.cost, cost);
    }
}

// A P 16x16 macroblock whose source is its prediction plus the decoded
// residual of one level at the highest frequency: a lone +-1 is not worth
// its bits, a 2 is kept.
TEST(H264ResidualCoding, IsolatedOneIsDroppedAndTwoIsKept)
{
    for (int level : {1, -1, 2}) {
        AnalysisSlice a;
        h264_encoder_set_qp(&a.s, 20, 0, 0);
        std::vector<uint8_t> source(16 * 16, 128);
        // The same single coefficient is decoded into the 4x4 block at (0, 0) and into the one at
        // x 4, y 8. These lie in the top-left and bottom-left 8x8 quarters, which are bits 0 and 2
        // of the coded block pattern, hence 0x5.
        uint16_t entry = h264_coeff_entry(15, level);
        h264_reconstruct_luma_block(source.data(), 16, &entry, 1, 20);
        h264_reconstruct_luma_block(source.data() + 8 * 16 + 4, 16, &entry, 1, 20);
        a.s.src_luma = source.data();
        a.s.src_luma_stride = 16;
        // A flat reference of 128 makes the zero-vector prediction equal to the flat base of the
        // source.
        for (int p = 0; p < 3; p++)
            std::fill(a.reference.storage[p].begin(), a.reference.storage[p].end(), 128);
        h264_mb_decision d = a.decision(0, 0);
        d.chosen_sad = 1000;  // not a no-residual macroblock
        h264_encoder_code_p16x16(&a.s, &d);
        const h264_mb_descriptor *mb = (const h264_mb_descriptor *)a.s.descriptor_mem_luma;
        EXPECT_EQ(level == 2 ? 0x5 : 0, mb->cbp & 15) << "level " << level;
        if (level == 2) {
            // the reconstruction is the source again
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++)
                    ASSERT_EQ(source[16 * y + x], a.recon.view.planes[0][y * a.recon.view.strides[0] + x]);
        }
        // When the lone ±1 is dropped, the macroblock codes as nothing beyond its prediction.
        EXPECT_EQ(level != 2, ((const h264_mb_inter *)mb)->skip_equivalent);
    }
}

TEST(H264ResidualCoding, FlatMacroblockWritesNoEntries)
{
    // Source and reference are both flat 128, so the residual is zero and no level survives.
    AnalysisSlice a;
    std::vector<uint8_t> source(16 * 16, 128);
    a.s.src_luma = source.data();
    a.s.src_luma_stride = 16;
    for (int p = 0; p < 3; p++)
        std::fill(a.reference.storage[p].begin(), a.reference.storage[p].end(), 128);
    h264_mb_decision d = a.decision(0, 0);
    d.chosen_sad = 1000;
    h264_encoder_code_p16x16(&a.s, &d);
    const h264_mb_descriptor *mb = (const h264_mb_descriptor *)a.s.descriptor_mem_luma;
    EXPECT_EQ(0, mb->cbp);
    EXPECT_EQ(0, mb->luma_entries);
    EXPECT_EQ(1, ((const h264_mb_inter *)mb)->zero_vector);
}

// At QP 4, a difference of -128 on all 256 samples asks for a DC level beyond the range; it is
// limited to -2047.
TEST(H264ResidualCoding, Intra16x16DcIsLimitedAt2047)
{
    AnalysisSlice a;
    h264_encoder_set_qp(&a.s, 4, 0, 0);
    std::vector<uint8_t> source(16 * 16, 0);  // 128 below the prediction everywhere
    a.s.src_luma = source.data();
    a.s.src_luma_stride = 16;
    h264_mb_decision d = a.decision(0, 0);
    d.type = H264_MB_I16X16;
    d.i16_mode = H264_I16_DC;  // no neighbours: the prediction is 128
    d.chosen_cost = 100000;
    h264_encoder_code_i16(&a.s, &d);
    const h264_mb_i16x16 *mb = (const h264_mb_i16x16 *)a.s.descriptor_mem_luma;
    ASSERT_GE(mb->dc_entries, 1);
    EXPECT_EQ(-2047, h264_coeff_entry_level(h264_mb_descriptor_entries(&mb->base)[0]));
}

TEST(H264SadKernels, VariantsMatchPlainC)
{
    h264_search_kernels plain, simd;
    // Flags 0 select the plain C kernels; the other set uses whatever the CPU reports.
    h264_search_kernels_init(&plain, 0);
    h264_search_kernels_init(&simd, h264_cpu_feature_flags());
    std::mt19937 rng(9);
    std::vector<uint8_t> a(48 * 48), b(48 * 48);
    for (auto &v : a)
        v = (uint8_t)rng();
    for (auto &v : b)
        v = (uint8_t)rng();
    for (int variant = 0; variant < 16; variant++) {
        uint32_t p[4], s[4];
        // The reference starts one row and one column into a 48-wide buffer, leaving room around
        // the 16x16 block for each of the 16 variants.
        plain.sad16x16_quarters[variant](b.data() + 49, 48, a.data(), 48, p);
        simd.sad16x16_quarters[variant](b.data() + 49, 48, a.data(), 48, s);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(p[i], s[i]) << "variant " << variant;
    }
    EXPECT_EQ(plain.sad8x8(a.data(), 48, b.data(), 48), simd.sad8x8(a.data(), 48, b.data(), 48));
    // half-sample horizontal averaging rounds up
    uint8_t ref[17 * 17], src[256];
    for (int i = 0; i < 17 * 17; i++)
        ref[i] = (uint8_t)(i % 2 ? 11 : 10);
    for (int i = 0; i < 256; i++)
        src[i] = 11;
    uint32_t sads[4];
    plain.sad16x16_quarters[2](ref, 17, src, 16, sads);
    EXPECT_EQ(0u, sads[0] + sads[1] + sads[2] + sads[3]);
}

} // namespace
