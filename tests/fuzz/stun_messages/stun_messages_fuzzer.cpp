// Fuzz target over the STUN parser and every getter. The first input byte
// chooses how the message is read (plain, or behind a ChannelData header);
// the rest is the datagram, copied into an exact-size buffer.

#include <cstdint>
#include <cstring>
#include <vector>

#include "protocols/demux/packet_demux.h"
#include "protocols/ice/stun/message.h"

using namespace Ice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty input has no mode byte; inputs over 70000 bytes are skipped.
    if (size < 1 || size > 70000)
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> bytes(data + 1, data + size);
    const uint32_t length = static_cast<uint32_t>(bytes.size());

    TurnChannelDataFrame frame;
    // The same bytes also go through the ChannelData and RTP header readers. Their results are
    // ignored; only their reads of the exact-size buffer are exercised.
    packetParseTurnChannelData(bytes.data(), length, &frame);
    rtpHeaderLength(bytes.data(), length);
    uint8_t extension[16];
    // The low four mode bits pick the extension id, and bit 0x10 cuts the output to 2 bytes so the
    // truncating copy runs too.
    rtpGetHeaderExtension(bytes.data(), length, mode & 0x0F, extension, mode & 0x10 ? 2 : sizeof extension);

    // The message is static and reused across inputs, so reset must clear whatever the previous
    // parse left.
    static StunMessage message;
    message.reset();
    // Bit 0x80 switches to prefixed reading after reset and before parse.
    if (mode & 0x80)
        message.resetForPrefixed(0x4001);
    if (!message.parse(bytes.data(), length))
        return 0;

    static const uint16_t types[] = {
        STUN_ATTR_MAPPED_ADDRESS, STUN_ATTR_USERNAME, STUN_ATTR_ERROR_CODE, STUN_ATTR_LIFETIME,
        STUN_ATTR_ALTERNATE_SERVER, STUN_ATTR_MAGIC_COOKIE, STUN_ATTR_XOR_PEER_ADDRESS, STUN_ATTR_DATA,
        STUN_ATTR_REALM, STUN_ATTR_NONCE, STUN_ATTR_XOR_RELAYED_ADDRESS, STUN_ATTR_XOR_MAPPED_ADDRESS,
        STUN_ATTR_RESERVATION_TOKEN, STUN_ATTR_PRIORITY, STUN_ATTR_MS_XOR_MAPPED_ADDRESS,
        STUN_ATTR_MS_SEQUENCE_NUMBER, STUN_ATTR_ICE_CONTROLLING, STUN_ATTR_ZELTO_PERCENTAGE,
    };
    uint8_t buffer[64];
    for (uint16_t type : types) {
        const uint8_t *value;
        uint16_t valueLength;
        // find returns a pointer into bytes. Reading the value's last byte catches a reported
        // length that runs past the buffer.
        if (message.find(type, &value, &valueLength) && valueLength > 0)
            buffer[0] = value[valueLength - 1];  // the whole value must be readable
        // Every getter is tried on every listed type, including types whose value has another
        // size, so each getter's length checks meet mismatched attributes.
        message.getBytes(type, buffer, sizeof buffer);
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        message.getUint8(type, &u8);
        message.getUint16(type, &u16);
        message.getUint32(type, &u32);
        message.getUint64(type, &u64);
        IpAddress address;
        uint16_t port;
        message.getAddress(type, &address, &port);
        message.getXorAddress(type, &address, &port);
        IpAddress all[4];
        uint16_t ports[4];
        message.getAllXorAddresses(type, all, ports, 4);
        message.countAttributes(type);
    }
    uint32_t code;
    char reason[32];
    message.getErrorCode(&code, reason, sizeof reason);
    // The second call, with a null reason and size 0, runs the path that writes no text.
    message.getErrorCode(&code, nullptr, 0);
    uint32_t value;
    message.getPercentage("cur", &value);
    message.getPercentage("avg", &value);
    message.hasMsMagicCookie();
    static const uint8_t key[16] = {1, 2, 3};
    // Both integrity schemes run over the parsed message with one fixed 16-byte key; the results
    // are ignored.
    message.verifyMessageIntegrity(key, sizeof key, STUN_INTEGRITY_RFC5389);
    message.verifyMessageIntegrity(key, sizeof key, STUN_INTEGRITY_MICROSOFT);
    uint32_t bodyLength;
    message.getBody(&bodyLength);
    char text[256];
    message.dump(text, sizeof text);
    // Reads the last byte of every attribute value, including types absent from the list above.
    message.forEachAttribute([](void *, uint16_t, const uint8_t *v, uint16_t n) {
        volatile uint8_t sink = n > 0 ? v[n - 1] : 0;
        (void)sink;
    }, nullptr);
    uint32_t offset, dataLength;
    // Works on the raw bytes again rather than on the parsed message.
    stunExtractDataIndication(bytes.data(), length, &offset, &dataLength);
    return 0;
}
