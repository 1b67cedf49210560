// In-band DTMF generation: the layout of a string over frames, frequency
// modifiers, mixing into audio, and the digit filter.

#include "media/audio/dtmf/dtmf_generate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/audio/frame/audioframe.h"

namespace {

audioframe *silence(int samples, uint32_t rate)
{
    return audioframe_create_silence(nullptr, AS_S16, samples, rate);
}

// The string "12" at 8 kHz with 150 ms tones and 50 ms gaps, generated in
// 20 ms frames, against the tone of each digit at its offset.
TEST(DtmfGenerateTest, StringLaysOutTonesAndGaps)
{
    std::vector<int16_t> expect_1(1200), expect_2(1200);
    dtmf_tone('1', 0, expect_1.data(), 1200, 8000, 3000, 3000, 1000, 1000);
    dtmf_tone('2', 0, expect_2.data(), 1200, 8000, 3000, 3000, 1000, 1000);
    std::vector<int16_t> all;
    bool done = true;
    for (int64_t position = 0; position < 3200; position += 160) {
        audioframe *in = silence(160, 8000);
        audioframe *out = dtmf_generate(in, "12", 2, 150, 50, position, 3000, 3000, 1000, 1000, &done);
        ASSERT_NE(nullptr, out);
        EXPECT_FALSE(done) << position;
        auto *s = static_cast<int16_t *>(out->samples);
        all.insert(all.end(), s, s + 160);
        audioframe_destroy(out);
        audioframe_destroy(in);
    }
    ASSERT_EQ(3200u, all.size());
    for (int i = 0; i < 3200; i++) {
        int16_t expected = i < 1200 ? expect_1[i] : i < 1600 ? 0 : i < 2800 ? expect_2[i - 1600] : 0;
        ASSERT_EQ(expected, all[i]) << i;
    }
    EXPECT_NE(0, all[1]); // a real tone, not silence matching silence

    // A frame after the string is a plain copy, and the string is done.
    audioframe *in = silence(160, 8000);
    static_cast<int16_t *>(in->samples)[5] = 1234;
    in->metadata.flags = AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_SILENT;
    audioframe *out = dtmf_generate(in, "12", 2, 150, 50, 3200, 3000, 3000, 1000, 1000, &done);
    ASSERT_NE(nullptr, out);
    EXPECT_NE(in, out);
    EXPECT_TRUE(done);
    EXPECT_EQ(0, std::memcmp(in->samples, out->samples, 320));
    EXPECT_EQ(uint32_t(AUDIOFRAME_METADATA_SILENT), out->metadata.flags); // energy no longer valid
    audioframe_destroy(out);
    audioframe_destroy(in);
}

TEST(DtmfGenerateTest, TonesAreAddedToTheAudio)
{
    audioframe *in = silence(160, 16000);
    auto *s = static_cast<int16_t *>(in->samples);
    for (int i = 0; i < 160; i++)
        s[i] = 100;
    bool done = false;
    audioframe *out = dtmf_generate(in, "#", 1, 100, 0, 0, 1000, 0, 1000, 1000, &done);
    std::vector<int16_t> tone(160);
    dtmf_tone('#', 0, tone.data(), 160, 16000, 1000, 0, 1000, 1000);
    for (int i = 0; i < 160; i++)
        ASSERT_EQ(100 + tone[i], static_cast<int16_t *>(out->samples)[i]) << i;
    EXPECT_EQ(100, s[7]); // the input is untouched
    audioframe_destroy(out);
    audioframe_destroy(in);
    // A position before the string's start counts as its start.
    in = silence(160, 8000);
    out = dtmf_generate(in, "1", 1, 100, 0, -500, 1000, 1000, 1000, 1000, &done);
    std::vector<int16_t> start(160);
    dtmf_tone('1', 0, start.data(), 160, 8000, 1000, 1000, 1000, 1000);
    EXPECT_EQ(0, std::memcmp(start.data(), out->samples, 320));
    audioframe_destroy(out);
    audioframe_destroy(in);
    EXPECT_EQ(nullptr, dtmf_generate(nullptr, "1", 1, 100, 50, 0, 1, 1, 1000, 1000, &done));
    EXPECT_FALSE(done);
}

int zero_crossings(const std::vector<int16_t> &x)
{
    int n = 0;
    for (size_t i = 1; i < x.size(); i++)
        if ((x[i - 1] < 0) != (x[i] < 0))
            n++;
    return n;
}

TEST(DtmfGenerateTest, ModifiersShiftTheFrequencies)
{
    // One second of the low tone alone: two zero crossings per period.
    const struct {
        int modifier;
        int crossings;
    } cases[] = {{1000, 2 * 697}, {1010, 2 * 704}, {990, 2 * 690}};
    for (const auto &c : cases) {
        std::vector<int16_t> tone(8000);
        dtmf_tone('1', 0, tone.data(), 8000, 8000, 8000, 0, c.modifier, 1000);
        EXPECT_NEAR(c.crossings, zero_crossings(tone), 2) << c.modifier;
    }
    // The high tone is a cosine: it starts at its peak.
    std::vector<int16_t> high(2);
    dtmf_tone('1', 0, high.data(), 2, 8000, 0, 5000, 1000, 1010);
    EXPECT_EQ(5000, high[0]);
}

TEST(DtmfGenerateTest, CharactersOutsideTheTableAreDroppedOrSilent)
{
    const struct {
        const char *in;
        const char *kept;
    } cases[] = {{"0123456789", "0123456789"}, {"*#ABCDabcd,", "*#ABCDabcd,"}, {"1-2 3;x", "123"},
                 {"EeFf9", "9"},              {"", ""}};
    for (const auto &c : cases) {
        char out[64];
        size_t n = dtmf_filter_digits(c.in, std::strlen(c.in), out, sizeof out);
        EXPECT_EQ(std::string(c.kept), std::string(out, n)) << c.in;
    }
    char two[2];
    EXPECT_EQ(2u, dtmf_filter_digits("12345", 5, two, 2));

    const struct {
        char c;
        int index;
    } indices[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'d', 13}, {'*', 14}, {'#', 15}, {',', -1}, {'E', -1}};
    for (const auto &i : indices)
        EXPECT_EQ(i.index, dtmf_digit_index(i.c)) << i.c;

    std::vector<int16_t> tone(50, 7);
    dtmf_tone('x', 10, tone.data(), 50, 8000, 3000, 3000, 1000, 1000);
    for (int16_t v : tone)
        ASSERT_EQ(0, v);
    // A ',' pauses for one tone length.
    bool done = false;
    audioframe *in = silence(800, 8000);
    audioframe *out = dtmf_generate(in, ",1", 2, 50, 0, 0, 3000, 3000, 1000, 1000, &done);
    auto *s = static_cast<int16_t *>(out->samples);
    for (int i = 0; i < 400; i++)
        ASSERT_EQ(0, s[i]) << i;
    EXPECT_NE(0, s[401]);
    EXPECT_FALSE(done);
    audioframe_destroy(out);
    audioframe_destroy(in);
}

} // namespace
