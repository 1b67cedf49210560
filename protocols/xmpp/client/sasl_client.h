#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Jwt {
class Jwt;
}

// The authentication client: a SASL mechanism run over a transport it does
// not know (the XMPP stream, or a request/response transport with headers).
namespace AuthClient {

// Ordered (name, value) header pairs handed to every send operation.
typedef std::vector<std::pair<std::string, std::string>> HeaderList;

// What a mechanism needs of its transport. Called on the thread that runs
// the mechanism; the transport outlives the mechanism.
class ClientTransport {
public:
    virtual ~ClientTransport() = default;
    // The value of a header of the response being handled; empty when absent.
    virtual void getResponseHeader(std::string &out, const void *response, const char *name) = 0;
    // A token obtained at the end of the exchange (not owned; valid only
    // during the call).
    virtual void tokenReceived(Jwt::Jwt *token) = 0;
    virtual void authenticationFailed() = 0;
    // data: the mechanism's encoded message (may be null with length 0).
    virtual void sendSaslInitiation(const HeaderList &headers, const char *mechanism, const char *data,
                                    uint32_t length) = 0;
    virtual void sendSaslResponse(const HeaderList &headers, const char *data, uint32_t length) = 0;
    virtual void sendSaslAbort(const HeaderList &headers) = 0;
};

// One claim of the claims list.
struct Claim {
    uint32_t kind; // CLAIM_KIND_USER or CLAIM_KIND_ROOMLET
    std::string userId;
    uint8_t roomletId[16];
};

constexpr uint32_t CLAIM_KIND_USER = 0;
constexpr uint32_t CLAIM_KIND_ROOMLET = 1;
constexpr int32_t CLAIMS_DEFAULT_VALIDITY = 30;

// An abstract mechanism. transport is not owned and must outlive it.
class SaslClientInterface {
public:
    explicit SaslClientInterface(ClientTransport *transport) : m_validity(CLAIMS_DEFAULT_VALIDITY), m_transport(transport) {}
    virtual ~SaslClientInterface() = default;

    // Sends the initiation through the transport.
    virtual void start() = 0;
    virtual const char *mechanismName() const = 0;
    // A server challenge (data as received).
    virtual void challenge(const char *data, uint32_t length) = 0;

    const HeaderList &headers() const { return m_headers; }

protected:
    int32_t m_validity;
    std::vector<Claim> m_claims;
    ClientTransport *m_transport;
    HeaderList m_headers;
};

// PLAIN (RFC 4616): one initial response, no challenges.
class SaslPlainClient : public SaslClientInterface {
public:
    explicit SaslPlainClient(ClientTransport *transport) : SaslClientInterface(transport) {}
    ~SaslPlainClient() override;

    // Builds authzid NUL authcid NUL password in standard base64 (padded) and
    // adds the header pair ("X-zelto-userId", authentication). Replaces any
    // earlier credentials.
    void setCredentials(const std::string &authorization, const std::string &authentication,
                        const std::string &password);
    // Forgets the encoded credentials (they hold the password).
    void clearCredentials();

    void start() override;
    const char *mechanismName() const override { return "PLAIN"; }
    // PLAIN has no challenge: any challenge aborts the exchange.
    void challenge(const char *data, uint32_t length) override;

    const std::string &encodedResponse() const { return m_encoded; }

private:
    std::string m_encoded;
};

// Decodes a PLAIN message (base64 up to the first newline) and splits it at
// its two NUL bytes; an empty authorization identity becomes the
// authentication identity. False when it does not decode or lacks a NUL.
bool decodePlain(const char *text, uint32_t length, std::string &authorization, std::string &authentication,
                 std::string &password);

// Overwrites a string's bytes before it is released (it held a secret).
void wipeSecret(std::string &secret);

} // namespace AuthClient
