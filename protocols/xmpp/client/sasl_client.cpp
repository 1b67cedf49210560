/*
 * Runs SASL PLAIN over a ClientTransport. setCredentials builds and base64-encodes the message,
 * start sends it, and any challenge aborts the exchange. decodePlain takes such a message apart,
 * and wipeSecret zeroes buffers that held one.
 */
#include "protocols/xmpp/client/sasl_client.h"

#include <cstring>

#include "common/text_utils/wq_base64.h"

namespace AuthClient {

void wipeSecret(std::string &secret)
{
    // The zeroes are written through a volatile pointer so that the stores are not dropped as dead
    // writes before clear.
    volatile char *bytes = secret.empty() ? nullptr : &secret[0];
    for (size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
    secret.clear();
}

SaslPlainClient::~SaslPlainClient()
{
    clearCredentials();
}

void SaslPlainClient::setCredentials(const std::string &authorization, const std::string &authentication,
                                     const std::string &password)
{
    std::string message;
    // E.g. an empty authorization, authentication "u" and password "p" give the 4 bytes NUL u NUL
    // p before encoding.
    message.reserve(authorization.size() + authentication.size() + password.size() + 2);
    message.append(authorization);
    message.push_back('\0');
    message.append(authentication);
    message.push_back('\0');
    message.append(password);
    // Any earlier encoding is zeroed before it is replaced; the plain message is zeroed once it
    // has been encoded.
    wipeSecret(m_encoded);
    m_encoded = writeBase64ByteArray(message.data(), static_cast<uint32_t>(message.size()), false);
    wipeSecret(message);
    // Appended on every call, after any pairs already in the list.
    m_headers.emplace_back("X-zelto-userId", authentication);
}

void SaslPlainClient::clearCredentials()
{
    wipeSecret(m_encoded);
}

void SaslPlainClient::start()
{
    m_transport->sendSaslInitiation(m_headers, mechanismName(), m_encoded.data(),
                                    static_cast<uint32_t>(m_encoded.size()));
}

void SaslPlainClient::challenge(const char *, uint32_t)
{
    m_transport->sendSaslAbort(m_headers);
}

bool decodePlain(const char *text, uint32_t length, std::string &authorization, std::string &authentication,
                 std::string &password)
{
    const char *newline = static_cast<const char *>(std::memchr(text, '\n', length));
    // Only the text before the first newline is decoded.
    uint32_t used = newline != nullptr ? static_cast<uint32_t>(newline - text) : length;
    std::vector<uint8_t> decoded = readBase64ByteArray(text, used, false);
    if (decoded.empty())
        return false;
    const char *bytes = reinterpret_cast<const char *>(decoded.data());
    size_t size = decoded.size();
    const char *first = static_cast<const char *>(std::memchr(bytes, '\0', size));
    if (first == nullptr)
        return false;
    size_t afterFirst = static_cast<size_t>(first - bytes) + 1;
    // The second NUL is searched for after the first one; every byte after it, including any
    // further NUL, goes into the password.
    const char *second = static_cast<const char *>(std::memchr(first + 1, '\0', size - afterFirst));
    if (second == nullptr)
        return false;
    authorization.assign(bytes, first);
    authentication.assign(first + 1, second);
    password.assign(second + 1, bytes + size);
    // E.g. NUL u NUL p decodes to authorization u, authentication u and password p.
    if (authorization.empty())
        authorization = authentication;
    std::memset(decoded.data(), 0, decoded.size());
    return true;
}

} // namespace AuthClient
