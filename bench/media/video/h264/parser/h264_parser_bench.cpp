// The parse-only parser against the full decoder, one thread, on the same
// RTP payloads of a stream (single NAL units, FU-A above 1200 bytes): a
// CIF CABAC and a QCIF CAVLC conformance stream and a 720p stream of our
// encoder. Both count the pictures they finished.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/video/h264/decoder/h264_decoder.h"
#include "media/video/h264/parser/h264_parser.h"
#include "media/video/mhint/mhint.h"
#include "tests/kit/h264/conformance_file.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"
#include "tests/media/video/h264/parser/h264_parser_test_support.h"

namespace {

// Decoder output callback: each picture is released as soon as it is delivered, so no frames pile
// up across a pass. The picture count comes from the decoder's stats, not from this callback.
void release_output(void *, const h264_decoder_output *out) { h264_decoded_picture_release(out->picture); }

// The stream is either read from a conformance file under "h264/" or, when file is null,
// synthesized at 1280x720 with the other arguments passed as they stand. It is split at Annex B
// start codes and packetised at 1200 bytes once, before timing. Each iteration then feeds every
// payload to a fresh parser or decoder and adds that instance's finished-picture count to
// pictures.
void run(benchmark::State &state, const char *file, bool parse_only)
{
    std::vector<uint8_t> stream =
        file ? H264Kit::readBytes(H264Kit::conformancePath(std::string("h264/") + file))
             : synthesized_stream(1280, 720, 10, 28.0f);
    // An empty byte vector means the file could not be read, so the benchmark is skipped rather
    // than timing an empty run.
    if (stream.empty()) {
        state.SkipWithError("conformance stream missing (HALYARD_CONFORMANCE_DIR)");
        return;
    }
    std::vector<access_unit> units = packetise(split_annexb(stream), 1200);
    uint64_t pictures = 0;
    for (auto _ : state) {
        // A new parser or decoder is made on every iteration so each pass starts from no state. In
        // both modes, creation and destruction fall inside the timed region.
        h264_parser *parser = parse_only ? h264_parser_create(nullptr) : nullptr;
        h264_decoder *decoder = nullptr;
        if (!parse_only) {
            h264_decoder_create_params params = {};
            params.output = release_output;
            params.flags = 1;
            params.codec_name = "h264";
            params.name = "bench";
            decoder = h264_decoder_create(&params);
        }
        // The sequence number rises by one per payload across the whole stream, so both paths see
        // contiguous RTP numbering. Being uint16_t, it wraps after 65535.
        uint16_t sequence = 0;
        for (const access_unit &au : units)
            for (const parser_payload &p : au.payloads) {
                if (parse_only) {
                    h264_parser_packet packet = {p.bytes.data(), p.bytes.size(), sequence++, 0x1234, au.timestamp,
                                                 au.timestamp, 0};
                    h264_parser_parse_packet(parser, &packet);
                    // The hints produced by each packet are taken and destroyed at once, so they
                    // do not accumulate over the pass.
                    mhint_destroy(h264_parser_take_hints(parser));
                } else {
                    h264_rtp_input in = {p.bytes.data(), p.bytes.size(), sequence++, 0x1234, au.timestamp,
                                         au.timestamp, 0};
                    h264_decoder_decode_payload_packet(decoder, &in);
                }
            }
        if (parse_only) {
            h264_parser_stats stats;
            h264_parser_get_stats(parser, &stats);
            pictures += stats.pictures;
            h264_parser_destroy(parser);
        } else {
            // Flushing before reading stats lets pictures still held inside the decoder be output
            // and counted.
            h264_decoder_flush(decoder);
            h264_decoder_stats stats;
            h264_decoder_get_stats(decoder, &stats);
            pictures += stats.pictures;
            h264_decoder_destroy(decoder);
        }
    }
    // kIsRate divides the picture total over all iterations by the elapsed time, giving pictures
    // per second.
    state.counters["pictures_per_s"] = benchmark::Counter((double)pictures, benchmark::Counter::kIsRate);
}

// Each stream runs through both paths with identical arguments, so each Parser row pairs with a
// Decoder row.
void BM_ParserCifCabac(benchmark::State &s) { run(s, "test_cif_P_CABAC_slice.264", true); }
void BM_DecoderCifCabac(benchmark::State &s) { run(s, "test_cif_P_CABAC_slice.264", false); }
void BM_ParserQcifCavlc(benchmark::State &s) { run(s, "BA_MW_D.264", true); }
void BM_DecoderQcifCavlc(benchmark::State &s) { run(s, "BA_MW_D.264", false); }
void BM_Parser720p(benchmark::State &s) { run(s, nullptr, true); }
void BM_Decoder720p(benchmark::State &s) { run(s, nullptr, false); }

} // namespace

BENCHMARK(BM_ParserCifCabac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderCifCabac)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserQcifCavlc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecoderQcifCavlc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parser720p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decoder720p)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
