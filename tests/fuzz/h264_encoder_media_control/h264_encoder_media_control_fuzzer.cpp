#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/encoder/h264_parameter_sets.h"

namespace {

// A fixed clock, so that hello acknowledgements are reproducible.
uint64_t fixed_90khz(void *) { return 123456789; }
uint64_t fixed_us(void *) { return 987654321; }
const h264_encoder_owner kOwner = {fixed_90khz, fixed_us, nullptr};

void drop_nal(void *, uint8_t, const uint8_t *, size_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
    (void)quiet;
    h264_encoder_create_params params = {};
    params.codec_name = "h264";
    params.name = "fuzz";
    params.owner = &kOwner;
    h264_encoder *enc = h264_encoder_create(&params);
    h264_nal_sink sink = {drop_nal, nullptr};
    h264_encoder_set_nal_sink(enc, &sink);
    h264_encoder_set_picture_size(enc, 640, 360);
    h264_encoder_media_control(enc, data, size);
    uint8_t pending[64];
    h264_encoder_get_pending_message(enc, pending, sizeof(pending));
    // whatever the far end sent must leave a queue the SEI writer can drain
    h264_encoder_write_media_control_sei(enc);
    h264_encoder_destroy(enc);
    return 0;
}
