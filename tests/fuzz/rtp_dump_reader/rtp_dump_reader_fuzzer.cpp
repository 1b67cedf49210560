// The bytes of an RTP dump file: every record read back and parsed as a
// packet, as a replay tool does.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp_capture/rtp_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    media_environment_initialise(-1);
    size_t offset = 0;
    rtp_file_record r;
    while (rtp_file_read_record(data, size, &offset, &r) == RTP_FILE_RECORD) {
        if (r.data + r.length > data + size || offset > size)
            __builtin_trap();
        rtp_packet *p = rtp_packet_create_from_data(nullptr, r.data, r.length, "dump", false);
        uint8_t element[16];
        rtp_packet_get_header_extension(p, 1, element, sizeof element);
        rtp_packet_release(p);
    }
    return 0;
}
