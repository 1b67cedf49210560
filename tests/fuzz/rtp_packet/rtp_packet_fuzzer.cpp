// Arbitrary datagrams through the RTP parser, the CSRC reader and the
// one-byte extension walk (get and set of every ID), then a copy.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

// Parses each input twice, first dropping and then keeping padding, with one context created on
// the first call and kept for the process. Each parse reads the CSRC list into a 15-entry array,
// then reads every extension ID from 0 to 15 into a 16-byte buffer and writes back any it finds,
// before copying the packet and releasing both. It traps when a read reports more than 16 bytes,
// or when a valid non-FEC packet's header length exceeds its total length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static rtp_context *rtp = rtp_context_create(nullptr, media_environment_get_default_clock(), "fuzz");
    for (bool keep_padding : {false, true}) {
        rtp_packet *p = rtp_packet_create_from_data(rtp, data, size, "fuzz", keep_padding);
        uint32_t csrcs[15];
        rtp_packet_get_csrcs(p, csrcs);
        uint8_t out[16];
        for (int id = 0; id < 16; id++) {
            const size_t n = rtp_packet_get_header_extension(p, id, out, sizeof out);
            if (n > 16)
                __builtin_trap();
            if (n > 0)
                rtp_packet_set_header_extension(p, id, out, n);
        }
        if ((p->flags & RTP_PACKET_VALID) && !(p->flags & RTP_PACKET_IS_FEC) && p->header_length > p->length)
            __builtin_trap();
        rtp_packet *copy = rtp_packet_copy(rtp, p, "fuzz copy");
        rtp_packet_release(copy);
        rtp_packet_release(p);
    }
    return 0;
}
