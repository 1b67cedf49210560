/*
 * Checks the param_get_* readers of name=value command-line arguments. A value is taken only from
 * an argument whose name matches exactly. Ints accept the 0x hexadecimal form. An absent or
 * unparseable value leaves the default. Strings come back allocated and are freed with wq_free. A
 * --help argument prints a usage line instead.
 */
#include "media/media_common/media_environment/media_params.h"

#include <string>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_environment.h"

namespace {

TEST(MediaParams, ReadsNamedArgumentsWithDefaults)
{
    char a0[] = "tool", a1[] = "width=640", a2[] = "mask=0x1F", a3[] = "gain=1.5", a4[] = "file=in.yuv",
         a5[] = "widthx=3", a6[] = "bad=abc";
    char *args[] = {a0, a1, a2, a3, a4, a5, a6};
    const int n = 7;
    int value = 0;
    param_get_int(n, args, "width", &value, 1, "frame width");
    EXPECT_EQ(value, 640);
    param_get_int(n, args, "mask", &value, 1, nullptr);
    EXPECT_EQ(value, 0x1F);
    param_get_int(n, args, "height", &value, 480, nullptr);
    EXPECT_EQ(value, 480);
    param_get_int(n, args, "bad", &value, 7, nullptr);
    // The unparseable "abc" gives the default 7, not 0.
    EXPECT_EQ(value, 7);
    float gain = 0;
    param_get_float(n, args, "gain", &gain, 1.0f, nullptr);
    EXPECT_FLOAT_EQ(gain, 1.5f);
    char *file = nullptr;
    param_get_string(n, args, "file", &file, "default.yuv", nullptr);
    EXPECT_STREQ(file, "in.yuv");
    wq_free(file);
    param_get_string(n, args, "out", &file, nullptr, nullptr);
    EXPECT_EQ(file, nullptr);
    char h[] = "--help";
    char *help_args[] = {a0, h};
    testing::internal::CaptureStdout();
    param_get_int(2, help_args, "width", &value, 5, "frame width");
    // Under --help the reader prints a tab-separated line with the type and description, and
    // stores the default.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\twidth=[int]\tframe width\n");
    EXPECT_EQ(value, 5);
}

} // namespace
