// Certificate name checks on a DER certificate from the input. The first
// byte chooses the XMPP flag (bit 0) and the host (bits 1-3); the rest is
// the certificate.

#include <cstddef>
#include <cstdint>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/wq_ssl/verify.h"

namespace {
const char *const HOSTS[] = {
    "example.com", "mail.example.com", "192.0.2.7", "2001:db8::1",
    "a.b.example.com", "MAIL.Example.COM.", "leaf", "",
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    bool xmpp = data[0] & 1;
    const char *host = HOSTS[(data[0] >> 1) & 7];
    const unsigned char *cursor = data + 1;
    X509 *certificate = d2i_X509(nullptr, &cursor, static_cast<long>(size - 1));
    if (!certificate)
        return 0;
    wq_ssl_check_subject_alt_names(host, certificate, xmpp);
    wq_ssl_check_common_name(host, certificate);
    X509_check_issued(certificate, certificate);
    X509_free(certificate);
    return 0;
}
