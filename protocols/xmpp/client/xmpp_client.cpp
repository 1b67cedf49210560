/*
 * Implements the client end of an XMPP connection on top of Common. A state machine, driven by the
 * parser's negotiation callbacks, walks each stream's features through STARTTLS, zlib compression,
 * SASL PLAIN and resource binding, restarting the stream after each of the first three, and then
 * reports the live session through sessionEstablished. m_offered is rebuilt from every features
 * element, and featureDecision picks the next step from it together with the TLS, compression and
 * authentication flags. The client also acts as the PLAIN mechanism's transport and builds rosters
 * over itself.
 */
#include "protocols/xmpp/client/xmpp_client.h"

#include <cassert>
#include <cstring>
#include <mutex>

#include "common/memory_allocator/provider_basic.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "protocols/xmpp/client/roster.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/timer.h"

namespace Xmpp {

namespace {

// An element matches only when both its namespace and its local name match; isElement checks the
// two together.
constexpr char NS_STREAMS[] = "http://etherx.jabber.org/streams";
constexpr char NS_TLS[] = "urn:ietf:params:xml:ns:xmpp-tls";
constexpr char NS_COMPRESS_FEATURE[] = "http://jabber.org/features/compress";
constexpr char NS_COMPRESS[] = "http://jabber.org/protocol/compress";
constexpr char NS_SASL[] = "urn:ietf:params:xml:ns:xmpp-sasl";
constexpr char NS_BIND[] = "urn:ietf:params:xml:ns:xmpp-bind";
constexpr char NS_SESSION[] = "urn:ietf:params:xml:ns:xmpp-session";

// streamStart joins the declaration, STREAM_OPENING, the domain and STREAM_OPENING_END. A domain
// of at most DOMAIN_BYTES - 1 bytes is used; a longer one becomes empty.
constexpr char STREAM_DECLARATION[] = "<?xml version=\"1.0\"?>";
constexpr char STREAM_OPENING[] = "<stream:stream xmlns:stream=\"http://etherx.jabber.org/streams\" version=\"1.0\" "
                                  "xmlns=\"jabber:client\" to=\"";
constexpr char STREAM_OPENING_END[] = "\">";
constexpr uint32_t STREAM_HEADER_BYTES = 1024;
constexpr uint32_t DOMAIN_BYTES = 128;

constexpr char STARTTLS_REQUEST[] = "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>";
constexpr char COMPRESS_REQUEST[] =
    "<compress xmlns=\"http://jabber.org/protocol/compress\"><method>zlib</method></compress>";
constexpr char BIND_REQUEST[] = "<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/>";

// sendSaslInitiation closes the mechanism attribute with SASL_AUTH_ATTRIBUTE_END and wraps the
// data, or ends with SASL_AUTH_EMPTY_END when there is no data.
constexpr char SASL_AUTH_OPENING[] = "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"";
constexpr char SASL_AUTH_ATTRIBUTE_END[] = "\">";
constexpr char SASL_AUTH_EMPTY_END[] = "\"/>";
constexpr char SASL_AUTH_CLOSE[] = "</auth>";
constexpr char SASL_RESPONSE_OPENING[] = "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">";
constexpr char SASL_RESPONSE_CLOSE[] = "</response>";
constexpr char SASL_ABORT[] = "<abort xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"/>";

constexpr uint32_t CLIENT_PROVIDER_ALIGNMENT = 16;

// Indexed by ClientType value; entry 0 is never used because setClientType returns for 0.
const char *const CLIENT_TYPE_NAMES[] = {"", "phone", "handheld", "web", "pc", "script"};

// Exact match of a counted text against a terminated one; zero lengths skip memcmp, so a null name
// of length 0 matches only the empty string.
bool is(const char *text, uint32_t length, const char *expected)
{
    size_t expectedLength = std::strlen(expected);
    return length == expectedLength && (length == 0 || std::memcmp(text, expected, length) == 0);
}

// A null uri (no namespace) never matches, whatever the name.
bool isElement(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength, const char *ns,
               const char *local)
{
    return uri != nullptr && is(uri, uriLength, ns) && is(name, nameLength, local);
}

// All or nothing: the text and its terminator must fit, or the buffer is emptied and 0 is
// returned; e.g. 5 bytes need a size of 6 or more. An empty text also returns 0, so callers cannot
// tell the two cases apart.
uint32_t copyOut(char *buffer, uint32_t size, const char *text, size_t length)
{
    if (buffer == nullptr || size == 0)
        return 0;
    if (length + 1 > size) {
        buffer[0] = 0;
        return 0;
    }
    std::memcpy(buffer, text, length);
    buffer[length] = 0;
    return static_cast<uint32_t>(length);
}

} // namespace

// TLS is used and required unless connect says otherwise, and m_plain sends through this client.
// m_ping takes m_discovery.get(), which relies on m_discovery being declared before m_ping.
Client::Client(CommonEventHandler *handler, MemoryAllocator *provider, uint32_t requestCount,
               NetworkFactory networkFactory, void *factoryUser)
    : Common(handler, provider, requestCount, networkFactory, factoryUser),
      m_state(CLIENT_STATE_IDLE),
      m_tlsActive(false),
      m_authenticated(false),
      m_compressionActive(false),
      m_compressionFailed(false),
      m_useTls(true),
      m_requireTls(true),
      m_bindIdMatched(false),
      m_bindResult(false),
      m_offered(),
      m_bindId(),
      m_scratch(),
      m_scratchLength(0),
      m_scratchOverflow(false),
      m_plain(this),
      m_resource(),
      m_identityType(""),
      m_discovery(new ServiceDiscovery(this, CLIENT_CAPS_NODE)),
      m_ping(new Ping(this, m_discovery.get()))
{
}

Client::~Client()
{
    // The timer thread must not tick a half-destroyed client.
    xmppTimerRemoveEngine(this);
    // m_ping was built over m_discovery, so it is released first.
    m_ping.reset();
    m_discovery.reset();
    AuthClient::wipeSecret(m_password);
}

// --- ClientInterface ----------------------------------------------------

void Client::setJid(const char *jid)
{
    // A null jid is taken as empty. The domain part becomes the SRV target; a jid that jidSplit
    // finds no domain in is used whole.
    m_jid = jid != nullptr ? jid : "";
    const char *domain = nullptr;
    uint32_t domainLength = 0;
    jidSplit(nullptr, nullptr, &domain, &domainLength, nullptr, nullptr, m_jid.data(),
             static_cast<uint32_t>(m_jid.size()));
    std::string domainText = domain != nullptr ? std::string(domain, domainLength) : m_jid;
    setServerDomain(domainText.c_str());
}

void Client::setPassword(const char *password)
{
    // The previous password is zeroed before it is replaced.
    AuthClient::wipeSecret(m_password);
    m_password = password != nullptr ? password : "";
}

void Client::setClientType(uint32_t type)
{
    // The assert stops debug builds only; release builds reach the range check, which ignores 0 as
    // well as any value above 5. Each accepted call adds one more identity.
    assert(type != 0);
    if (type == 0 || type > CLIENT_TYPE_SCRIPT)
        return;
    m_identityType = CLIENT_TYPE_NAMES[type];
    m_discovery->addIdentity("client", m_identityType, CLIENT_IDENTITY_NAME);
}

void Client::setServerDomain(const char *domain)
{
    Common::setServerSrv(domain, SRV_KIND_CLIENT);
}

void Client::setServerAddress(const char *host, uint16_t port)
{
    Common::setServerAddress(host, port);
}

uint32_t Client::getResource(char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    // Unlike getJid, this cuts a long resource: e.g. "abcd" copied with size 3 gives "ab" and
    // returns 2.
    size_t length = std::strlen(m_resource);
    if (length >= size)
        length = size - 1;
    std::memcpy(buffer, m_resource, length);
    buffer[length] = 0;
    return static_cast<uint32_t>(length);
}

void Client::connect(bool useTls, bool requireTls)
{
    m_useTls = useTls;
    m_requireTls = requireTls;
    char domain[DOMAIN_BYTES];
    // 0 means the domain is empty or longer than 127 bytes; in both cases the transport gets an
    // empty domain.
    if (getDomain(domain, sizeof(domain)) == 0)
        domain[0] = 0;
    connectTransport(false, domain);
}

void Client::disconnect()
{
    if (isSessionLive())
        closeStream();
    else if (isStreamActive())
        abortStream();
    else
        notifyConnectionDropped(DISCONNECT_REASON_REQUESTED);
}

bool Client::sendMessage(const char *to, uint32_t toLength, uint32_t type, const char *body)
{
    // to is counted, not terminated, so it is copied into a terminated string for
    // Common::sendMessage.
    std::string target(to, toLength);
    return Common::sendMessage(nullptr, target.c_str(), type, body);
}

bool Client::sendThreadMessage(const char *to, uint32_t toLength, uint32_t type, const char *body,
                               const char *thread)
{
    std::string target(to, toLength);
    return Common::sendMessage(nullptr, target.c_str(), type, body, thread);
}

RosterInterface *Client::createRoster(RosterEventHandler *handler)
{
    // A roster that got no iq registration is deleted here, so callers receive only registered
    // rosters.
    Roster *roster = new Roster(this, handler);
    if (!roster->registered()) {
        delete roster;
        return nullptr;
    }
    return roster;
}

uint32_t Client::getJid(char *buffer, uint32_t size)
{
    return copyOut(buffer, size, m_jid.data(), m_jid.size());
}

uint32_t Client::getFullJid(char *buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    // Always bare/resource: before binding the resource is empty and the result ends in a slash. A
    // result that is too long is cut, unlike in getJid.
    std::string full = m_jid + "/" + m_resource;
    size_t length = full.size() < size ? full.size() : size - 1;
    std::memcpy(buffer, full.data(), length);
    buffer[length] = 0;
    return static_cast<uint32_t>(length);
}

uint32_t Client::getDomain(char *buffer, uint32_t size)
{
    const char *domain = nullptr;
    uint32_t domainLength = 0;
    jidSplit(nullptr, nullptr, &domain, &domainLength, nullptr, nullptr, m_jid.data(),
             static_cast<uint32_t>(m_jid.size()));
    // A jid without a domain part is itself the domain, as in setJid.
    if (domain == nullptr)
        return copyOut(buffer, size, m_jid.data(), m_jid.size());
    return copyOut(buffer, size, domain, domainLength);
}

// --- SASL transport -----------------------------------------------------

void Client::getResponseHeader(std::string &out, const void *, const char *)
{
    // The XMPP stream carries no headers, so every lookup yields an empty value.
    out.clear();
}

void Client::sendSaslInitiation(const AuthClient::HeaderList &, const char *mechanism, const char *data,
                                uint32_t length)
{
    std::string text(SASL_AUTH_OPENING);
    text.append(mechanism);
    // E.g. mechanism PLAIN with data B gives <auth xmlns="..." mechanism="PLAIN">B</auth>; without
    // data it gives <auth xmlns="..." mechanism="PLAIN"/>.
    if (data == nullptr || length == 0) {
        text.append(SASL_AUTH_EMPTY_END);
    } else {
        text.append(SASL_AUTH_ATTRIBUTE_END);
        text.append(data, length);
        text.append(SASL_AUTH_CLOSE);
    }
    sendRaw(text.data(), static_cast<uint32_t>(text.size()), false, true);
    // The element holds the encoded password, so it is zeroed once sendRaw has been given it.
    AuthClient::wipeSecret(text);
}

void Client::sendSaslResponse(const AuthClient::HeaderList &, const char *data, uint32_t length)
{
    std::string text(SASL_RESPONSE_OPENING);
    text.append(data, length);
    text.append(SASL_RESPONSE_CLOSE);
    sendRaw(text.data(), static_cast<uint32_t>(text.size()), false, true);
    AuthClient::wipeSecret(text);
}

void Client::sendSaslAbort(const AuthClient::HeaderList &)
{
    // The header list is not used on this transport, as in the other SASL sends.
    queueText(SASL_ABORT, false);
}

void Client::queueText(const char *text, bool hidden)
{
    sendRaw(text, static_cast<uint32_t>(std::strlen(text)), false, hidden);
}

// --- negotiation --------------------------------------------------------

void Client::streamStart()
{
    // Each stream announces its own features, so the previous stream's offer is forgotten before
    // the new header goes out.
    m_offered = Offered();
    char domain[DOMAIN_BYTES];
    if (getDomain(domain, sizeof(domain)) == 0)
        domain[0] = 0;
    char header[STREAM_HEADER_BYTES];
    TextBuffer writer(header);
    writer.write(STREAM_DECLARATION, sizeof(STREAM_DECLARATION) - 1);
    writer.write(STREAM_OPENING, sizeof(STREAM_OPENING) - 1);
    writer.write(domain, static_cast<uint32_t>(std::strlen(domain)));
    writer.write(STREAM_OPENING_END, sizeof(STREAM_OPENING_END) - 1);
    sendRaw(header, static_cast<uint32_t>(std::strlen(header)), true, false);
}

void Client::resetNegotiation()
{
    // Returns to the state before any stream: all flags, the offer, the bound resource and the
    // scratch text are cleared, and the encoded credentials are wiped.
    m_state = CLIENT_STATE_IDLE;
    m_tlsActive = false;
    m_authenticated = false;
    m_compressionActive = false;
    m_compressionFailed = false;
    m_offered = Offered();
    m_resource[0] = 0;
    m_scratchLength = 0;
    m_plain.clearCredentials();
}

void Client::negotiationElementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Used as the %*.*s width and precision in the log lines, because name is not terminated.
    int n = static_cast<int>(nameLength);
    switch (m_state) {
    // Each restart in this file sets IDLE, so the next element must be the new stream's opening.
    case CLIENT_STATE_IDLE:
        if (isElement(uri, uriLength, name, nameLength, NS_STREAMS, "stream"))
            m_state = CLIENT_STATE_STREAM_OPEN;
        else
            log("Got bad element %*.*s in idle state\n", n, n, name);
        break;
    case CLIENT_STATE_STREAM_OPEN:
        if (isElement(uri, uriLength, name, nameLength, NS_STREAMS, "features"))
            m_state = CLIENT_STATE_FEATURES;
        else
            log("Got bad element start %*.*s in stream state\n", n, n, name);
        break;
    case CLIENT_STATE_FEATURES:
        // Each known feature child moves to its own state, which its end tag leaves again; unknown
        // children leave FEATURES unchanged. The compression and mechanisms elements record
        // nothing themselves: the offer comes from their method and mechanism children.
        if (isElement(uri, uriLength, name, nameLength, NS_TLS, "starttls")) {
            m_offered.starttls = true;
            m_state = CLIENT_STATE_FEATURE_STARTTLS;
        } else if (isElement(uri, uriLength, name, nameLength, NS_COMPRESS_FEATURE, "compression")) {
            m_state = CLIENT_STATE_FEATURE_COMPRESSION;
        } else if (isElement(uri, uriLength, name, nameLength, NS_SASL, "mechanisms")) {
            m_state = CLIENT_STATE_FEATURE_MECHANISMS;
        } else if (isElement(uri, uriLength, name, nameLength, NS_BIND, "bind")) {
            m_offered.bind = true;
            m_state = CLIENT_STATE_FEATURE_BIND;
        } else if (isElement(uri, uriLength, name, nameLength, NS_SESSION, "session")) {
            m_offered.session = true;
            m_state = CLIENT_STATE_FEATURE_SESSION;
        }
        break;
    case CLIENT_STATE_FEATURE_COMPRESSION:
        if (isElement(uri, uriLength, name, nameLength, NS_COMPRESS_FEATURE, "method")) {
            m_scratchLength = 0;
            m_state = CLIENT_STATE_FEATURE_COMPRESSION_METHOD;
        }
        break;
    case CLIENT_STATE_FEATURE_MECHANISMS:
        if (isElement(uri, uriLength, name, nameLength, NS_SASL, "mechanism")) {
            m_offered.anyMechanism = true;
            m_scratchLength = 0;
            m_state = CLIENT_STATE_FEATURE_MECHANISM;
        }
        break;
    case CLIENT_STATE_AWAIT_COMPRESSED:
        if (isElement(uri, uriLength, name, nameLength, NS_COMPRESS, "compressed"))
            m_state = CLIENT_STATE_COMPRESSED;
        else if (isElement(uri, uriLength, name, nameLength, NS_COMPRESS, "failure"))
            m_state = CLIENT_STATE_COMPRESSION_FAILURE;
        break;
    case CLIENT_STATE_AWAIT_BIND:
        // Any iq is taken as the bind answer. A wrong id or type is only logged here; bindEnded
        // then fails the handshake.
        if (is(name, nameLength, "iq")) {
            m_state = CLIENT_STATE_BIND_IQ;
            m_bindIdMatched = false;
            m_bindResult = false;
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &attribute = attributes[i];
                if (attribute.uri != nullptr)
                    continue;
                if (is(attribute.name, attribute.nameLength, "id"))
                    m_bindIdMatched = is(attribute.value, attribute.valueLength, m_bindId);
                else if (is(attribute.name, attribute.nameLength, "type"))
                    m_bindResult = is(attribute.value, attribute.valueLength, "result");
            }
            if (!m_bindIdMatched)
                log("Unexpected IQ response received with wrong ID to bind\n");
            if (!m_bindResult)
                log("Bind failure\n");
        } else {
            log("Unexpected element %*.*s received when expecting bind response\n", n, n, name);
        }
        break;
    case CLIENT_STATE_BIND_IQ:
        if (isElement(uri, uriLength, name, nameLength, NS_BIND, "bind"))
            m_state = CLIENT_STATE_BIND_ELEMENT;
        break;
    case CLIENT_STATE_BIND_ELEMENT:
        if (is(name, nameLength, "jid")) {
            m_scratchLength = 0;
            m_scratchOverflow = false;
            m_state = CLIENT_STATE_BIND_JID;
        }
        break;
    default:
        break;
    }
}

void Client::negotiationCharacters(const char *data, uint32_t length)
{
    // Text can arrive in pieces, so it is appended to m_scratch until the end tag.
    switch (m_state) {
    case CLIENT_STATE_FEATURE_COMPRESSION_METHOD:
    case CLIENT_STATE_FEATURE_MECHANISM:
        // Names are short; a longer text matches no known name.
        if (m_scratchLength + length < 64) {
            std::memcpy(m_scratch + m_scratchLength, data, length);
            m_scratchLength += length;
        } else {
            // 64 marks the name as too long; it stays at 64 for later pieces, and none of the
            // names compared has that length.
            m_scratchLength = 64;
        }
        break;
    case CLIENT_STATE_BIND_JID:
        // One byte is always kept spare. Once the buffer is full, later pieces are dropped and the
        // jid is ignored at its end tag.
        if (m_scratchLength + length >= sizeof(m_scratch)) {
            if (!m_scratchOverflow)
                log("Out of scratch buffer when receiving JID in bind response\n");
            m_scratchOverflow = true;
            break;
        }
        std::memcpy(m_scratch + m_scratchLength, data, length);
        m_scratchLength += length;
        break;
    default:
        break;
    }
}

// The own presence announces the entity capabilities (XEP-0115), so peers
// can look up our features by ver instead of asking each time.
void Client::writePresenceExtensions(TextWriter &writer)
{
    if (m_discovery)
        m_discovery->writeCapsElement(writer);
}

void Client::negotiationElementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    int n = static_cast<int>(nameLength);
    // The feature states return to FEATURES on their local name alone; the namespaced matches are
    // for the answers to STARTTLS, SASL and compression.
    switch (m_state) {
    case CLIENT_STATE_STREAM_OPEN:
        log("Got bad element end %*.*s in stream state\n", n, n, name);
        break;
    case CLIENT_STATE_FEATURES:
        if (is(name, nameLength, "features")) {
            m_state = CLIENT_STATE_STREAM_OPEN;
            // The whole offer is known only at </features>, so the next step is chosen here.
            featureDecision();
        }
        break;
    case CLIENT_STATE_FEATURE_STARTTLS:
        if (is(name, nameLength, "starttls"))
            m_state = CLIENT_STATE_FEATURES;
        break;
    case CLIENT_STATE_FEATURE_COMPRESSION:
        if (is(name, nameLength, "compression"))
            m_state = CLIENT_STATE_FEATURES;
        break;
    case CLIENT_STATE_FEATURE_MECHANISMS:
        if (is(name, nameLength, "mechanisms"))
            m_state = CLIENT_STATE_FEATURES;
        break;
    case CLIENT_STATE_FEATURE_BIND:
        if (is(name, nameLength, "bind"))
            m_state = CLIENT_STATE_FEATURES;
        break;
    case CLIENT_STATE_FEATURE_SESSION:
        if (is(name, nameLength, "session"))
            m_state = CLIENT_STATE_FEATURES;
        break;
    case CLIENT_STATE_FEATURE_COMPRESSION_METHOD:
        if (is(name, nameLength, "method")) {
            // Compared only once the whole text is in, e.g. "zlib" with length 4.
            if (is(m_scratch, m_scratchLength, "zlib"))
                m_offered.zlib = true;
            else if (is(m_scratch, m_scratchLength, "lzw"))
                m_offered.lzw = true;
            m_state = CLIENT_STATE_FEATURE_COMPRESSION;
        }
        break;
    case CLIENT_STATE_FEATURE_MECHANISM:
        if (is(name, nameLength, "mechanism")) {
            // Every known name is recorded in m_offered; featureDecision goes on only when PLAIN
            // is among them.
            if (is(m_scratch, m_scratchLength, "PLAIN"))
                m_offered.plain = true;
            else if (is(m_scratch, m_scratchLength, "DIGEST-MD5"))
                m_offered.digestMd5 = true;
            else if (is(m_scratch, m_scratchLength, "CRAM-MD5"))
                m_offered.cramMd5 = true;
            else if (is(m_scratch, m_scratchLength, "NTLM"))
                m_offered.ntlm = true;
            else if (is(m_scratch, m_scratchLength, "SCRAM-SHA-1"))
                m_offered.scramSha1 = true;
            m_state = CLIENT_STATE_FEATURE_MECHANISMS;
        }
        break;
    case CLIENT_STATE_AWAIT_PROCEED:
        // TLS is started and the stream restarted before the flag is set, and IDLE makes the next
        // expected element the new stream's opening.
        if (isElement(uri, uriLength, name, nameLength, NS_TLS, "proceed")) {
            startTls();
            restartStream();
            m_tlsActive = true;
            m_state = CLIENT_STATE_IDLE;
        } else if (isElement(uri, uriLength, name, nameLength, NS_TLS, "failure")) {
            m_state = CLIENT_STATE_IDLE;
            handshakeFailed(DISCONNECT_REASON_TLS_FAILED);
        }
        break;
    case CLIENT_STATE_AWAIT_SASL_RESULT:
        // The credentials are wiped on both outcomes. After success the stream restarts with a
        // fresh header, and m_authenticated keeps featureDecision from running SASL again.
        if (isElement(uri, uriLength, name, nameLength, NS_SASL, "success")) {
            m_plain.clearCredentials();
            m_state = CLIENT_STATE_IDLE;
            m_authenticated = true;
            restartStream();
            streamStart();
        } else if (isElement(uri, uriLength, name, nameLength, NS_SASL, "failure")) {
            m_plain.clearCredentials();
            log("Authentication failed\n");
            m_state = CLIENT_STATE_IDLE;
            handshakeFailed(DISCONNECT_REASON_AUTH_FAILED);
        }
        break;
    case CLIENT_STATE_COMPRESSED:
        if (isElement(uri, uriLength, name, nameLength, NS_COMPRESS, "compressed")) {
            // Compression starts before the restart and the new header; if it cannot start, the
            // handshake fails with DISCONNECT_REASON_INFLATE_FAILED.
            if (!startCompression()) {
                m_state = CLIENT_STATE_IDLE;
                handshakeFailed(DISCONNECT_REASON_INFLATE_FAILED);
                break;
            }
            m_compressionActive = true;
            restartStream();
            streamStart();
            m_state = CLIENT_STATE_IDLE;
        }
        break;
    case CLIENT_STATE_COMPRESSION_FAILURE:
        if (isElement(uri, uriLength, name, nameLength, NS_COMPRESS, "failure")) {
            // The server sends no new features after a refused compression
            // (XEP-0138): go on with the offer of this stream, uncompressed.
            log("Compression refused; continuing without compression\n");
            // The flag keeps featureDecision from asking again on the same offer, which would
            // otherwise repeat the request.
            m_compressionFailed = true;
            m_state = CLIENT_STATE_STREAM_OPEN;
            featureDecision();
        }
        break;
    case CLIENT_STATE_BIND_ELEMENT:
        if (is(name, nameLength, "bind"))
            m_state = CLIENT_STATE_BIND_IQ;
        break;
    case CLIENT_STATE_BIND_JID:
        if (is(name, nameLength, "jid")) {
            const char *resource = nullptr;
            uint32_t resourceLength = 0;
            // After an overflow jidSplit is skipped, so no resource is taken from a cut jid.
            if (!m_scratchOverflow)
                jidSplit(nullptr, nullptr, nullptr, nullptr, &resource, &resourceLength, m_scratch, m_scratchLength);
            if (resource == nullptr || resourceLength == 0) {
                log("No resource found in provided jid\n");
            } else if (resourceLength >= sizeof(m_resource)) {
                log("resource too long\n");
            } else {
                std::memcpy(m_resource, resource, resourceLength);
                m_resource[resourceLength] = 0;
            }
            m_state = CLIENT_STATE_BIND_ELEMENT;
        }
        break;
    case CLIENT_STATE_BIND_IQ:
        // The answer is judged only once the whole iq has been read.
        if (is(name, nameLength, "iq"))
            bindEnded();
        break;
    default:
        break;
    }
}

void Client::featureDecision()
{
    // The steps run in order: STARTTLS, the TLS requirement, zlib compression, SASL PLAIN, then
    // bind. Each step returns after sending one request, and the next features element calls this
    // again; e.g. a first stream that offers both starttls and mechanisms gets only the STARTTLS
    // request.
    if (!m_tlsActive && m_offered.starttls && m_useTls) {
        if (NetworkLogger *logger = trafficLogger())
            logger->log("Starting TLS");
        queueText(STARTTLS_REQUEST, false);
        m_state = CLIENT_STATE_AWAIT_PROCEED;
        return;
    }
    // Reached without TLS when useTls is false or starttls was not offered; with requireTls set
    // the handshake fails.
    if (m_requireTls && !m_tlsActive) {
        handshakeFailed(DISCONNECT_REASON_TLS_FAILED);
        return;
    }
    // The engine's setting decides whether compression may run (it is off
    // under TLS unless allowed).
    if (!m_compressionActive && !m_compressionFailed && m_offered.zlib && compressionAllowed()) {
        if (NetworkLogger *logger = trafficLogger())
            logger->log("Starting compression");
        queueText(COMPRESS_REQUEST, false);
        m_state = CLIENT_STATE_AWAIT_COMPRESSED;
        return;
    }
    // anyMechanism is set by any mechanism child, so an offer without PLAIN ends the handshake
    // here instead of being skipped.
    if (!m_authenticated && m_offered.anyMechanism) {
        if (!m_offered.plain) {
            // PLAIN is the only mechanism this client runs; waiting would
            // hang the sign-in for good.
            log("No usable SASL mechanism offered\n");
            handshakeFailed(DISCONNECT_REASON_AUTH_FAILED);
            return;
        }
        if (!m_tlsActive) {
            // The password never travels without TLS.
            handshakeFailed(DISCONNECT_REASON_TLS_FAILED);
            return;
        }
        const char *node = nullptr;
        uint32_t nodeLength = 0;
        // The authentication identity is the jid's node, e.g. "u" for u@d, and the authorization
        // identity is empty; a jid without a node sends an empty one.
        jidSplit(&node, &nodeLength, nullptr, nullptr, nullptr, nullptr, m_jid.data(),
                 static_cast<uint32_t>(m_jid.size()));
        m_plain.setCredentials(std::string(), node != nullptr ? std::string(node, nodeLength) : std::string(),
                               m_password);
        // The state is set before the send so that the server's answer is matched in
        // AWAIT_SASL_RESULT.
        m_state = CLIENT_STATE_AWAIT_SASL_RESULT;
        m_plain.start();
        return;
    }
    if (m_offered.bind) {
        startBind();
        return;
    }
    // Nothing left to negotiate: fail instead of waiting for good.
    log("Server offers neither authentication nor resource binding\n");
    // A bind missing after authentication is a stream error; before authentication it counts as an
    // auth failure.
    handshakeFailed(m_authenticated ? DISCONNECT_REASON_STREAM_ERROR : DISCONNECT_REASON_AUTH_FAILED);
}

void Client::startBind()
{
    xmppRandomId(m_bindId, XMPP_STANZA_ID_LENGTH);
    // m_bindId holds the id and a terminator, because is() compares it as terminated text against
    // the answer's id.
    m_bindId[XMPP_STANZA_ID_LENGTH] = 0;
    m_state = CLIENT_STATE_AWAIT_BIND;
    // No response handler is given; negotiationElementStart reads the answer in AWAIT_BIND.
    sendIqUnchecked(nullptr, 0, nullptr, 0, m_bindId, XMPP_STANZA_ID_LENGTH, IQ_TYPE_SET, BIND_REQUEST,
                    sizeof(BIND_REQUEST) - 1, nullptr, 0);
}

void Client::bindEnded()
{
    // Binding needs all three: the matching id, type result and a non-empty resource taken from
    // the returned jid.
    if (!m_bindIdMatched || !m_bindResult || m_resource[0] == 0) {
        // Without a bound resource the stream cannot carry stanzas.
        m_state = CLIENT_STATE_IDLE;
        handshakeFailed(DISCONNECT_REASON_STREAM_ERROR);
        return;
    }
    // The state is LIVE before sessionEstablished is called.
    m_state = CLIENT_STATE_LIVE;
    log("Handshake complete: logged on as %s/%s\n", m_jid.c_str(), m_resource);
    sessionEstablished();
}

// --- factory ------------------------------------------------------------

ClientInterface *createXmppClient(CommonEventHandler *handler)
{
    static std::once_flag once;
    static MemoryAllocatorProviderBasic *provider = nullptr;
    // There is one allocator per process, created on the first call and shared by every client.
    // call_once does not retry a create that returned null, so every later call returns null as
    // well.
    std::call_once(once, [] { provider = MemoryAllocatorProviderBasic::create(CLIENT_PROVIDER_ALIGNMENT); });
    if (provider == nullptr)
        return nullptr;
    return new Client(handler, provider, XMPP_DEFAULT_REQUEST_COUNT);
}

} // namespace Xmpp
