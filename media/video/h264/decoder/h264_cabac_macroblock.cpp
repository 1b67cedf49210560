// The CABAC macroblock layer (clause 9.3).

#include "media/video/h264/decoder/h264_decoder_internal.h"

int h264_cabac_decode_slice_data(h264_slice *s)
{
    h264_error_record(&s->error_status, H264_ERR_UNSUPPORTED_CABAC);
    return s->first_mb;
}
