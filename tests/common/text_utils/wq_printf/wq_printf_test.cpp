#include "common/text_utils/wq_printf/wq_printf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ip_address/ip_address.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/wq_random/wq_guid.h"

namespace {

// text is what reached the sink; total is the count the engine returned.
struct Formatted {
    std::string text;
    uint32_t total;
};

// Formats through the engine with a sink that keeps every byte.
Formatted format(const char *fmt, ...)
{
    // The sink lambda captures nothing, so it converts to the engine's plain function pointer; the
    // string travels through the user pointer, and the sink returns true to accept every piece.
    Formatted out{std::string(), 0};
    va_list args;
    va_start(args, fmt);
    out.total = wq_printf_engine(
        [](void *user, const char *data, uint32_t length) {
            static_cast<std::string *>(user)->append(data, length);
            return true;
        },
        &out.text, fmt, args);
    va_end(args);
    return out;
}

struct Case {
    const char *name;
    Formatted got;
    std::string want;
};

void check_cases(const std::vector<Case> &cases)
{
    // Requiring total to equal the text length ties the engine's returned count to exactly what
    // the sink received.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.text, c.want);
        EXPECT_EQ(c.got.total, c.want.size());
    }
}

IpAddress parse_address(const char *text)
{
    IpAddress address;
    // EXPECT is used because gtest's ASSERT cannot appear in a function that returns a value; a
    // failed parse is reported and the address is returned as it is.
    EXPECT_TRUE(ipAddressParse(&address, text, static_cast<uint32_t>(std::strlen(text)))) << text;
    return address;
}

// A GUID whose memory holds the bytes 00 01 02 ... 0f.
WqGuid counting_guid()
{
    WqGuid guid;
    // The bytes are written through the object's memory, so the expected text shows the print
    // order: the first 4 bytes reversed, then each of the next two pairs reversed, then the last 8
    // in order, making 00 01 02 03 print as 03020100.
    uint8_t *bytes = reinterpret_cast<uint8_t *>(&guid);
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return guid;
}

TEST(WqPrintfTest, IntegerSizes)
{
    // L with a bit count sets the argument width: the value is cut to that many low bits and, for
    // d, read as signed. 300 in 8 bits is 300 - 256 = 44, 65535 as 16-bit signed is -1, and 200 as
    // 8-bit signed is 200 - 256 = -56. A size such as 12 or 7 prints nothing and takes no
    // argument, so the following %u still gets 5.
    check_cases({
        {"L64u max", format("%L64u", UINT64_MAX), "18446744073709551615"},
        {"L064u leading zero size", format("%L064u", uint64_t{12}), "12"},
        {"L8u keeps the low byte", format("%L8u", 300u), "44"},
        {"L16u", format("%L16u", 65535u), "65535"},
        {"L16d of 65535 is -1", format("%L16d", 65535), "-1"},
        {"L8d of 200", format("%L8d", 200), "-56"},
        {"L32u", format("%L32u", 4294967295u), "4294967295"},
        {"L8 min", format("%L8d", -128), "-128"},
        {"L16 min", format("%L16d", -32768), "-32768"},
        {"L32 min", format("%d", INT_MIN), "-2147483648"},
        {"L64 min", format("%L64d", INT64_MIN), "-9223372036854775808"},
        {"L64 i", format("%L64i", int64_t{-5}), "-5"},
        {"zero", format("%d", 0), "0"},
        {"x", format("%x", 255u), "ff"},
        {"X", format("%X", 255u), "FF"},
        {"L64x", format("%L64x", uint64_t{0xdeadbeefcafe}), "deadbeefcafe"},
        {"# adds no 0x", format("%#x", 255u), "ff"},
        {"+ and blank have no effect", format("%+d|% d", 5, 5), "5|5"},
        {"odd size prints nothing, takes no argument", format("%L12u%u", 5u), "5"},
        {"odd size on d", format("[%L7d]", 1), "[]"},
    });
}

TEST(WqPrintfTest, WidthPrecisionAndPadding)
{
    // The '0' pad goes before the sign and also after left-justified text, so -42 in width 5 is
    // "00-42" and 7 left-justified in width 4 is "7000". Precision on integers keeps the leading
    // digits, so 12345 with .2 gives "12". A negative star width turns on left justification, and
    // a negative star precision means none. %p prints upper-case hex with no prefix, and null
    // prints "0".
    check_cases({
        {"zero pad before the sign", format("%05d", -42), "00-42"},
        {"left and zero pads after", format("%-04u", 7u), "7000"},
        {"left justify", format("%-5d|", 42), "42   |"},
        {"right justify", format("%5d|", 42), "   42|"},
        {"precision cuts integers", format("%.2u", 12345u), "12"},
        {"precision cuts hex", format("%.1x", 0xabu), "a"},
        {"width shorter than text", format("%2u", 12345u), "12345"},
        {"star width and precision", format("%*.*s", 5, 3, "abcdef"), "  abc"},
        {"negative star width left-justifies", format("%*u|", -4, 7u), "7   |"},
        {"negative star precision is none", format("%.*s", -1, "abc"), "abc"},
        {"dot alone is no precision", format("%.s", "abc"), "abc"},
        {"s precision without terminator", format("%.3s", "abcdef"), "abc"},
        {"s null", format("%s", static_cast<const char *>(nullptr)), "(null)"},
        {"s null cut", format("%.3s", static_cast<const char *>(nullptr)), "(nu"},
        {"c ignores width", format("%5c|", 'x'), "x|"},
        {"percent", format("100%%"), "100%"},
        {"p prints without prefix", format("%p", reinterpret_cast<void *>(0x1234)), "1234"},
        {"p full width", format("%p", reinterpret_cast<void *>(0x123456789abcdef0ull)), "123456789ABCDEF0"},
        {"p null", format("%p", static_cast<void *>(nullptr)), "0"},
    });
}

TEST(WqPrintfTest, FixedPointRounding)
{
    // 2.5 to no places gives 3, rounding half away from zero. A negative value that rounds to zero
    // keeps its '-', but -0.0 prints without one. Precision does not limit the integer digits,
    // precisions above 19 act as 19, and infinities print as "inf" and "-inf".
    check_cases({
        {"default precision", format("%f", 1.5), "1.500000"},
        {"half up", format("%.2f", 0.005), "0.01"},
        {"negative", format("%.3f", -2.0), "-2.000"},
        {"p0 no point", format("%.0f", 7.0), "7"},
        {"p0 rounds half away", format("%.0f", 2.5), "3"},
        {"p0 small", format("%.0f", 0.2), "0"},
        {"negative tiny keeps sign", format("%f", -0.0000001), "-0.000000"},
        {"negative zero has no sign", format("%f", -0.0), "0.000000"},
        {"leading zero", format("%.3f", 0.0625), "0.063"},
        {"width pads before sign", format("%08.2f", -3.14159), "000-3.14"},
        {"precision does not cut", format("%.1f", 12345.67), "12345.7"},
        {"large integer part", format("%.2f", 123456789012.345), "123456789012.35"},
        {"precision 19", format("%.19f", 0.5), "0.5000000000000000000"},
        {"precision above 19 uses 19", format("%.25f", 0.5), "0.5000000000000000000"},
        {"infinity", format("%f", HUGE_VAL), "inf"},
        {"negative infinity", format("%f", -HUGE_VAL), "-inf"},
    });
    // Beyond the 64-bit integer path the digits still come out whole.
    Formatted huge = format("%.1f", 1e30);
    // 1e30 is held as the nearest double, 1000000000000000019884624838656, and that exact integer
    // is printed.
    EXPECT_EQ(huge.text, "1000000000000000019884624838656.0");
}

TEST(WqPrintfTest, AddressesAndGuids)
{
    IpAddress v6 = parse_address("fe80::1");
    IpAddress v4 = parse_address("10.0.0.1");
    IpAddress invalid;
    ipAddressInvalidate(&invalid);
    WqGuid guid = counting_guid();
    WqGuid nil;
    wq_guid_clear(&nil);
    // '#' brackets IPv6 addresses only, so a port can follow. An invalidated address prints "-"
    // and a null pointer prints "(null)". Width and precision apply to the whole text, so .4 cuts
    // "fe80::1" to "fe80" and .8 cuts the GUID after its first group.
    check_cases({
        {"IPv6 with port", format("%#I:%u", &v6, 5222u), "[fe80::1]:5222"},
        {"IPv6 plain", format("%I", &v6), "fe80::1"},
        {"IPv4 never bracketed", format("%#I:%u", &v4, 443u), "10.0.0.1:443"},
        {"invalid", format("%I", &invalid), "-"},
        {"address padded", format("%12I|", &v4), "    10.0.0.1|"},
        {"address cut", format("%.4I", &v6), "fe80"},
        {"null address", format("%I", static_cast<const IpAddress *>(nullptr)), "(null)"},
        {"guid text form", format("%G", &guid), "03020100-0504-0706-0809-0a0b0c0d0e0f"},
        {"nil guid", format("%G", &nil), "00000000-0000-0000-0000-000000000000"},
        {"guid cut", format("%.8G", &guid), "03020100"},
        {"guid left justified", format("%-38G|", &guid), "03020100-0504-0706-0809-0a0b0c0d0e0f  |"},
    });
}

TEST(WqPrintfTest, InvalidDirectiveStopsAndReturnsCountSoFar)
{
    // The first directive the engine cannot parse ends formatting: text before it is delivered and
    // counted, and nothing after it is, not even later valid directives. C's l, ll, z and h
    // modifiers are rejected, as are a bare L and a width or size with no conversion letter.
    check_cases({
        {"C long modifier", format("abc%ld more", 5L), "abc"},
        {"C long long", format("x%llu", 5ull), "x"},
        {"C size modifier", format("x%zu", size_t{5}), "x"},
        {"C short", format("x%hd", 5), "x"},
        {"lone percent", format("%"), ""},
        {"percent at end", format("abc%"), "abc"},
        {"width then percent", format("a%5%b"), "a"},
        {"width then bare dot", format("a%5.sb", "x"), "a"},
        {"L without digits", format("a%Lu", 1u), "a"},
        {"cut short in size", format("a%L6"), "a"},
        {"unknown letter", format("a%qb"), "a"},
        {"stops before later directives", format("%u%k%u", 1u, 2u), "1"},
    });
}

TEST(WqPrintfTest, ParseSpecFillsFieldsAndCounts)
{
    // used is how many format characters the directive takes; 0 means it was rejected, and the
    // remaining fields are then not checked.
    struct SpecCase {
        const char *text;
        uint32_t used;
        uint32_t kind;
        bool left;
        int32_t size;
        bool alternate;
        bool has_width;
        uint32_t width;
        bool has_precision;
        uint32_t precision;
        char pad;
    };
    // "%.s" leaves has_precision false, since a dot with no digits means no precision; in "%L016d"
    // the 0 belongs to the size, so pad stays ' '; "%5.s" is rejected although its width was read.
    const SpecCase cases[] = {
        {"%%", 2, WQ_PRINTF_KIND_PERCENT, false, 0, false, false, 0, false, 0, ' '},
        {"%-08.3L64x", 10, WQ_PRINTF_KIND_HEX_LOWER, true, 64, false, true, 8, true, 3, '0'},
        {"%#I", 3, WQ_PRINTF_KIND_IP_ADDRESS, false, 0, true, false, 0, false, 0, ' '},
        {"%G rest", 2, WQ_PRINTF_KIND_GUID, false, 0, false, false, 0, false, 0, ' '},
        {"%.s", 3, WQ_PRINTF_KIND_STRING, false, 0, false, false, 0, false, 0, ' '},
        {"%L016d", 6, WQ_PRINTF_KIND_SIGNED, false, 16, false, false, 0, false, 0, ' '},
        {"%5.s", 0, 0, false, 0, false, true, 5, false, 0, ' '},
        {"%l", 0, 0, false, 0, false, false, 0, false, 0, ' '},
    };
    for (const SpecCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Every spec starts from the same defaults, so fields a directive does not set can still
        // be compared.
        WqPrintfSpec spec = {WQ_PRINTF_KIND_NONE, false, 0, false, false, 0, false, 0, ' '};
        // No argument list is given; none of these texts contains '*', the form that takes its
        // value from the arguments.
        va_list *no_args = nullptr;
        uint32_t used = wq_printf_parse_spec(&spec, c.text, static_cast<uint32_t>(std::strlen(c.text)), no_args);
        EXPECT_EQ(used, c.used);
        if (used == 0)
            continue;
        EXPECT_EQ(spec.kind, c.kind);
        EXPECT_EQ(spec.left_justify, c.left);
        EXPECT_EQ(spec.size_bits, c.size);
        EXPECT_EQ(spec.alternate, c.alternate);
        EXPECT_EQ(spec.has_width, c.has_width);
        EXPECT_EQ(spec.width, c.width);
        EXPECT_EQ(spec.has_precision, c.has_precision);
        EXPECT_EQ(spec.precision, c.precision);
        EXPECT_EQ(spec.pad, c.pad);
    }
}

// The padding goes to the sink one character at a time, apart from the text.
TEST(WqPrintfTest, PaddingIsHandedOverInPieces)
{
    struct Pieces : TextWriter {
        std::vector<std::string> pieces;
        // Each write call is kept as its own piece, showing how printf splits its output.
        void write(const char *data, uint32_t length) override { pieces.emplace_back(data, length); }
    } writer;
    // The returned 5 counts '<', two pad blanks, '7' and '>'.
    EXPECT_EQ(writer.printf("<%3u>", 7u), 5u);
    const std::vector<std::string> want = {"<", " ", " ", "7", ">"};
    EXPECT_EQ(writer.pieces, want);
}

TEST(WqPrintfTest, SnprintfTruncationResults)
{
    char buffer[8];
    std::memset(buffer, 'z', sizeof buffer);
    // Size 4 stores 3 characters and the terminator, yet the result is the full length 6, as with
    // C snprintf; the 'z' at index 4 shows nothing was written past the size.
    EXPECT_EQ(wq_snprintf(buffer, 4, "%s", "abcdef"), 6u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], 'z') << "wrote past the size";

    std::memset(buffer, 'z', sizeof buffer);
    // Size 1 leaves room only for the terminator, while 6 is still returned.
    EXPECT_EQ(wq_snprintf(buffer, 1, "abcdef"), 6u);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(buffer[1], 'z');

    // Terminated before formatting, even when the format writes nothing.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(wq_snprintf(buffer, sizeof buffer, "%l"), 0u);
    EXPECT_STREQ(buffer, "");

    // Size 0 stores nothing and still measures.
    EXPECT_EQ(wq_snprintf(nullptr, 0, "%u-%u", 12u, 345u), 6u);

    // Exactly fitting text.
    EXPECT_EQ(wq_snprintf(buffer, sizeof buffer, "%07u", 5u), 7u);
    EXPECT_STREQ(buffer, "0000005");
    // Eight characters need nine places and the buffer holds 8, so 7 are kept, and the returned 8
    // tells the caller the text was cut.
    EXPECT_EQ(wq_snprintf(buffer, sizeof buffer, "%08u", 5u), 8u);
    EXPECT_STREQ(buffer, "0000000");
}

TEST(WqPrintfTest, StreamSinkWritesAndCounts)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // 18 is "key=" (4) plus the 13 digits of 2^40 = 1099511627776 plus the newline.
    EXPECT_EQ(wq_fprintf(file, "%s=%L64u\n", "key", uint64_t{1} << 40), 18u);
    std::rewind(file);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    EXPECT_STREQ(line, "key=1099511627776\n");
    std::fclose(file);

    // gtest's stdout capture lets the stdout front end be compared as a string.
    testing::internal::CaptureStdout();
    EXPECT_EQ(wq_printf("%d apples\n", 3), 9u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "3 apples\n");
}

// Where both formatters define the same result, ours must equal the C
// library's. Left out on purpose: integer precisions (ours cut, C pads
// digits), "0" with a negative number (ours pads before the sign), "#"
// (no 0x here), "%p" (no prefix here) and "%.0f" of exact halves (ours rounds
// half away from zero, C to even).
TEST(WqPrintfTest, MatchesCLibraryWhereSemanticsCoincide)
{
    char ours[128];
    char theirs[128];
// Each use formats with both functions into the 128-character buffers and compares the texts and
// the totals; our_format and c_format differ only where the size syntax does, such as %L64u
// against %llu.
#define EXPECT_SAME_AS_C(our_format, c_format, ...)                                                          \
    do {                                                                                                     \
        uint32_t our_total = wq_snprintf(ours, sizeof ours, our_format, __VA_ARGS__);                        \
        int c_total = std::snprintf(theirs, sizeof theirs, c_format, __VA_ARGS__);                           \
        EXPECT_STREQ(ours, theirs) << our_format;                                                            \
        EXPECT_EQ(static_cast<int>(our_total), c_total) << our_format;                                       \
    } while (0)

    const int ints[] = {0, 1, -1, 42, -42, 2147483647, INT_MIN, 100000};
    for (int v : ints) {
        EXPECT_SAME_AS_C("%d", "%d", v);
        EXPECT_SAME_AS_C("%i|%5d|%-5d|", "%i|%5d|%-5d|", v, v, v);
        EXPECT_SAME_AS_C("%u %x %X", "%u %x %X", static_cast<unsigned>(v), static_cast<unsigned>(v),
                         static_cast<unsigned>(v));
        EXPECT_SAME_AS_C("%08x|%-8X|", "%08x|%-8X|", static_cast<unsigned>(v), static_cast<unsigned>(v));
        // %L16d and %L8u match %hd and %hhu; the arguments are cast first so both formatters see
        // the same narrowed values.
        EXPECT_SAME_AS_C("%L16d %L8u", "%hd %hhu", static_cast<short>(v), static_cast<unsigned char>(v));
    }
    const uint64_t wides[] = {0, 1, 0xffffffffull, 0x123456789abcdefull, UINT64_MAX};
    for (uint64_t v : wides) {
        EXPECT_SAME_AS_C("%L64u|%L64x|%20L64X", "%llu|%llx|%20llX", static_cast<unsigned long long>(v),
                         static_cast<unsigned long long>(v), static_cast<unsigned long long>(v));
        EXPECT_SAME_AS_C("%L64d", "%lld", static_cast<long long>(v));
    }
    const char *texts[] = {"", "a", "abcdef", "a longer piece of text"};
    for (const char *t : texts) {
        // In %*.*s the 8 and 2 supply width and precision from the arguments before the string.
        EXPECT_SAME_AS_C("[%s][%10s][%-10s][%.3s][%*.*s]", "[%s][%10s][%-10s][%.3s][%*.*s]", t, t, t, t, 8, 2, t);
    }
    // 1.5 is an exact half under %.0f, but rounding half away from zero and half to even both give
    // 2, so it can stay in the list.
    const double doubles[] = {0.0, 1.5, -2.0, 3.14159265, 0.1, 123456.789, -0.001, 1e15};
    for (double v : doubles) {
        EXPECT_SAME_AS_C("%f|%.2f|%.0f|%12.3f|%-12.1f|", "%f|%.2f|%.0f|%12.3f|%-12.1f|", v, v, v, v, v);
    }
    EXPECT_SAME_AS_C("%c%c%c", "%c%c%c", 'a', 'B', '7');
#undef EXPECT_SAME_AS_C
}

} // namespace
