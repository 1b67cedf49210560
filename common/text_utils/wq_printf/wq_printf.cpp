/*
 * Implements the program's printf engine. wq_printf_engine walks the format and sends each literal
 * run straight to an Output. For each "%" it asks wq_printf_parse_spec for a WqPrintfSpec, then
 * convert reads the argument and renders it into a small stack area. put_field applies the
 * precision cut and the width padding, and Output::put forwards each piece to the caller's sink
 * while counting bytes. The sink's result is never checked, so the returned total is the full
 * formatted length even when a sink drops text; wq_vsnprintf relies on that to report truncation.
 */
#include "common/text_utils/wq_printf/wq_printf.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "common/ip_address/ip_address.h"
#include "common/wq_random/wq_guid.h"

namespace {

// Area the "%I" conversion formats an address into, brackets included.
constexpr uint32_t kAddressAreaSize = 64;
// 10^19 is the largest power of ten in 64 bits; "%f" precisions above it are
// formatted with 19 digits.
constexpr uint32_t kFloatPrecisionMax = 19;
constexpr uint32_t kFloatPrecisionDefault = 6;
// Doubles at or above 2^64 after scaling no longer fit the integer path.
constexpr double kTwoPow64 = 18446744073709551616.0;
// Room for a 64-bit decimal with sign, a pointer, a GUID or a scaled double.
constexpr uint32_t kNumberAreaSize = 48;
// Room for the rare double too large for the integer path: 309 integer
// digits, a point, 19 decimals and a sign.
constexpr uint32_t kLargeFloatAreaSize = 352;

const char kNullText[] = "(null)";
const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Indexed by precision. 10^19 is the last entry, which is why kFloatPrecisionMax is 19.
const uint64_t kPowersOfTen[kFloatPrecisionMax + 1] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
    1000000000000000000ull,
    10000000000000000000ull,
};

// total counts every byte handed to the sink, whether or not the sink kept it.
struct Output {
    WqPrintfSink sink;
    void *user;
    uint32_t total;

    void put(const char *data, uint32_t length)
    {
        // Zero-length pieces are skipped, so a sink never sees an empty write and an empty format
        // never calls the sink.
        if (length == 0)
            return;
        sink(user, data, length);
        total += length;
    }
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads decimal digits at text[*index], saturating at limit.
uint32_t read_decimal(const char *text, uint32_t length, uint32_t *index, uint32_t limit)
{
    uint32_t value = 0;
    while (*index < length && is_digit(text[*index])) {
        uint32_t digit = static_cast<uint32_t>(text[*index] - '0');
        // Saturates: once value * 10 + digit would exceed limit, the result is pinned at limit and
        // stays there while the remaining digits are still consumed. With limit 4294967295 and
        // "4294967296", after 429496729 the test 429496729 > (4294967295 - 6) / 10 = 429496728
        // holds, so the limit is returned.
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
        ++*index;
    }
    return value;
}

// Writes value in the given base backwards ending at end; returns the start.
char *format_unsigned(char *end, uint64_t value, uint32_t base, const char *digits)
{
    char *p = end;
    // The do-while writes at least one digit, so zero gives "0". The caller leaves room before
    // end; a 64-bit value needs at most 20 decimal digits.
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

bool valid_integer_size(int32_t size_bits)
{
    return size_bits == 0 || size_bits == 8 || size_bits == 16 || size_bits == 32 || size_bits == 64;
}

// Formats one fixed-point double; returns the length written at out.
uint32_t format_float(char *out, uint32_t out_size, double value, uint32_t precision)
{
    // -0.0 is not below zero, so it prints without a sign.
    bool negative = value < 0;
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        if (negative) {
            std::memcpy(out, "-inf", 4);
            return 4;
        }
        std::memcpy(out, "inf", 3);
        return 3;
    }
    double magnitude = negative ? -value : value;
    // Rounds half away from zero on the magnitude before truncating. -0.25 with precision 1 scales
    // to 2.5 + 0.5 = 3.0, which gives digits 3 and finally "-0.3".
    double scaled = magnitude * static_cast<double>(kPowersOfTen[precision]) + 0.5;
    if (scaled >= kTwoPow64) {
        // Beyond the integer path; the C library has the digits of any double.
        int written = std::snprintf(out, out_size, "%s%.*f", negative ? "-" : "", static_cast<int>(precision),
                                    magnitude);
        // snprintf reports the length it wanted even when it cut the text, so the result is
        // clamped to what out holds (out_size - 1), and an error counts as 0.
        return written < 0 ? 0 : static_cast<uint32_t>(written) < out_size ? static_cast<uint32_t>(written)
                                                                           : out_size - 1;
    }
    uint64_t digits = static_cast<uint64_t>(scaled);
    char area[kNumberAreaSize];
    char *end = area + sizeof area;
    char *p = end;
    uint32_t count = 0;
    // From the lowest digit; the point goes after the precision-th digit,
    // and at least one digit stands before it.
    do {
        // For digits 3 with precision 1: the first pass puts '3' and leaves count at 1. The loop
        // goes on because 1 <= precision, and the second pass puts '.' and then '0', giving "0.3".
        // With precision 0 no point is written.
        if (precision != 0 && count == precision)
            *--p = '.';
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
        ++count;
    } while (digits != 0 || count <= precision);
    if (negative)
        *--p = '-';
    uint32_t length = static_cast<uint32_t>(end - p);
    std::memcpy(out, p, length);
    return length;
}

// Formats the text form of a GUID into out (36 characters).
void format_guid(char *out, const WqGuid *guid)
{
    // Data1 gives 8 hex digits, Data2 and Data3 give 4 each, and Data4 gives 2 then 6 bytes with a
    // hyphen before its third byte. The result is 36 characters with no terminator.
    uint32_t n = 0;
    for (int shift = 28; shift >= 0; shift -= 4)
        out[n++] = kHexLower[(guid->Data1 >> shift) & 0xf];
    out[n++] = '-';
    for (int shift = 12; shift >= 0; shift -= 4)
        out[n++] = kHexLower[(guid->Data2 >> shift) & 0xf];
    out[n++] = '-';
    for (int shift = 12; shift >= 0; shift -= 4)
        out[n++] = kHexLower[(guid->Data3 >> shift) & 0xf];
    out[n++] = '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            out[n++] = '-';
        out[n++] = kHexLower[guid->Data4[i] >> 4];
        out[n++] = kHexLower[guid->Data4[i] & 0xf];
    }
}

// Hands text to the output with the precision cut and the padding.
void put_field(Output *output, const WqPrintfSpec *spec, const char *text, uint32_t length, bool cut)
{
    // The precision is a maximum length only when cut is set. Integer, pointer, address and GUID
    // text is cut, while %s has already limited its length and %f uses the precision as decimals.
    // So "%.2d" with 12345 prints "12".
    if (cut && spec->has_precision && spec->precision < length)
        length = spec->precision;
    // Pads up to width with spec->pad, on the left or, when left-justified, on the right. A text
    // already at or over width gets no padding.
    uint32_t padding = spec->has_width && spec->width > length ? spec->width - length : 0;
    if (!spec->left_justify) {
        for (uint32_t i = 0; i < padding; ++i)
            output->put(&spec->pad, 1);
    }
    output->put(text, length);
    if (spec->left_justify) {
        for (uint32_t i = 0; i < padding; ++i)
            output->put(&spec->pad, 1);
    }
}

void convert(Output *output, const WqPrintfSpec *spec, va_list *args)
{
    // One area serves every integer and pointer conversion; digits are built backwards from its
    // end.
    char area[kNumberAreaSize];
    char *end = area + sizeof area;

    switch (spec->kind) {
    case WQ_PRINTF_KIND_PERCENT:
        output->put("%", 1);
        return;

    case WQ_PRINTF_KIND_SIGNED: {
        if (!valid_integer_size(spec->size_bits))
            return;
        int64_t value;
        if (spec->size_bits == 64) {
            value = va_arg(*args, int64_t);
        } else {
            // Sizes below 64 read an int slot, as variadic promotion passes them, and keep the low
            // bits with their sign. With "L8", 200 becomes -56.
            int slot = va_arg(*args, int);
            value = spec->size_bits == 8 ? static_cast<int8_t>(slot)
                  : spec->size_bits == 16 ? static_cast<int16_t>(slot)
                                          : slot;
        }
        // Through unsigned arithmetic, so the most negative value prints whole.
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        char *p = format_unsigned(end, magnitude, 10, kHexLower);
        if (value < 0)
            *--p = '-';
        put_field(output, spec, p, static_cast<uint32_t>(end - p), true);
        return;
    }

    case WQ_PRINTF_KIND_UNSIGNED:
    case WQ_PRINTF_KIND_HEX_LOWER:
    case WQ_PRINTF_KIND_HEX_UPPER: {
        if (!valid_integer_size(spec->size_bits))
            return;
        uint64_t value;
        if (spec->size_bits == 64) {
            value = va_arg(*args, uint64_t);
        } else {
            // With "L16", 0x12345 keeps its low bits and prints as 2345 in hexadecimal.
            unsigned slot = va_arg(*args, unsigned);
            value = spec->size_bits == 8 ? static_cast<uint8_t>(slot)
                  : spec->size_bits == 16 ? static_cast<uint16_t>(slot)
                                          : slot;
        }
        char *p = spec->kind == WQ_PRINTF_KIND_UNSIGNED ? format_unsigned(end, value, 10, kHexLower)
                : spec->kind == WQ_PRINTF_KIND_HEX_LOWER ? format_unsigned(end, value, 16, kHexLower)
                                                         : format_unsigned(end, value, 16, kHexUpper);
        put_field(output, spec, p, static_cast<uint32_t>(end - p), true);
        return;
    }

    case WQ_PRINTF_KIND_CHAR: {
        // A char travels as int. No width or padding is applied to %c.
        char c = static_cast<char>(va_arg(*args, int));
        output->put(&c, 1);
        return;
    }

    case WQ_PRINTF_KIND_STRING: {
        const char *text = va_arg(*args, const char *);
        // A null pointer prints "(null)", still limited by the precision and padded.
        if (text == nullptr)
            text = kNullText;
        // With a precision the text need not be terminated within it.
        uint32_t length = spec->has_precision ? static_cast<uint32_t>(strnlen(text, spec->precision))
                                              : static_cast<uint32_t>(std::strlen(text));
        put_field(output, spec, text, length, false);
        return;
    }

    case WQ_PRINTF_KIND_POINTER: {
        // The full pointer width: a 64-bit address cut to 32 bits would name
        // another object.
        uintptr_t value = reinterpret_cast<uintptr_t>(va_arg(*args, void *));
        char *p = format_unsigned(end, value, 16, kHexUpper);
        put_field(output, spec, p, static_cast<uint32_t>(end - p), true);
        return;
    }

    case WQ_PRINTF_KIND_FLOAT: {
        double value = va_arg(*args, double);
        // The precision defaults to 6 and is capped at 19, so "%.25f" prints 19 decimals.
        uint32_t precision = spec->has_precision ? spec->precision : kFloatPrecisionDefault;
        if (precision > kFloatPrecisionMax)
            precision = kFloatPrecisionMax;
        // The large area serves the snprintf path of format_float; the integer path needs at most
        // 22 characters.
        char large[kLargeFloatAreaSize];
        uint32_t length = format_float(large, sizeof large, value, precision);
        put_field(output, spec, large, length, false);
        return;
    }

    case WQ_PRINTF_KIND_IP_ADDRESS: {
        const IpAddress *address = va_arg(*args, const IpAddress *);
        if (address == nullptr) {
            put_field(output, spec, kNullText, sizeof kNullText - 1, true);
            return;
        }
        char text[kAddressAreaSize];
        // Brackets are added only with "#" and only for IPv6; IPv4 prints bare either way.
        bool brackets = spec->alternate && address->type == IpAddress::IP_ADDRESS_V6;
        uint32_t length = 0;
        if (brackets)
            text[length++] = '[';
        // Two bytes are held back so both brackets fit in the area.
        length += ipAddressToString(text + length, kAddressAreaSize - 2, address);
        if (brackets)
            text[length++] = ']';
        put_field(output, spec, text, length, true);
        return;
    }

    case WQ_PRINTF_KIND_GUID: {
        const WqGuid *guid = va_arg(*args, const WqGuid *);
        if (guid == nullptr) {
            put_field(output, spec, kNullText, sizeof kNullText - 1, true);
            return;
        }
        // Sized to the 36-character text; format_guid writes no terminator, and put_field needs
        // none.
        char text[WQ_GUID_TEXT_LENGTH];
        format_guid(text, guid);
        put_field(output, spec, text, WQ_GUID_TEXT_LENGTH, true);
        return;
    }

    // WQ_PRINTF_KIND_NONE and any other kind print nothing.
    default:
        return;
    }
}

bool stream_sink(void *user, const char *data, uint32_t length)
{
    // The fwrite result is ignored, and the sink always reports success.
    std::fwrite(data, 1, length, static_cast<FILE *>(user));
    return true;
}

// position counts the bytes stored; buffer[position] holds the terminator.
struct BoundedBuffer {
    char *buffer;
    size_t size;
    size_t position;
};

bool bounded_sink(void *user, const char *data, uint32_t length)
{
    BoundedBuffer *bounded = static_cast<BoundedBuffer *>(user);
    // One byte is reserved for the terminator. With size 4, writing "hello" stores "hel" and sets
    // position to 3, and every later piece is refused.
    if (bounded->position + 1 >= bounded->size)
        return false;
    size_t room = bounded->size - bounded->position - 1;
    size_t stored = length < room ? length : room;
    std::memcpy(bounded->buffer + bounded->position, data, stored);
    bounded->position += stored;
    bounded->buffer[bounded->position] = 0;
    // Reports false when the piece was cut; the engine ignores this and keeps counting.
    return stored == length;
}

} // namespace

uint32_t wq_printf_parse_spec(WqPrintfSpec *spec, const char *text, uint32_t length, va_list *args)
{
    if (length < 2 || text[0] != '%')
        return 0;
    if (text[1] == '%') {
        spec->kind = WQ_PRINTF_KIND_PERCENT;
        return 2;
    }

    // Flags may repeat and come in any order; "+" and " " are consumed with no effect.
    uint32_t i = 1;
    for (; i < length; ++i) {
        char c = text[i];
        if (c == '-')
            spec->left_justify = true;
        else if (c == '0')
            spec->pad = '0';
        else if (c == '#')
            spec->alternate = true;
        else if (c != '+' && c != ' ')
            break;
    }

    if (i < length && text[i] == '*') {
        // A negative width from the arguments means left-justify, as in C.
        int width = va_arg(*args, int);
        spec->has_width = true;
        if (width < 0) {
            spec->left_justify = true;
            spec->width = 0 - static_cast<uint32_t>(width);
        } else {
            spec->width = static_cast<uint32_t>(width);
        }
        ++i;
    } else if (i < length && is_digit(text[i])) {
        spec->has_width = true;
        spec->width = read_decimal(text, length, &i, UINT32_MAX);
    }

    if (i < length && text[i] == '.') {
        ++i;
        if (i < length && text[i] == '*') {
            // A negative precision from the arguments means none, as in C.
            int precision = va_arg(*args, int);
            if (precision >= 0) {
                spec->has_precision = true;
                spec->precision = static_cast<uint32_t>(precision);
            }
            ++i;
        } else if (i < length && is_digit(text[i])) {
            spec->has_precision = true;
            spec->precision = read_decimal(text, length, &i, UINT32_MAX);
        } else if (spec->has_width) {
            return 0;
        }
    }

    if (i < length && text[i] == 'L') {
        ++i;
        if (i >= length || !is_digit(text[i]))
            return 0;
        // Saturates at INT32_MAX. Sizes other than 8, 16, 32 and 64 are accepted here, and convert
        // then prints nothing for them.
        spec->size_bits = static_cast<int32_t>(read_decimal(text, length, &i, INT32_MAX));
    }

    if (i >= length)
        return 0;
    switch (text[i]) {
    case 'd':
    case 'i':
        spec->kind = WQ_PRINTF_KIND_SIGNED;
        break;
    case 'u':
        spec->kind = WQ_PRINTF_KIND_UNSIGNED;
        break;
    case 'x':
        spec->kind = WQ_PRINTF_KIND_HEX_LOWER;
        break;
    case 'X':
        spec->kind = WQ_PRINTF_KIND_HEX_UPPER;
        break;
    case 'c':
        spec->kind = WQ_PRINTF_KIND_CHAR;
        break;
    case 's':
        spec->kind = WQ_PRINTF_KIND_STRING;
        break;
    case 'p':
        spec->kind = WQ_PRINTF_KIND_POINTER;
        break;
    case 'f':
        spec->kind = WQ_PRINTF_KIND_FLOAT;
        break;
    case 'I':
        spec->kind = WQ_PRINTF_KIND_IP_ADDRESS;
        break;
    case 'G':
        spec->kind = WQ_PRINTF_KIND_GUID;
        break;
    default:
        return 0;
    }
    // The conversion letter is counted too. For "%5.2f" the width digit sits at 1, the precision
    // digit at 3 and 'f' at 4, so 5 characters are used.
    return i + 1;
}

uint32_t wq_printf_engine(WqPrintfSink sink, void *user, const char *format, va_list args)
{
    Output output = {sink, user, 0};
    if (format == nullptr)
        return 0;
    va_list ap;
    // The engine works on a copy so the parser and convert can advance it through a pointer;
    // taking the address of a va_list parameter is not portable where va_list is an array type.
    va_copy(ap, args);
    const char *p = format;
    uint32_t remaining = static_cast<uint32_t>(std::strlen(format));
    while (remaining != 0) {
        // Text up to the next "%" goes out in one piece.
        const char *percent = static_cast<const char *>(std::memchr(p, '%', remaining));
        uint32_t literal = percent == nullptr ? remaining : static_cast<uint32_t>(percent - p);
        output.put(p, literal);
        p += literal;
        remaining -= literal;
        if (remaining == 0)
            break;

        // Each directive starts from a reset spec: no flags, size 0 (meaning 32 bits), no width or
        // precision, and space padding.
        WqPrintfSpec spec = {WQ_PRINTF_KIND_NONE, false, 0, false, false, 0, false, 0, ' '};
        uint32_t used = wq_printf_parse_spec(&spec, p, remaining, &ap);
        // An invalid directive ends formatting. The "%" and everything after it are not written,
        // and the total so far is returned.
        if (used == 0)
            break;
        convert(&output, &spec, &ap);
        p += used;
        remaining -= used;
    }
    va_end(ap);
    return output.total;
}

uint32_t wq_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    uint32_t total = wq_printf_engine(stream_sink, stdout, format, args);
    va_end(args);
    return total;
}

uint32_t wq_vprintf(const char *format, va_list args)
{
    return wq_printf_engine(stream_sink, stdout, format, args);
}

uint32_t wq_fprintf(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    uint32_t total = wq_printf_engine(stream_sink, stream, format, args);
    va_end(args);
    return total;
}

uint32_t wq_vfprintf(FILE *stream, const char *format, va_list args)
{
    return wq_printf_engine(stream_sink, stream, format, args);
}

uint32_t wq_snprintf(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    uint32_t total = wq_vsnprintf(buffer, size, format, args);
    va_end(args);
    return total;
}

uint32_t wq_vsnprintf(char *buffer, size_t size, const char *format, va_list args)
{
    BoundedBuffer bounded = {buffer, size, 0};
    // The buffer is terminated up front, so it holds an empty text even when nothing reaches the
    // sink, as with an empty format.
    if (size != 0)
        buffer[0] = 0;
    return wq_printf_engine(bounded_sink, &bounded, format, args);
}
