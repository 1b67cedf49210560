/*
 * Implements service discovery (disco#info and disco#items) together with the entity-capabilities
 * hash, both as an answerer and as a querier. It keeps one own identity, a table of registered
 * services, each with its own bit in a mask, and a linked list of feature providers. Services and
 * providers together make the feature list that feeds both the caps ver hash and the info answer.
 * Outgoing queries map a 32-bit cookie to their response handler. As the IQ response handler, the
 * object parses answers element by element through m_queryState and hands the results to that
 * handler. m_mutex guards the identity, the services, the providers and the cookie table.
 */
#include "protocols/xmpp/services/service_discovery.h"

#include <algorithm>
#include <cstring>
#include <openssl/sha.h>
#include <string>
#include <vector>

#include "common/text_utils/wq_base64.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/jid.h"

namespace Xmpp {

namespace {

constexpr char NS_CAPS[] = "http://jabber.org/protocol/caps";
constexpr char NS_INFO[] = "http://jabber.org/protocol/disco#info";
constexpr char NS_ITEMS[] = "http://jabber.org/protocol/disco#items";

// WAITING is set in reset when a cookie has a handler. The READING states are chosen by the
// namespace of the answer's query element.
enum QueryState : uint32_t {
    QUERY_IDLE = 0,
    QUERY_ANSWERING = 1,
    QUERY_WAITING = 2,
    QUERY_READING_INFO = 4,
    QUERY_READING_ITEMS = 5,
};

// A client identity's clientType is the index of its type here. "web" gives 3; any other type, or
// any category other than client, gives 0.
const char *const CLIENT_TYPES[] = {"", "phone", "handheld", "web", "pc", "script"};

// Compares a length-delimited text with a terminated string. The lengths must match, so "quer"
// does not equal "query".
bool is(const char *text, uint32_t length, const char *expected)
{
    size_t expectedLength = std::strlen(expected);
    return length == expectedLength && (length == 0 || std::memcmp(text, expected, length) == 0);
}

// Copies length bytes cut to size - 1 and terminated. Example: size 4 with "abcdef" gives "abc".
void copyCut(char *out, uint32_t size, const char *text, uint32_t length)
{
    uint32_t used = length < size - 1 ? length : size - 1;
    if (used != 0)
        std::memcpy(out, text, used);
    out[used] = 0;
}

// Only attributes without a namespace are matched, so a prefixed attribute with the same local
// name is ignored.
const Xml::XmlAttribute *findAttribute(const Xml::XmlAttribute *attributes, uint32_t count, const char *name)
{
    for (uint32_t i = 0; i < count; ++i)
        if (attributes[i].uri == nullptr && is(attributes[i].name, attributes[i].nameLength, name))
            return &attributes[i];
    return nullptr;
}

void writeText(TextWriter &writer, const char *text)
{
    writer.write(text, static_cast<uint32_t>(std::strlen(text)));
}

// Writes ` name="value"` with the value exactly as given.
void writeAttribute(TextWriter &writer, const char *name, const char *value)
{
    writeText(writer, " ");
    writeText(writer, name);
    writeText(writer, "=\"");
    writeText(writer, value);
    writeText(writer, "\"");
}

} // namespace

// The features of the hash and the info answer: advertised services, then
// the providers' features copied into a scratch area.
struct ServiceDiscovery::FeatureList : public ServiceDiscoveryInterface {
    // Advertised services point at their registered strings; provider features point into scratch.
    const char *features[DISCO_MAX_SERVICES];
    uint32_t count = 0;
    char scratch[DISCO_SCRATCH_BYTES];
    uint32_t used = 0;

    // Once the list is full, further features are logged and dropped.
    void add(const char *feature)
    {
        if (count >= DISCO_MAX_SERVICES) {
            wq_printf("Feature list full\n");
            return;
        }
        features[count++] = feature;
    }
    // Copies the feature with its terminator into scratch. Example: with used 10, "abc" takes
    // bytes 10 to 13 and used becomes 14.
    void addFeature(const char *feature, void *) override
    {
        size_t length = std::strlen(feature);
        if (used + length + 1 > sizeof(scratch)) {
            wq_printf("Scratch buffer full\n");
            return;
        }
        if (count >= DISCO_MAX_SERVICES) {
            wq_printf("Feature list full\n");
            return;
        }
        std::memcpy(scratch + used, feature, length + 1);
        features[count++] = scratch + used;
        used += static_cast<uint32_t>(length + 1);
    }
};

ServiceDiscovery::ServiceDiscovery(Common *engine, const char *capsNode)
    : m_identityCount(0),
      m_identity(),
      m_serviceCount(0),
      m_services(),
      m_queryState(QUERY_IDLE),
      m_answerHandler(nullptr),
      m_queriedNode(),
      m_identities(),
      m_identityResultCount(0),
      m_features(),
      m_featureCount(0),
      m_engine(engine),
      m_capsNode(capsNode),
      m_registration(nullptr),
      m_providers(nullptr)
{
    // The three built-in services take bits 0, 1 and 2; items is matched but not advertised.
    registerService(NS_CAPS, true);
    registerService(NS_INFO, true);
    registerService(NS_ITEMS, false);
    m_registration = m_engine->registerIqRequestHandler(this, NS_INFO, __FILE__, __LINE__);
}

// The handler is unregistered first, so no new request reaches the object while the providers are
// freed.
ServiceDiscovery::~ServiceDiscovery()
{
    if (m_registration != nullptr)
        m_engine->unregisterIqRequestHandler(m_registration);
    std::lock_guard<std::mutex> lock(m_mutex);
    while (m_providers != nullptr) {
        FeatureProviderRegistration *next = m_providers->next;
        delete m_providers;
        m_providers = next;
    }
}

// Only one identity is kept; a second call is logged and ignored. The three strings are stored as
// pointers, so they must outlive this object.
void ServiceDiscovery::addIdentity(const char *category, const char *type, const char *name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_identityCount != 0) {
        wq_printf("Too many identities being configured\n");
        return;
    }
    m_identity[0] = category;
    m_identity[1] = type;
    m_identity[2] = name;
    m_identityCount = 1;
}

// Each service gets the bit of its index, so the fourth service returns 1 << 3 = 8. A return of 0
// means the table was full.
uint64_t ServiceDiscovery::registerService(const char *feature, bool advertised)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_serviceCount >= DISCO_MAX_SERVICES) {
        wq_printf("Too many services being configured\n");
        return 0;
    }
    Service &service = m_services[m_serviceCount];
    service.mask = uint64_t(1) << m_serviceCount;
    service.feature = feature;
    service.advertised = advertised;
    ++m_serviceCount;
    return service.mask;
}

// ORs together the masks of registered services whose feature appears in features. A feature
// listed twice sets its bit only once.
uint64_t ServiceDiscovery::matchServices(const char (*features)[DISCO_FEATURE_BYTES], uint32_t count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    uint64_t mask = 0;
    for (uint32_t i = 0; i < m_serviceCount; ++i)
        for (uint32_t j = 0; j < count; ++j)
            if (std::strcmp(m_services[i].feature, features[j]) == 0)
                mask |= m_services[i].mask;
    return mask;
}

// Pushes the new registration at the head of the list. Presence is sent after the lock is
// released.
FeatureProviderRegistration *ServiceDiscovery::addFeatureProvider(ServiceDiscoveryFeatureProvider *provider,
                                                                  bool sendPresence)
{
    FeatureProviderRegistration *registration = new FeatureProviderRegistration{provider, nullptr, nullptr};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        registration->next = m_providers;
        if (m_providers != nullptr)
            m_providers->previous = registration;
        m_providers = registration;
    }
    if (sendPresence)
        m_engine->sendPresence();
    return registration;
}

// The registration is deleted here, so the caller must not use it afterwards; null is ignored.
void ServiceDiscovery::removeFeatureProvider(FeatureProviderRegistration *registration, bool sendPresence)
{
    if (registration == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (registration->previous != nullptr)
            registration->previous->next = registration->next;
        else
            m_providers = registration->next;
        if (registration->next != nullptr)
            registration->next->previous = registration->previous;
        delete registration;
    }
    if (sendPresence)
        m_engine->sendPresence();
}

// The callers hold m_mutex. Advertised services come first, then each provider in list order,
// newest first.
void ServiceDiscovery::collectFeatures(FeatureList &list)
{
    for (uint32_t i = 0; i < m_serviceCount; ++i)
        if (m_services[i].advertised)
            list.add(m_services[i].feature);
    for (FeatureProviderRegistration *walk = m_providers; walk != nullptr; walk = walk->next)
        walk->provider->addFeatures(&list, nullptr);
}

// Each identity becomes "category/type//name", with an empty language between the slashes.
// Example: identity client/pc/App with features b and a hashes "client/pc//App<a<b<". Sorting is
// by strcmp, and duplicates stay.
bool ServiceDiscovery::calculateCapsHash(uint8_t digest[20], uint32_t hashType, const DiscoIdentity *identities,
                                         uint32_t identityCount, const char *const *features, uint32_t featureCount)
{
    if (hashType != CAPS_HASH_SHA1)
        return false;
    // XEP-0115 5.1: identities and features sorted, each followed by "<".
    std::vector<std::string> identityTexts;
    for (uint32_t i = 0; i < identityCount; ++i)
        identityTexts.push_back(std::string(identities[i].category) + "/" + identities[i].type + "//" +
                                identities[i].name);
    std::sort(identityTexts.begin(), identityTexts.end());
    std::vector<const char *> sorted(features, features + featureCount);
    std::sort(sorted.begin(), sorted.end(), [](const char *a, const char *b) { return std::strcmp(a, b) < 0; });
    std::string input;
    for (const std::string &text : identityTexts)
        input.append(text).push_back('<');
    for (const char *feature : sorted)
        input.append(feature).push_back('<');
    SHA1(reinterpret_cast<const unsigned char *>(input.data()), input.size(), digest);
    return true;
}

// The caller holds m_mutex. This needs exactly one identity and room for CAPS_VER_LENGTH plus a
// terminator.
bool ServiceDiscovery::verLocked(char *ver, uint32_t size)
{
    if (m_identityCount != 1 || size < CAPS_VER_LENGTH + 1)
        return false;
    FeatureList list;
    collectFeatures(list);
    DiscoIdentity identity;
    copyCut(identity.category, sizeof(identity.category), m_identity[0], static_cast<uint32_t>(std::strlen(m_identity[0])));
    copyCut(identity.type, sizeof(identity.type), m_identity[1], static_cast<uint32_t>(std::strlen(m_identity[1])));
    copyCut(identity.name, sizeof(identity.name), m_identity[2], static_cast<uint32_t>(std::strlen(m_identity[2])));
    uint8_t digest[20];
    calculateCapsHash(digest, CAPS_HASH_SHA1, &identity, 1, list.features, list.count);
    // size - 1 leaves room for the terminator. Any other encoded length counts as failure.
    uint32_t length = writeBase64ByteArray(ver, size - 1, digest, sizeof(digest), false);
    ver[length] = 0;
    return length == CAPS_VER_LENGTH;
}

bool ServiceDiscovery::currentVer(char *ver, uint32_t size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return verLocked(ver, size);
}

// Without one identity there is no ver, and nothing is written.
void ServiceDiscovery::writeCapsElement(TextWriter &writer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    char ver[CAPS_VER_LENGTH + 1];
    if (!verLocked(ver, sizeof(ver)))
        return;
    writeText(writer, "<c xmlns=\"http://jabber.org/protocol/caps\"");
    writeAttribute(writer, "hash", "sha-1");
    writeAttribute(writer, "node", m_capsNode);
    writeAttribute(writer, "ver", ver);
    writeText(writer, "/>");
}

// --- answering ----------------------------------------------------------

void ServiceDiscovery::requestStarted()
{
    // Marks that the next disco#info query element belongs to an incoming request and must be
    // answered.
    m_queryState = QUERY_ANSWERING;
}

// A node is known when it is empty, or when its length is the caps node plus one byte plus
// CAPS_VER_LENGTH, it starts with the caps node, and it ends with the current ver. With caps node
// "n", the node is "n", one byte, then the ver.
void ServiceDiscovery::answerInfo(const char *node, uint32_t nodeLength)
{
    const char *from = nullptr, *to = nullptr, *id = nullptr;
    uint32_t fromLength = 0, toLength = 0, idLength = 0;
    m_engine->currentIq(&from, &fromLength, &to, &toLength, nullptr, &id, &idLength);
    char payload[DISCO_INFO_ANSWER_BYTES];
    TextBuffer writer(payload);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        bool known = nodeLength == 0;
        if (!known && m_capsNode != nullptr) {
            size_t capsLength = std::strlen(m_capsNode);
            char ver[CAPS_VER_LENGTH + 1];
            known = nodeLength == capsLength + 1 + CAPS_VER_LENGTH && std::memcmp(node, m_capsNode, capsLength) == 0 &&
                    verLocked(ver, sizeof(ver)) && std::memcmp(node + capsLength + 1, ver, CAPS_VER_LENGTH) == 0;
        }
        // An unknown node, or no configured identity, is answered with item-not-found.
        if (!known || m_identityCount != 1) {
            m_engine->sendIqError(to, toLength, from, fromLength, id, idLength, STANZA_ERROR_ITEM_NOT_FOUND);
            return;
        }
        writeText(writer, "<query xmlns=\"http://jabber.org/protocol/disco#info\"");
        if (nodeLength != 0) {
            writeText(writer, " node=\"");
            writer.writeXmlEscaped(node, nodeLength);
            writeText(writer, "\"");
        }
        writeText(writer, ">");
        writeText(writer, "<identity");
        writeAttribute(writer, "category", m_identity[0]);
        writeAttribute(writer, "type", m_identity[1]);
        writeAttribute(writer, "name", m_identity[2]);
        writeText(writer, "/>");
        FeatureList list;
        collectFeatures(list);
        for (uint32_t i = 0; i < list.count; ++i) {
            writeText(writer, "<feature");
            writeAttribute(writer, "var", list.features[i]);
            writeText(writer, "/>");
        }
        writeText(writer, "</query>");
    }
    if (writer.total() != writer.length()) {
        // A cut answer would be malformed XML on the stream.
        m_engine->sendIqError(to, toLength, from, fromLength, id, idLength, STANZA_ERROR_INTERNAL_SERVER_ERROR);
        return;
    }
    // The answer goes from the address the request was sent to back to its sender, echoing the id.
    m_engine->sendIqFromTo(to, toLength, from, fromLength, id, idLength, IQ_TYPE_RESULT, payload, writer.length(),
                           nullptr, 0);
}

// --- queries ------------------------------------------------------------

bool ServiceDiscovery::sendQuery(const char *ns, const char *to, uint32_t toLength, const char *node,
                                 uint32_t nodeLength, ServiceDiscoveryResponseHandler *handler)
{
    // The query is built before any handler is registered, so a payload too big to fit returns
    // false and leaves the cookie table unchanged.
    char payload[DISCO_QUERY_BYTES];
    TextBuffer writer(payload);
    writeText(writer, "<query xmlns=\"");
    writeText(writer, ns);
    writeText(writer, "\"");
    if (nodeLength != 0) {
        writeText(writer, " node=\"");
        writer.writeXmlEscaped(node, nodeLength);
        writeText(writer, "\"");
    }
    writeText(writer, "/>");
    if (writer.total() != writer.length())
        return false;
    // The IQ cookie is 32 bits: the handler is found through a table.
    uint32_t cookie;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // 0 is never used as a cookie; when the counter wraps to 0 it moves on to 1.
        cookie = ++m_cookieCounter;
        if (cookie == 0)
            cookie = ++m_cookieCounter;
        m_pending[cookie] = handler;
    }
    char id[XMPP_STANZA_ID_LENGTH];
    xmppRandomId(id, sizeof(id));
    // On a failed send the entry is removed, so the table never holds a handler whose query went
    // nowhere.
    if (m_engine->sendIqTo(to, toLength, id, sizeof(id), IQ_TYPE_GET, payload, writer.length(), this, cookie))
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending.erase(cookie);
    return false;
}

bool ServiceDiscovery::sendDiscoInfoQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                                          ServiceDiscoveryResponseHandler *handler)
{
    return sendQuery(NS_INFO, to, toLength, node, nodeLength, handler);
}

bool ServiceDiscovery::sendDiscoItemsQuery(const char *to, uint32_t toLength, const char *node, uint32_t nodeLength,
                                           ServiceDiscoveryResponseHandler *handler)
{
    return sendQuery(NS_ITEMS, to, toLength, node, nodeLength, handler);
}

// Removing the entry hands each cookie's handler out at most once; later callbacks for the same
// cookie get null.
ServiceDiscoveryResponseHandler *ServiceDiscovery::takeHandler(uint32_t cookie)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_pending.find(cookie);
    if (found == m_pending.end())
        return nullptr;
    ServiceDiscoveryResponseHandler *handler = found->second;
    m_pending.erase(found);
    return handler;
}

// With a handler, the answer's query element is awaited. Without one, the answer is ignored until
// payloadComplete resets the state.
void ServiceDiscovery::reset(uint32_t cookie)
{
    IqResponseHandler::reset(cookie);
    m_answerHandler = takeHandler(cookie);
    m_queryState = m_answerHandler != nullptr ? QUERY_WAITING : QUERY_IDLE;
}

// The handler is told of the failure, and the parse state is cleared so a later answer starts from
// idle.
void ServiceDiscovery::errorResponse(uint32_t cookie, uint32_t errorType, uint32_t condition, const char *text)
{
    IqResponseHandler::errorResponse(cookie, errorType, condition, text);
    if (ServiceDiscoveryResponseHandler *handler = takeHandler(cookie))
        handler->queryFailed();
    m_queryState = QUERY_IDLE;
    m_answerHandler = nullptr;
}

void ServiceDiscovery::noResponse(uint32_t cookie)
{
    IqResponseHandler::noResponse(cookie);
    if (ServiceDiscoveryResponseHandler *handler = takeHandler(cookie))
        handler->queryFailed();
    m_queryState = QUERY_IDLE;
    m_answerHandler = nullptr;
}

// Parse state machine. An incoming request answers the first disco#info query element it contains.
// A waiting answer picks info or items from its first query element. Info elements are collected
// until payloadComplete, while items are passed on one by one.
void ServiceDiscovery::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                    const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    switch (m_queryState) {
    case QUERY_ANSWERING:
        if (is(name, nameLength, "query") && uri != nullptr && is(uri, uriLength, NS_INFO)) {
            const Xml::XmlAttribute *node = findAttribute(attributes, attributeCount, "node");
            answerInfo(node != nullptr ? node->value : nullptr, node != nullptr ? node->valueLength : 0);
            m_queryState = QUERY_IDLE;
        }
        break;
    case QUERY_WAITING: {
        bool info = uri != nullptr && is(uri, uriLength, NS_INFO);
        bool items = uri != nullptr && is(uri, uriLength, NS_ITEMS);
        if (!is(name, nameLength, "query") || (!info && !items))
            break;
        const Xml::XmlAttribute *node = findAttribute(attributes, attributeCount, "node");
        // The node is copied because the attribute only lives during this call, and the results
        // report it later.
        copyCut(m_queriedNode, sizeof(m_queriedNode), node != nullptr ? node->value : "",
                node != nullptr ? node->valueLength : 0);
        // The counts restart with every answer, so results from an earlier answer never leak into
        // this one.
        m_identityResultCount = 0;
        m_featureCount = 0;
        m_queryState = info ? QUERY_READING_INFO : QUERY_READING_ITEMS;
        break;
    }
    case QUERY_READING_INFO:
        if (is(name, nameLength, "identity")) {
            // Identities beyond DISCO_MAX_IDENTITIES are dropped, as are features beyond
            // DISCO_MAX_FEATURES below.
            if (m_identityResultCount >= DISCO_MAX_IDENTITIES)
                break;
            DiscoIdentity &identity = m_identities[m_identityResultCount++];
            const Xml::XmlAttribute *category = findAttribute(attributes, attributeCount, "category");
            const Xml::XmlAttribute *type = findAttribute(attributes, attributeCount, "type");
            const Xml::XmlAttribute *label = findAttribute(attributes, attributeCount, "name");
            copyCut(identity.category, sizeof(identity.category), category ? category->value : "",
                    category ? category->valueLength : 0);
            copyCut(identity.type, sizeof(identity.type), type ? type->value : "", type ? type->valueLength : 0);
            copyCut(identity.name, sizeof(identity.name), label ? label->value : "", label ? label->valueLength : 0);
            identity.clientType = 0;
            if (std::strcmp(identity.category, "client") == 0)
                for (uint32_t t = 1; t < sizeof(CLIENT_TYPES) / sizeof(CLIENT_TYPES[0]); ++t)
                    if (std::strcmp(identity.type, CLIENT_TYPES[t]) == 0)
                        identity.clientType = t;
        } else if (is(name, nameLength, "feature")) {
            const Xml::XmlAttribute *var = findAttribute(attributes, attributeCount, "var");
            if (var != nullptr && m_featureCount < DISCO_MAX_FEATURES)
                copyCut(m_features[m_featureCount++], DISCO_FEATURE_BYTES, var->value, var->valueLength);
        }
        break;
    case QUERY_READING_ITEMS:
        // Each item is passed on at once with the sender of the answer and the queried node.
        if (is(name, nameLength, "item") && m_answerHandler != nullptr) {
            const char *from = nullptr;
            uint32_t fromLength = 0;
            m_engine->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
            const Xml::XmlAttribute *jid = findAttribute(attributes, attributeCount, "jid");
            const Xml::XmlAttribute *label = findAttribute(attributes, attributeCount, "name");
            const Xml::XmlAttribute *node = findAttribute(attributes, attributeCount, "node");
            m_answerHandler->itemResult(from, fromLength, m_queriedNode, static_cast<uint32_t>(std::strlen(m_queriedNode)),
                                        jid ? jid->value : nullptr, jid ? jid->valueLength : 0,
                                        label ? label->value : nullptr, label ? label->valueLength : 0,
                                        node ? node->value : nullptr, node ? node->valueLength : 0);
        }
        break;
    default:
        break;
    }
}

// Reports the collected info, or the end of the items, to the handler. Any answer without a query
// element gets queryFailed, and the state is always cleared.
void ServiceDiscovery::payloadComplete()
{
    if (m_answerHandler != nullptr &&
        (m_queryState == QUERY_READING_INFO || m_queryState == QUERY_READING_ITEMS)) {
        const char *from = nullptr;
        uint32_t fromLength = 0;
        m_engine->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
        uint32_t nodeLength = static_cast<uint32_t>(std::strlen(m_queriedNode));
        if (m_queryState == QUERY_READING_INFO)
            m_answerHandler->infoResult(from, fromLength, m_queriedNode, nodeLength, m_identities,
                                        m_identityResultCount, m_features, m_featureCount);
        else
            m_answerHandler->itemsComplete(from, fromLength, m_queriedNode, nodeLength);
    } else if (m_answerHandler != nullptr) {
        // A result without a discovery query (empty, or of another namespace)
        // answers nothing; its handler hears that the query failed instead
        // of waiting for ever.
        m_answerHandler->queryFailed();
    }
    m_queryState = QUERY_IDLE;
    m_answerHandler = nullptr;
}

void ServiceDiscovery::payloadAborted()
{
    // The stream broke inside the answer: the query it answered has failed.
    ServiceDiscoveryResponseHandler *handler = m_answerHandler;
    // The state is cleared before the callback, so anything the handler does sees the object idle.
    m_queryState = QUERY_IDLE;
    m_answerHandler = nullptr;
    if (handler != nullptr)
        handler->queryFailed();
}

} // namespace Xmpp
