// Feeds one datagram to an RTCP session's receive path. The first byte
// chooses the session's switches (bit 0 Microsoft extensions, bit 1 a
// receive SRTCP key, bit 2 an SSRC range on the receive stream); the rest
// is the datagram, copied into a buffer of exactly its size.

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/ip_address/ip_address.h"
#include "protocols/rtcp/rtcp.h"

namespace {

class NullSender : public Rtcp::NetworkSender {
public:
    bool send(const uint8_t *, uint32_t) override { return true; }
};

// Reads every argument it is handed, so the sanitizers see bad pointers.
class TouchingHandler : public Rtcp::EventHandler {
public:
    void onNack(void *, const uint8_t *fci, uint32_t words) override { touch(fci, words * 4); }
    void onTmmbr(void *, const Rtcp::TmmbrEntry *e, uint32_t count) override { touch(e, count * sizeof *e); }
    void onApplicationFeedback(void *, const uint8_t *fci, uint32_t length) override { touch(fci, length); }
    void onRtpFeedback(void *, uint8_t, const uint8_t *fci, uint32_t length) override { touch(fci, length); }
    void onSli(void *, const Rtcp::SliDetails &d) override { touch(d.fci, d.fciLength); }
    void onApp(uint32_t, uint32_t, uint8_t, const uint8_t *data, uint32_t length) override { touch(data, length); }
    void onSenderReportExtension(uint32_t, const uint8_t *b, uint32_t length) override { touch(b, length); }
    void onReceiverReportExtension(uint32_t, const uint8_t *b, uint32_t length) override { touch(b, length); }
    void onVideoSourceRequest(void *, const Rtcp::VideoSourceRequest &r) override
    {
        for (uint32_t i = 0; i < r.entryCount; ++i)
            sum += r.entries[i].maxPixels;
    }
    void onDominantSpeakerHistory(void *, const Rtcp::DominantSpeakerHistory &h) override
    {
        for (uint32_t i = 0; i < h.count; ++i)
            sum += h.sources[i];
    }
    volatile uint32_t sum = 0;

private:
    void touch(const void *p, uint32_t n)
    {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        for (uint32_t i = 0; i < n; ++i)
            sum += b[i];
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    uint8_t config = data[0];
    std::vector<uint8_t> packet(data + 1, data + size);

    NullSender sender;
    TouchingHandler handler;
    Rtcp::Session session(&sender, &handler);
    static int owners[3];
    session.setMicrosoftExtensions(config & 1);
    session.setSsrc(0, 0x11223344);
    session.setSsrc(1, 0x55667788);
    session.addTxStream(&owners[0], 0);
    session.addTxStream(&owners[1], 1);
    Rtcp::RxStream *rx = session.addRxStream(&owners[2], 0);
    session.addRxStatistics(rx, Rtcp::RxStreamStatistics{0x99AABBCC, 1, 10, 100, 5, 1200});
    if (config & 4)
        session.setRxStreamSsrcRange(rx, 0x99AABB00, 0x99AABBFF);
    if (config & 2) {
        SrtpCryptoParams params;
        SrtpCryptoParams::init(&params);
        params.suite = SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80;
        for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
            params.keySalt[i] = static_cast<uint8_t>(i);
        session.setRxSrtcpPolicy(&params);
    }
    IpAddress remote;
    ipAddressParse(&remote, "127.0.0.1", 9);
    session.setRemoteAddress(&remote, 5005);
    session.receive(packet.data(), static_cast<uint32_t>(packet.size()), 1000, &remote, 5005);
    session.receive(packet.data(), static_cast<uint32_t>(packet.size()), 1250, &remote, 5005);
    // A report pass afterwards reads what the receive path stored.
    session.sendReport(true);
    return 0;
}
