/*
 * Frames one NAL unit as a four-byte start code, the header byte and the escaped payload. The size
 * bound allows one inserted byte per two payload bytes, plus the header.
 */
#include "media/video/h264/packetise/h264_annexb_writer.h"

#include "media/video/h264/packetise/h264_packet_output.h"

size_t h264_annexb_bound(size_t length)
{
    return 5 + length + length / 2 + 1;
}

size_t h264_annexb_write_nal(uint8_t header, const uint8_t *payload, size_t length, uint8_t *out)
{
    if ((header & 0x1F) == 30 || (!payload && length))
        return 0;
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    out[4] = header;
    return 5 + (length ? h264_emulation_prevention(payload, length, out + 5) : 0);
}
