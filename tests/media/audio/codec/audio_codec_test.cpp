// Codec ranking, the switch rule, loss percentages and list probing order.

#include "media/audio/codec/audio_codec.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(AudioCodecQualityTest, ScoreTable)
{
    struct Case {
        const char *name;
        uint32_t bit_rate;
        int count;
        float score;
    };
    // Names match exactly and case-sensitively: "OPUS" and "" score 0. The rows show that a count
    // of 0 or 1 scores 5 more than a count of 2 or more, e.g. g722 at 64000 gives 11.55 for one
    // and 6.55 for two, and g7231 gives 8.68 against 3.68.
    const Case cases[] = {
        {"opus", 0, 1, 13.0f},       {"opus", 64000, 5, 13.0f},  // class 2 always gets the bonus
        {"g722", 64000, 1, 11.55f},  {"g722", 64000, 2, 6.55f},  {"g722", 56000, 3, 6.5f},
        {"g722", 48000, 1, 0.0f},    // neither 64000 nor 56000, and no "any" row
        {"g7221c", 24000, 2, 6.31f}, // the "any" row after the rated ones
        {"g7221c", 48000, 2, 6.91f}, {"g7221c", 32000, 2, 6.69f}, {"g7221", 32000, 2, 6.45f},
        {"g7221", 24000, 2, 6.26f},  {"g7221", 16000, 2, 5.92f},  {"speex_wb", 0, 9, 10.43f},
        {"speex_nb", 0, 9, 9.12f},   {"g711a", 0, 2, 4.86f},      {"g711u", 0, 2, 4.86f},
        {"g728", 0, 2, 4.61f},       {"g729a", 0, 2, 3.99f},      {"g7231", 0, 2, 3.68f},
        {"g7231", 0, 0, 8.68f},      {"aac_ld", 0, 2, 7.0f},      {"isac_swb", 0, 2, 6.48f},
        {"isac_wb", 0, 2, 6.0f},     {"speex_uwb", 0, 2, 10.96f}, {"amr", 0, 1, 0.0f},
        {"OPUS", 0, 1, 0.0f},        {"", 0, 1, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.bit_rate) + " x" + std::to_string(c.count));
        EXPECT_FLOAT_EQ(c.score, audio_codec_quality_score(c.name, c.bit_rate, c.count));
    }
    // A null name scores 0 and is not dereferenced.
    EXPECT_EQ(0.0f, audio_codec_quality_score(nullptr, 0, 1));
}

TEST(AudioCodecQualityTest, SwitchOnlyForMoreThanOneAndAHalf)
{
    // The first argument is the current score. Only a new score more than 1.5 higher counts: 7.5
    // against 6.0 is exactly 1.5 and is refused, 7.51 passes, and a lower score never does.
    EXPECT_FALSE(audio_codec_score_is_better(6.0f, 7.5f));
    EXPECT_TRUE(audio_codec_score_is_better(6.0f, 7.51f));
    EXPECT_FALSE(audio_codec_score_is_better(8.0f, 4.0f));
}

TEST(AudioCodecQualityTest, LossPercent)
{
    // 0..255 scales to a rounded percent: 128 gives 50 (128 × 100 / 255 ≈ 50.2), 2 gives 1 and 1
    // gives 0. Every value from 255 up to 65535 is capped at 100.
    const int cases[][2] = {{0, 0}, {1, 0}, {2, 1}, {128, 50}, {255, 100}, {257, 100}, {258, 100}, {65535, 100}};
    for (const auto &c : cases)
        EXPECT_EQ(c[1], audio_codec_loss_percent(uint16_t(c[0]))) << c[0];
}

// A list of fake entries: the first that accepts wins; empty slots are
// skipped, both when probing and when printing names.
int g_created[3];
void *accept_b(const audio_codec_description *d)
{
    if (std::strcmp(d->name, "b") != 0)
        return nullptr;
    // Counters record how often each factory ran, so the test can check that probing stops at the
    // first acceptor.
    g_created[1]++;
    return &g_created[1];
}
void *accept_any(const audio_codec_description *)
{
    g_created[2]++;
    return &g_created[2];
}
const audio_codec_entry kB = {accept_b, nullptr, nullptr, nullptr, nullptr, nullptr, "b bb"};
const audio_codec_entry kEmpty = {};
const audio_codec_entry kAny = {accept_any, nullptr, nullptr, nullptr, nullptr, nullptr, "any"};
// The count of 4 covers a zero-filled entry, an accepting entry, a null slot and a catch-all.
const audio_codec_entry *const kEntries[] = {&kEmpty, &kB, nullptr, &kAny};
const audio_codec_list kList = {kEntries, 4};

TEST(AudioCodecListTest, FirstAcceptingEntryServes)
{
    audio_codec_description d{};
    const audio_codec_entry *entry = nullptr;
    d.name = "b";
    EXPECT_EQ(&g_created[1], audio_codec_list_create(&kList, &d, &entry));
    EXPECT_EQ(&kB, entry);
    d.name = "c";
    EXPECT_EQ(&g_created[2], audio_codec_list_create(&kList, &d, &entry));
    EXPECT_EQ(&kAny, entry);
    EXPECT_EQ(1, g_created[1]);
    EXPECT_EQ(1, g_created[2]);

    char names[64];
    // Names are joined, each followed by a space: "b bb " plus "any " is 9 characters. kEmpty and
    // the null slot add nothing.
    EXPECT_EQ(9u, audio_codec_list_names(&kList, names, sizeof names));
    EXPECT_STREQ("b bb any ", names);
    // A count of 1 holds only kEmpty, so nothing is probed or named, and entry comes back null.
    audio_codec_list empty = {kEntries, 1};
    EXPECT_EQ(0u, audio_codec_list_names(&empty, names, sizeof names));
    EXPECT_STREQ("", names);
    EXPECT_EQ(nullptr, audio_codec_list_create(&empty, &d, &entry));
    EXPECT_EQ(nullptr, entry);
}

} // namespace
