// wq_snprintf against the C library's snprintf on the lines the program
// formats most: XML payload lines, numbers, GUIDs and addresses.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/ip_address/ip_address.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_random/wq_guid.h"

namespace {

// 512 bytes, room enough for every line formatted below.
constexpr size_t kLineSize = 512;

const char kName[] = "Conference room 4 (north wing)";
const char kState[] = "connected";

// i changes the id, the audio bit (i & 1), the video bit ((i >> 1) & 1) and the timestamp each
// iteration, so no two lines are formatted alike.
void BM_XmlLine_Wq(benchmark::State &state)
{
    char line[kLineSize];
    uint32_t i = 0;
    for (auto _ : state) {
        // %L64u is used where the C version uses %llu with an unsigned long long cast, for the
        // same 64-bit value.
        uint32_t n = wq_snprintf(line, sizeof line,
                                 "<participant id=\"%u\" name=\"%s\" state=\"%s\" audio=\"%u\" video=\"%u\" "
                                 "joined=\"%L64u\"/>",
                                 i, kName, kState, i & 1, (i >> 1) & 1, uint64_t{1700000000000} + i);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
        ++i;
    }
}
BENCHMARK(BM_XmlLine_Wq);

void BM_XmlLine_C(benchmark::State &state)
{
    char line[kLineSize];
    uint32_t i = 0;
    for (auto _ : state) {
        int n = std::snprintf(line, sizeof line,
                              "<participant id=\"%u\" name=\"%s\" state=\"%s\" audio=\"%u\" video=\"%u\" "
                              "joined=\"%llu\"/>",
                              i, kName, kState, i & 1, (i >> 1) & 1,
                              static_cast<unsigned long long>(1700000000000ull + i));
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
        ++i;
    }
}
BENCHMARK(BM_XmlLine_C);

void BM_Numbers_Wq(benchmark::State &state)
{
    char line[kLineSize];
    uint32_t i = 0;
    for (auto _ : state) {
        // Every operand is derived from i, so each iteration formats different numbers; %5u pads
        // values below 10000 to width five.
        uint32_t n = wq_snprintf(line, sizeof line, "%u %d %08x %X %L64u %5u", i * 2654435761u,
                                 -static_cast<int>(i), i, i * 7u, uint64_t{0xfedcba9876543210ull} ^ i, i & 0xffff);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
        ++i;
    }
}
BENCHMARK(BM_Numbers_Wq);

void BM_Numbers_C(benchmark::State &state)
{
    char line[kLineSize];
    uint32_t i = 0;
    for (auto _ : state) {
        int n = std::snprintf(line, sizeof line, "%u %d %08x %X %llu %5u", i * 2654435761u, -static_cast<int>(i), i,
                              i * 7u, static_cast<unsigned long long>(0xfedcba9876543210ull ^ i), i & 0xffff);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
        ++i;
    }
}
BENCHMARK(BM_Numbers_C);

void BM_Guid_Wq(benchmark::State &state)
{
    WqGuid guid;
    wq_guid_create(&guid);
    char line[kLineSize];
    for (auto _ : state) {
        // %G takes a pointer to the GUID; the C version spells out the same fields as 8-4-4-4-12
        // hex digits.
        uint32_t n = wq_snprintf(line, sizeof line, "%G", &guid);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
        // Incrementing Data1 changes the first group of digits each time, so the output is never
        // the same twice in a row.
        ++guid.Data1;
    }
}
BENCHMARK(BM_Guid_Wq);

void BM_Guid_C(benchmark::State &state)
{
    WqGuid guid;
    wq_guid_create(&guid);
    char line[kLineSize];
    for (auto _ : state) {
        int n = std::snprintf(line, sizeof line, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid.Data1,
                              guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                              guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
        ++guid.Data1;
    }
}
BENCHMARK(BM_Guid_C);

void BM_AddressPort_Wq(benchmark::State &state)
{
    IpAddress address;
    // 17 is the length of the address text; it is parsed once, outside the timed loop.
    ipAddressParse(&address, "2001:db8::1:0:0:1", 17);
    char line[kLineSize];
    for (auto _ : state) {
        // The C side's bracketed "[address]:5222" is its counterpart; both convert the binary
        // address to text on every iteration.
        uint32_t n = wq_snprintf(line, sizeof line, "%#I:%u", &address, 5222u);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_AddressPort_Wq);

void BM_AddressPort_C(benchmark::State &state)
{
    in6_addr raw;
    // The C version also parses once, then pays for inet_ntop plus snprintf per iteration.
    inet_pton(AF_INET6, "2001:db8::1:0:0:1", &raw);
    char line[kLineSize];
    for (auto _ : state) {
        char text[INET6_ADDRSTRLEN];
        inet_ntop(AF_INET6, &raw, text, sizeof text);
        int n = std::snprintf(line, sizeof line, "[%s]:%u", text, 5222u);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_AddressPort_C);

// Contains all five characters both writers escape: & < > " and '.
const char kChatText[] =
    "Let's meet at 10:30 in \"Room <B>\" & bring the slides; the agenda is at https://example.test/a?b=1&c=2";

void BM_XmlEscaped_Writer(benchmark::State &state)
{
    char storage[kLineSize];
    for (auto _ : state) {
        // A new TextBuffer over the same storage each iteration, so every pass writes from the
        // start.
        TextBuffer buffer(storage);
        buffer.writeXmlEscapedString(kChatText);
        benchmark::DoNotOptimize(storage);
    }
}
BENCHMARK(BM_XmlEscaped_Writer);

// One write per character: the naive form the run-based writer replaces.
void BM_XmlEscaped_Naive(benchmark::State &state)
{
    char storage[kLineSize];
    for (auto _ : state) {
        TextBuffer buffer(storage);
        // Each character is tested and written on its own; characters with nothing to escape still
        // cost one writeChar each.
        for (const char *p = kChatText; *p != 0; ++p) {
            switch (*p) {
            case '&': buffer.writeString("&amp;"); break;
            case '<': buffer.writeString("&lt;"); break;
            case '>': buffer.writeString("&gt;"); break;
            case '"': buffer.writeString("&quot;"); break;
            case '\'': buffer.writeString("&apos;"); break;
            default: buffer.writeChar(*p); break;
            }
        }
        benchmark::DoNotOptimize(storage);
    }
}
BENCHMARK(BM_XmlEscaped_Naive);

} // namespace

BENCHMARK_MAIN();
