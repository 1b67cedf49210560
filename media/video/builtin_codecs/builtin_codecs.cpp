/*
 * Registers this tree's non-H.264 codecs exactly once per process, with call_once making repeated
 * and concurrent calls harmless.
 */
#include "media/video/builtin_codecs/builtin_codecs.h"

#include <mutex>

#include "media/video/docv/docv_codec.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/whiteboard/whiteboard_codec.h"

void video_builtin_codecs_register()
{
    static std::once_flag once;
    std::call_once(once, [] {
        h26x_codecs_register();
        docv_codec_register();
        whiteboard_codec_register();
    });
}
