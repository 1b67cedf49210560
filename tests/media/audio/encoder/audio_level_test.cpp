// RFC 6464 level bytes and the activity byte.

#include "media/audio/encoder/audio_level.h"

#include <gtest/gtest.h>

#include "media/audio/frame/audioframe.h"

namespace {

TEST(AudioLevelTest, Rfc6464Bytes)
{
    const struct {
        float energy;
        uint32_t flags;
        uint8_t byte;
    } cases[] = {
        {0.0f, 0, 0},
        {-10.0f, 0, 20},
        {-10.9f, 0, 20}, // truncated toward zero before doubling
        {-44.0f, 0, 88},
        {-20.0f, AUDIOFRAME_METADATA_LEVEL_FROM_SENDER, 40},
        {-20.0f, AUDIOFRAME_METADATA_LEVEL_FROM_SENDER | AUDIOFRAME_METADATA_SILENT, 127},
        {-20.0f, AUDIOFRAME_METADATA_SILENT, 40}, // silent matters only for a sender's level
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.byte, audio_level_rfc6464_byte(c.energy, c.flags)) << c.energy << "/" << c.flags;
}

TEST(AudioLevelTest, ActivityByteAboveTheNoiseFloor)
{
    const struct {
        float floor;
        float energy;
        uint8_t byte;
        float floor_after;
    } cases[] = {
        {-30.0f, -40.0f, 0, -40.0f},      // quieter than the floor: the floor follows down
        {-30.0f, -29.5f, 0, -29.995f},
        {-40.0f, -20.0f, 89, -39.8f},     // d = 19.8
        {-40.0f, -5.0f, 96, -39.65f},     // d = 34.65
        {-44.0f, 0.0f, 99, -43.56f},      // d = 43.56
    };
    for (const auto &c : cases) {
        float floor = c.floor;
        EXPECT_EQ(c.byte, audio_activity_byte(c.energy, &floor)) << c.energy;
        EXPECT_NEAR(c.floor_after, floor, 1e-3) << c.energy;
    }
    // A steady level pulls the floor up until the byte reaches 0.
    float floor = -44.0f;
    uint8_t last = 99;
    for (int i = 0; i < 2000; i++)
        last = audio_activity_byte(-10.0f, &floor);
    EXPECT_EQ(0, last);
}

} // namespace
