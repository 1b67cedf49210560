// Received DTLS datagrams: the input is a series of datagrams, each a
// 2-byte big-endian length and its bytes, fed to a fresh server session.
// Every datagram also goes through the record framing check on its own, in
// an exact-size copy.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/wq_ssl/wq_ssl.h"
#include "common/wq_ssl/dtls_srtp.h"

namespace {

constexpr size_t LENGTH_PREFIX_BYTES = 2;
constexpr uint32_t OUTGOING_BUFFER_BYTES = 1516;

class NullHandler : public Ssl::DtlsSrtpEventHandler {
public:
    void onDtlsDataToSend() override {}
    void onDtlsComplete() override {}
};

bool initialise()
{
    // A private identity folder keeps the run from reading a real identity.
    wq_ssl_set_identity_folder("/nonexistent-halyard-fuzz");
    return wq_ssl_initialise(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = initialise();
    if (!ready)
        abort();
    NullHandler handler;
    Ssl::DtlsSrtpInterface *session = Ssl::createDtlsSrtp(&handler, Ssl::DTLS_HASH_SHA256, nullptr);
    if (!session)
        abort();
    session->startAsServer();
    size_t offset = 0;
    uint8_t outgoing[OUTGOING_BUFFER_BYTES];
    while (size - offset >= LENGTH_PREFIX_BYTES) {
        size_t length = (static_cast<size_t>(data[offset]) << 8) | data[offset + 1];
        offset += LENGTH_PREFIX_BYTES;
        if (length > size - offset)
            length = size - offset;
        std::vector<uint8_t> datagram(data + offset, data + offset + length);
        offset += length;
        Ssl::dtlsDatagramIsWellFramed(datagram.data(), datagram.size());
        session->handleIncoming(datagram.data(), static_cast<uint32_t>(datagram.size()));
        while (session->readOutgoing(outgoing, sizeof outgoing) > 0) {
        }
    }
    uint8_t fingerprint[Ssl::DTLS_FINGERPRINT_MAX_BYTES];
    session->getRemoteFingerprint(fingerprint, sizeof fingerprint);
    session->getSrtpKeys(fingerprint, sizeof fingerprint, nullptr, nullptr);
    delete session;
    return 0;
}
