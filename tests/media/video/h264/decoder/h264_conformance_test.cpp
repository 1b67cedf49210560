// Every conformance stream through the byte-stream entry: the streams that
// use only supported tools reproduce the MD5 of all their frames, every
// other one ends with its documented error, without a crash or a hang.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/decoder/h264_decoder_test_support.h"

namespace {

// One stream and the outcome it must reach.
struct conformance_case {
    const char *file;
    uint32_t expected_error;  // 0: must match the MANIFEST MD5
};

// Streams outside the decoded subset and the error that reports them:
// more than four reference pictures, long-term references, B slices,
// scaling matrices.
const conformance_case cases[] = {
    {"BA1_Sony_D.jsv", 0},
    {"BAMQ1_JVC_C.264", 0},
    {"BANM_MW_D.264", 0},
    {"BA_MW_D.264", 0},
    {"CI_MW_D.264", 0},
    {"MIDR_MW_D.264", 0},
    {"MPS_MW_A.264", 0},
    {"MR1_MW_A.264", 0},
    {"NRF_MW_E.264", 0},
    {"QCIF_2P_I_allIPCM.264", 0},
    {"SVA_BA1_B.264", 0},
    {"SVA_Base_B.264", H264_ERR_BAD_REFERENCE},
    {"SVA_NL1_B.264", 0},
    {"Static.264", 0},
    {"Zhling_1280x720.264", H264_ERR_UNSUPPORTED_FEATURE},
    {"men_whisper_640x320_CAVLC_Bframe_9.264", H264_ERR_UNSUPPORTED_SLICE_TYPE},
    {"test_cif_P_CABAC_slice.264", 0},
    {"test_qcif_cabac.264", 0},
    {"test_scalinglist_jm.264", H264_ERR_BAD_PPS},
};

// Reads MANIFEST.txt as lines of '|'-separated, blank-trimmed fields, skipping lines that start
// with '#' and lines with fewer than four fields. The key is field 0, the stream's file name; the
// value is field 2 as a frame count and field 3 as an MD5 hex string, and field 1 is unused. A
// repeated name keeps its last line, and a missing file yields an empty map.
std::map<std::string, std::pair<int, std::string>> read_manifest()
{
    std::map<std::string, std::pair<int, std::string>> m;
    FILE *f = fopen((conformance_dir() + "/MANIFEST.txt").c_str(), "r");
    if (!f)
        return m;
    char line[512];
    while (fgets(line, sizeof(line), f)) {
        if (line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '|')) {
            size_t a = field.find_first_not_of(" \t\n"), b = field.find_last_not_of(" \t\n");
            fields.push_back(a == std::string::npos ? "" : field.substr(a, b - a + 1));
        }
        // atoi turns a non-numeric count into 0.
        if (fields.size() >= 4)
            m[fields[0]] = {atoi(fields[2].c_str()), fields[3]};
    }
    fclose(f);
    return m;
}

TEST(H264ConformanceTest, EveryStreamMatchesOrEndsWithItsDocumentedError)
{
    if (conformance_dir().empty())
        PEER_MISSING("H.264 conformance streams", "the shared conformance set (HALYARD_CONFORMANCE_DIR)");
    auto manifest = read_manifest();
    ASSERT_FALSE(manifest.empty()) << "no MANIFEST.txt under " << conformance_dir();
    // Equal sizes, together with the lookup of every case below, mean each manifest stream has a
    // case.
    EXPECT_EQ(manifest.size(), sizeof(cases) / sizeof(cases[0])) << "a stream without an expectation";
    for (const conformance_case &c : cases) {
        SCOPED_TRACE(c.file);
        auto it = manifest.find(c.file);
        ASSERT_NE(it, manifest.end());
        std::vector<uint8_t> data;
        ASSERT_TRUE(read_whole_file(conformance_dir() + "/" + c.file, &data));
        output_collector out;
        h264_decoder *dec = make_decoder(&out);
        // The whole stream goes in with one call; the flush makes the decoder hand out the
        // pictures it still holds before it is destroyed.
        h264_decoder_decode_bytes(dec, data.data(), data.size());
        h264_decoder_flush(dec);
        h264_decoder_destroy(dec);
        std::vector<uint8_t> all;
        int clean = 0;
        // Frames are concatenated in output order, so the MD5 covers both order and content; clean
        // counts the pictures whose record is marked clean.
        for (const collected_output *p : out.pictures()) {
            all.insert(all.end(), p->frame.begin(), p->frame.end());
            clean += p->record.clean;
        }
        // A supported stream must decode without error and give exactly the listed number of
        // frames, every one clean, with the listed MD5.
        if (c.expected_error == 0) {
            EXPECT_EQ(out.first_error(), 0u) << h264_decoder_error_name(out.first_error());
            EXPECT_EQ((int)out.pictures().size(), it->second.first);
            EXPECT_EQ(clean, it->second.first);
            EXPECT_EQ(md5_hex(all), it->second.second);
        } else {
            // Any other stream must report its documented error as the first error, must not
            // reproduce the listed MD5, and must leave at least one frame not clean.
            EXPECT_EQ(out.first_error(), c.expected_error) << h264_decoder_error_name(out.first_error());
            EXPECT_NE(md5_hex(all), it->second.second);
            EXPECT_LT(clean, it->second.first) << "a stream with an error claims every frame clean";
        }
    }
}

} // namespace
