// SDP read and write throughput for a two-media offer with 20 codecs and 10
// candidates per media. "--dump-sdp=<file>" writes the same text for the
// sdp-transform comparison (transform_bench.js) and exits.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/protocols/sdp/test_support.h"

namespace {

constexpr uint32_t CODECS_PER_MEDIA = 20;
constexpr uint32_t CANDIDATES_PER_MEDIA = 10;

// Built on first call and kept for the process. The parse benchmark and --dump-sdp both use it, so
// the dumped text is exactly the text parsed here.
const std::string &offerText()
{
    static const std::string text = [] {
        SessionDescriptionPtr offer = makeOffer(CODECS_PER_MEDIA, CANDIDATES_PER_MEDIA);
        return writeSdp(offer.get());
    }();
    return text;
}

// The offer is built once before timing. Each iteration writes it into the same 16384-byte static
// buffer.
void BM_SdpWrite(benchmark::State &state)
{
    SessionDescriptionPtr offer = makeOffer(CODECS_PER_MEDIA, CANDIDATES_PER_MEDIA);
    static char buffer[16384];
    for (auto _ : state) {
        uint32_t length = sdpWriteSessionDescription(buffer, sizeof buffer, offer.get());
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdpWrite);

// A new parser over the 4096-byte scratch buffer is made every iteration. The description taken
// from it is destroyed in the same iteration, so nothing accumulates. Bytes processed is the text
// length times iterations.
void BM_SdpParse(benchmark::State &state)
{
    const std::string &text = offerText();
    static char scratch[4096];
    for (auto _ : state) {
        SdpParser parser(scratch, sizeof scratch);
        bool ok = parser.parse(text.data(), static_cast<uint32_t>(text.size()));
        SessionDescription *description = parser.takeSessionDescription();
        benchmark::DoNotOptimize(ok);
        SessionDescription::destroy(description);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SdpParse);

} // namespace

int main(int argc, char **argv)
{
    // Checked before benchmark::Initialize. The file name is the text after the 11-character
    // "--dump-sdp=" prefix. The program returns 1 if the file cannot be opened.
    if (argc > 1 && std::strncmp(argv[1], "--dump-sdp=", 11) == 0) {
        FILE *file = std::fopen(argv[1] + 11, "wb");
        if (file == nullptr)
            return 1;
        std::fwrite(offerText().data(), 1, offerText().size(), file);
        std::fclose(file);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
