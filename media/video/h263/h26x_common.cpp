/*
 * Helpers shared by the H.263 and H.261 decoders. They turn a decoded codec picture into a tagged
 * videosurface, fill a new decoder's owner fields and bit buffer from its create params, and
 * report a decode error through the node's output callback. None of them keeps state; each works
 * only on the values its caller passes.
 */
#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/video/bitbuffer/bitbuffer.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/h263/h26x_internal.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/avcodec_video/avcodec_video.h"

videosurface *h26x_surface_of(const avcv_picture *p, uint64_t x_timestamp, uint32_t ssrc, bool intra,
                              media_clock *clock)
{
    // The timestamp and SSRC are passed by address into the surface constructor.
    videosurface *s = videosurface_from_yuv420(p->width, p->height, p->y, p->u, p->v, p->stride_y, p->stride_u,
                                               p->stride_v, &x_timestamp, &ssrc);
    if (s == nullptr)
        return nullptr;
    videosurface_set_creation_time_now(s, clock);
    // Set only for intra pictures, so predicted pictures keep the surface's default flags.
    if (intra)
        s->metadata.flags |= VIDEOSURFACE_FLAG_INTRA;
    return s;
}

bool h26x_decoder_setup(const video_decoder_create_params *params, size_t bit_buffer_bytes,
                        video_decoder_output_fn *output, void **output_argument, media_clock **clock,
                        bitbuffer **bb)
{
    *output = params != nullptr ? params->output : nullptr;
    *output_argument = params != nullptr ? params->output_argument : nullptr;
    *clock = params != nullptr && params->environment != nullptr ? params->environment->default_clock : nullptr;
    // With no params, or no environment clock, the process default clock is used.
    if (*clock == nullptr)
        *clock = media_environment_get_default_clock();
    *bb = bitbuffer_create(bit_buffer_bytes);
    // The owner fields are filled even when this returns false; only the bit buffer decides the
    // result.
    return *bb != nullptr;
}

void h26x_report_error(video_decoder_output_fn output, void *argument, uint32_t error_code)
{
    wq_debugout("h263dec err", error_code);
    // Without an output callback, the error only reaches the debug trace.
    if (output == nullptr)
        return;
    video_decoder_output out{};
    // A record with status 1 and no picture tells the node that decoding failed with error_code.
    out.status = 1;
    out.error_code = error_code;
    output(argument, &out);
}
