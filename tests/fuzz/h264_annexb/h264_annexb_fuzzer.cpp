// The decoder's byte-stream entry over arbitrary bytes: every NAL unit
// type, parameter set and slice the input holds is parsed, decoded,
// concealed and output without reading outside the input.

#include <cstddef>
#include <cstdint>

#include "media/video/h264/decoder/h264_decoder.h"

namespace {

void release_output(void *, const h264_decoder_output *out)
{
    h264_decoded_picture_release(out->picture);
}

uint64_t fixed_clock(void *)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    h264_decoder_create_params params = {};
    params.output = release_output;
    params.flags = 1;
    params.codec_name = "h264";
    params.name = "fuzz";
    params.clock = fixed_clock;
    h264_decoder *dec = h264_decoder_create(&params);
    h264_decoder_decode_bytes(dec, data, size);
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    return 0;
}
