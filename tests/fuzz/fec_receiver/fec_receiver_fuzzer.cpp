// Splits the input into datagrams (2-byte big-endian length, then bytes) and
// feeds them to a FEC receiver: plain FEC packets by their first byte, the
// rest as media; every fourth datagram is also tried as an encapsulated FEC
// packet. After each one a rebuild is requested for the numbers around it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "common/memory_allocator/provider_basic.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/fec/fec_receiver.h"
#include "media/media_common/fec/rfc5109.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/rtp/rtp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
    static media_block_allocator *allocator = media_block_allocator_create(provider, "fuzz fec", 8);
    static media_clock *clock = media_clock_create(allocator, -1);
    static rtp_context *rtp = rtp_context_create(nullptr, clock, "fuzz fec");
    for (int mode : {RFC5109_MODE_PLAIN, RFC5109_MODE_ENCAPSULATED}) {
        fec_receiver *r = fec_receiver_create(allocator, rtp, 90000);
        fec_receiver_set_mode(r, mode);
        size_t at = 0;
        int index = 0;
        while (at + 2 <= size) {
            const size_t length = static_cast<size_t>((data[at] << 8) | data[at + 1]);
            at += 2;
            const size_t n = length < size - at ? length : size - at;
            rtp_packet *p = rtp_packet_create_from_data(rtp, data + at, n, "fuzz", false);
            at += n;
            if (mode == RFC5109_MODE_ENCAPSULATED && (index % 4) == 3 && (p->flags & RTP_PACKET_VALID))
                p->flags |= RTP_PACKET_IS_FEC;
            media_clock_advance(clock, 1000);
            fec_receiver_receive(r, p);
            for (int d = -2; d <= 2; d++) {
                rtp_packet *rebuilt = fec_receiver_rebuild(r, static_cast<uint16_t>(p->sequence_number + d));
                if (rebuilt != nullptr && rebuilt->length > rebuilt->capacity)
                    __builtin_trap();
                rtp_packet_release(rebuilt);
            }
            rtp_packet_release(p);
            index++;
        }
        fec_receiver_destroy(r);
    }
    return 0;
}
