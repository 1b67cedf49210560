#include <gtest/gtest.h>

#include <string>

#include "platform/display_sources/backend.h"

namespace {

TEST(DisplayTitleTest, TitlesAreCutOnCharacterBoundaries)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const std::string a255(255, 'a');
    const std::string a254(254, 'a');
    const Case cases[] = {
        {"", ""},
        {"Editor", "Editor"},
        {a255, a255},
        {a255 + "b", a255},
        {std::string(253, 'a') + "\xc3\xa9", std::string(253, 'a') + "\xc3\xa9"}, // fits exactly
        {a254 + "\xc3\xa9", a254},                        // its second byte would be cut
        {a254 + "\xe2\x82\xac", a254},                      // a 3-byte euro sign would be cut
        {a255 + "\xe2\x82\xac", a255},                      // cut before it starts
        {std::string(253, 'a') + "\xf0\x9f\x98\x80", std::string(253, 'a')}, // 4 bytes from 253
    };
    for (const Case &c : cases) {
        char title[DISPLAY_TITLE_BYTES];
        display_title_copy(title, c.in.data(), c.in.size());
        EXPECT_EQ(c.out, std::string(title)) << c.in.size();
    }
}

} // namespace
