// The request-response layer of Xmpp::Common: the pool of outgoing IQ
// requests, the IQ writers, matching of answers, time-outs, the handler
// registrations of incoming requests and the keepalive ping.
#include <cstring>

#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/wq_environment.h"
#include "protocols/xmpp/common.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/stanza_error.h"
#include "protocols/xmpp/stanza_id.h"

namespace Xmpp {

namespace {

// The whole head of an IQ must fit in this stack buffer; overflow fails the send.
constexpr uint32_t IQ_HEAD_BYTES = 1024;
constexpr uint32_t ERROR_PAYLOAD_BYTES = 256;
constexpr uint32_t DOMAIN_BYTES = 257;
const char PING_PAYLOAD[] = "<ping xmlns=\"urn:xmpp:ping\"/>";
// Indexed by the IQ type; a type past these four entries gets no type attribute.
const char *const IQ_TYPE_WORDS[] = {"type=\"get\"", "type=\"set\"", "type=\"result\"", "type=\"error\""};

// Writes name="escaped value" followed by a space, so the next attribute or the type word can
// follow directly.
void writeAttribute(TextWriter &writer, const char *name, const char *value, uint32_t length)
{
    writer.writeString(name);
    writer.writeBytes("=\"", 2);
    writer.writeXmlEscaped(value, length);
    writer.writeBytes("\" ", 2);
}

// Truncates to size - 1 bytes and always terminates: with size 4 and length 10, three bytes are
// stored, and a null source stores an empty text.
void copyBounded(char *destination, uint32_t size, const char *source, uint32_t length)
{
    uint32_t stored = length < size - 1 ? length : size - 1;
    if (source != nullptr && stored != 0)
        std::memcpy(destination, source, stored);
    destination[source != nullptr ? stored : 0] = 0;
}

// Stores each field of an IQ into the outputs the caller asked for (the
// non-null ones); the texts are terminated.
void reportIq(const char *fromText, const char *toText, uint32_t typeValue, const char *idText, const char **from,
              uint32_t *fromLength, const char **to, uint32_t *toLength, uint32_t *type, const char **id,
              uint32_t *idLength)
{
    if (from != nullptr)
        *from = fromText;
    if (fromLength != nullptr)
        *fromLength = static_cast<uint32_t>(std::strlen(fromText));
    if (to != nullptr)
        *to = toText;
    if (toLength != nullptr)
        *toLength = static_cast<uint32_t>(std::strlen(toText));
    if (type != nullptr)
        *type = typeValue;
    if (id != nullptr)
        *id = idText;
    if (idLength != nullptr)
        *idLength = static_cast<uint32_t>(std::strlen(idText));
}

} // namespace

// Zeroes the array and threads every record onto the free list; the last record's next stays null
// from the memset. A count of 0 fails.
bool Common::initialisePool(uint32_t requestCount)
{
    if (requestCount == 0)
        return false;
    m_pool = static_cast<IqRequest *>(m_provider->allocate(sizeof(IqRequest) * requestCount, "XMPP Iq request pool"));
    if (m_pool == nullptr)
        return false;
    std::memset(m_pool, 0, sizeof(IqRequest) * requestCount);
    m_poolSize = requestCount;
    // For a count of 3 this links 0 -> 1 -> 2, and record 2 ends the list.
    for (uint32_t i = 0; i + 1 < requestCount; ++i)
        m_pool[i].next = &m_pool[i + 1];
    m_free = &m_pool[0];
    return true;
}

// Pops a record from the head of the free list and pushes it onto the head of m_inUse, so the
// newest request is found first.
IqRequest *Common::takeRequest(const char *id, uint32_t idLength, const char *to, uint32_t toLength,
                               IqResponseHandler *handler, uint32_t cookie)
{
    WQ_LOCK(m_responseMutex);
    if (m_free == nullptr) {
        // The lock is dropped while logging and taken again for printPool, which needs it held.
        WQ_UNLOCK(m_responseMutex);
        log("No free IQ requests to store response pointer for message to %*.*s", static_cast<int>(toLength),
            static_cast<int>(toLength), to != nullptr ? to : "");
        WQ_LOCK(m_responseMutex);
        printPool(wq_time_get_ms());
        WQ_UNLOCK(m_responseMutex);
        return nullptr;
    }
    // The outstanding count is m_allocations - m_releases: with a limit of 8, 20 allocations and
    // 12 releases, the request fails. The log line appears once, until setRequestLimit or
    // clearRequestLimit resets m_limitReported.
    if (m_limitEnabled && m_allocations - m_releases >= m_limit) {
        bool first = !m_limitReported;
        m_limitReported = true;
        uint32_t limit = m_limit;
        WQ_UNLOCK(m_responseMutex);
        if (first)
            log("Xmpp resource pointer limit (%u) reached - failing allocation", limit);
        return nullptr;
    }
    ++m_allocations;
    if (m_allocations - m_releases > m_peak)
        m_peak = m_allocations - m_releases;
    IqRequest *request = m_free;
    m_free = request->next;
    copyBounded(request->id, sizeof(request->id), id, idLength);
    copyBounded(request->addressee, sizeof(request->addressee), to, to != nullptr ? toLength : 0);
    request->cookie = cookie;
    request->handler = handler;
    // A deadline of 0 keeps the record out of checkRequestTimeouts until the IQ is fully queued.
    request->sendHandle = 0;
    request->deadline = 0;
    request->next = m_inUse;
    WQ_ASSERT_TEXT(request->next != request, "newRequest->nextRequest != newRequest");
    m_inUse = request;
    WQ_UNLOCK(m_responseMutex);
    return request;
}

// With m_responseMutex held, for a record already unlinked.
void Common::freeRecord(IqRequest *request)
{
    // Zeroing drops the id, handler and deadline. Incrementing m_releases keeps m_allocations -
    // m_releases equal to the number of records in use.
    std::memset(request, 0, sizeof(*request));
    request->next = m_free;
    m_free = request;
    ++m_releases;
}

// Unlinks the record through a pointer to the link, so removing the head needs no special case.
// The record is freed even when the assertion finds it missing.
void Common::releaseRequest(IqRequest *request)
{
    WQ_LOCK(m_responseMutex);
    bool found = false;
    for (IqRequest **link = &m_inUse; *link != nullptr; link = &(*link)->next) {
        if (*link == request) {
            *link = request->next;
            found = true;
            break;
        }
    }
    WQ_ASSERT_TEXT(found, "found");
    freeRecord(request);
    WQ_UNLOCK(m_responseMutex);
}

// With m_responseMutex held.
void Common::printPool(uint64_t nowMs)
{
    // Checks each in-use record against the pool bounds and against a self-loop, then checks that
    // the used and free counts add up to the pool size.
    uint32_t used = 0;
    for (IqRequest *walk = m_inUse; walk != nullptr; walk = walk->next) {
        if (walk < m_pool || walk >= m_pool + m_poolSize) {
            wq_printf("request %p; pool start %p; IQ Request size %lu\n", static_cast<void *>(walk),
                      static_cast<void *>(m_pool), static_cast<unsigned long>(sizeof(IqRequest)));
            WQ_ASSERT_TEXT(false, "request in pool");
        }
        WQ_ASSERT_TEXT(walk != walk->next, "request != request->nextRequest");
        wq_printf("%u IQ %s to %s timeout in %L64dms\n", static_cast<uint32_t>(walk - m_pool), walk->id,
                  walk->addressee, static_cast<int64_t>(walk->deadline - nowMs));
        ++used;
    }
    uint32_t free = 0;
    for (IqRequest *walk = m_free; walk != nullptr; walk = walk->next)
        ++free;
    wq_printf("%u requests in use, %u free, %u total\n", used, free, m_poolSize);
    WQ_ASSERT_TEXT(free + used == m_poolSize, "(numFree+numUsed) == m_numIqRequests");
}

// With no payload the IQ is sent self-closing in one piece; otherwise the head opens a send group,
// the payload is appended and endIq closes it.
bool Common::sendIqCommon(bool checked, const char *from, uint32_t fromLength, const char *to, uint32_t toLength,
                          const char *id, uint32_t idLength, uint32_t type, const char *payload,
                          uint32_t payloadLength, IqResponseHandler *handler, uint32_t cookie)
{
    bool streamed = payload != nullptr && payloadLength != 0;
    bool sent = false;
    uint32_t handle = writeIqHead(checked, streamed, from, fromLength, to, toLength, id, idLength, type, handler,
                                  cookie, &sent);
    // For a self-closing IQ the handle is always 0, so success comes from *sent instead.
    if (!streamed)
        return sent;
    if (handle == 0)
        return false;
    writeIq(handle, payload, payloadLength);
    endIq(handle);
    return true;
}

// Writes and queues the head of an IQ. Self-closing: *sent tells whether it
// was queued, the result is 0. Streamed: the send handle (0 on failure).
uint32_t Common::writeIqHead(bool checked, bool streamed, const char *from, uint32_t fromLength, const char *to,
                             uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                             IqResponseHandler *handler, uint32_t cookie, bool *sent)
{
    *sent = false;
    // The unchecked senders skip this test and may write before the session is live.
    if (checked && !isSessionLive())
        return 0;
    IqRequest *request = nullptr;
    // Only get and set IQs are tracked, and only when something will use the record: a handler for
    // the answer, or the network logger for its timing lines.
    if ((type == IQ_TYPE_GET || type == IQ_TYPE_SET) && (handler != nullptr || m_networkLogger != nullptr)) {
        request = takeRequest(id, idLength, to, toLength, handler, cookie);
        if (request == nullptr)
            return 0;
    }
    char buffer[IQ_HEAD_BYTES];
    TextBuffer head(buffer);
    head.writeString("<iq ");
    if (from != nullptr)
        writeAttribute(head, "from", from, fromLength);
    if (to != nullptr)
        writeAttribute(head, "to", to, toLength);
    writeAttribute(head, "id", id != nullptr ? id : "", id != nullptr ? idLength : 0);
    if (type < sizeof(IQ_TYPE_WORDS) / sizeof(IQ_TYPE_WORDS[0]))
        head.writeString(IQ_TYPE_WORDS[type]);
    head.writeString(streamed ? ">" : "/>");
    // The pool record is returned on each failure path below, so a failed send never holds a slot.
    if (head.overflowed()) {
        if (request != nullptr)
            releaseRequest(request);
        return 0;
    }
    if (!streamed) {
        if (request != nullptr) {
            WQ_LOCK(m_responseMutex);
            // The deadline is set before sending, so the record is already timed when an answer
            // can arrive.
            request->deadline = wq_time_get_ms() + m_requestTimeout;
            WQ_UNLOCK(m_responseMutex);
        }
        if (!m_network->sendWhole(head.text(), head.length(), QUEUE_KIND_ORDINARY, false)) {
            if (request != nullptr)
                releaseRequest(request);
            return 0;
        }
        *sent = true;
        return 0;
    }
    // A streamed IQ keeps deadline 0 until endIq, so a half-written request never times out. Its
    // send handle is stored so endIq can find the record.
    uint32_t handle = m_network->beginGroup(head.text(), head.length(), QUEUE_KIND_ORDINARY, false);
    if (handle == 0) {
        if (request != nullptr)
            releaseRequest(request);
        return 0;
    }
    if (request != nullptr) {
        WQ_LOCK(m_responseMutex);
        request->sendHandle = handle;
        WQ_UNLOCK(m_responseMutex);
    }
    *sent = true;
    return handle;
}

bool Common::sendIq(const char *id, uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                    IqResponseHandler *handler, uint32_t cookie)
{
    return sendIqCommon(true, nullptr, 0, nullptr, 0, id, idLength, type, payload, payloadLength, handler, cookie);
}

bool Common::sendIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                      const char *payload, uint32_t payloadLength, IqResponseHandler *handler, uint32_t cookie)
{
    return sendIqCommon(true, nullptr, 0, to, toLength, id, idLength, type, payload, payloadLength, handler, cookie);
}

bool Common::sendIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                          uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                          IqResponseHandler *handler, uint32_t cookie)
{
    return sendIqCommon(true, from, fromLength, to, toLength, id, idLength, type, payload, payloadLength, handler,
                        cookie);
}

bool Common::sendIqUnchecked(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                             uint32_t idLength, uint32_t type, const char *payload, uint32_t payloadLength,
                             IqResponseHandler *handler, uint32_t cookie)
{
    return sendIqCommon(false, from, fromLength, to, toLength, id, idLength, type, payload, payloadLength, handler,
                        cookie);
}

// Returns a send handle, or 0 on failure; the caller must follow with writeIq calls and one endIq.
uint32_t Common::beginIq(const char *id, uint32_t idLength, uint32_t type, IqResponseHandler *handler, uint32_t cookie)
{
    bool sent;
    return writeIqHead(true, true, nullptr, 0, nullptr, 0, id, idLength, type, handler, cookie, &sent);
}

uint32_t Common::beginIqTo(const char *to, uint32_t toLength, const char *id, uint32_t idLength, uint32_t type,
                           IqResponseHandler *handler, uint32_t cookie)
{
    bool sent;
    return writeIqHead(true, true, nullptr, 0, to, toLength, id, idLength, type, handler, cookie, &sent);
}

uint32_t Common::beginIqFromTo(const char *from, uint32_t fromLength, const char *to, uint32_t toLength,
                               const char *id, uint32_t idLength, uint32_t type, IqResponseHandler *handler,
                               uint32_t cookie)
{
    bool sent;
    return writeIqHead(true, true, from, fromLength, to, toLength, id, idLength, type, handler, cookie, &sent);
}

bool Common::writeIq(uint32_t sendHandle, const char *data, uint32_t length)
{
    return m_network->appendToGroup(sendHandle, data, length);
}

// Closes the group, then starts the time-out of the record sent under this handle. IQs that were
// not tracked have no record, and the loop finds nothing. The deadline is set whatever endGroup
// returned.
bool Common::endIq(uint32_t sendHandle)
{
    static const char IQ_END[] = "</iq>";
    WQ_ASSERT_TEXT(sendHandle != 0, "sendHandle");
    bool ended = m_network->endGroup(sendHandle, IQ_END, sizeof(IQ_END) - 1);
    WQ_LOCK(m_responseMutex);
    for (IqRequest *walk = m_inUse; walk != nullptr; walk = walk->next) {
        if (walk->sendHandle == sendHandle) {
            walk->deadline = wq_time_get_ms() + m_requestTimeout;
            break;
        }
    }
    WQ_UNLOCK(m_responseMutex);
    return ended;
}

bool Common::sendIqError(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                         uint32_t idLength, uint32_t condition)
{
    char buffer[ERROR_PAYLOAD_BYTES];
    TextBuffer payload(buffer);
    // Unknown conditions are printed and nothing is sent.
    if (!stanzaErrorWrite(payload, condition)) {
        wq_printf("Unimplemented error %u\n", condition);
        return false;
    }
    // Sent as type error with no handler, so no pool record is taken.
    return sendIqFromTo(from, fromLength, to, toLength, id, idLength, IQ_TYPE_ERROR, payload.text(), payload.length(),
                        nullptr, 0);
}

// RFC 6120 section 10.1: an answer to a request without "to" comes from the
// account itself (no from, the bare JID or the domain); anything else is a
// stranger guessing ids.
bool Common::responseSenderAccepted(const IqRequest *request, const char *from)
{
    char own[XMPP_JID_BYTES];
    // With an addressee, the answer must come from that JID. An empty from is also accepted, but
    // only when the addressee is the account's own bare JID.
    if (request->addressee[0] != 0) {
        if (jidCompare(request->addressee, from) == 0)
            return true;
        // The server answers for the account's bare JID and may leave from
        // out; a stanza without from comes from the own account.
        return from[0] == 0 && getJid(own, sizeof(own)) != 0 && jidCompare(own, request->addressee) == 0;
    }
    // Without an addressee, the answer may come without from, from the account's own JID or from
    // its domain; own is refilled for each test.
    if (from[0] == 0)
        return true;
    if (getJid(own, sizeof(own)) != 0 && jidCompare(own, from) == 0)
        return true;
    if (getDomain(own, sizeof(own)) != 0 && jidCompare(own, from) == 0)
        return true;
    return false;
}

// Looks the request up by id. If the sender is wrong, the record stays in the list so the genuine
// answer can still match it. On a match the record is freed under the lock, and the caller gets
// the handler and cookie to call without the lock.
bool Common::matchResponse(const char *id, const char *from, IqResponseHandler **handler, uint32_t *cookie)
{
    WQ_LOCK(m_responseMutex);
    IqRequest **link = &m_inUse;
    while (*link != nullptr && std::strcmp((*link)->id, id) != 0)
        link = &(*link)->next;
    IqRequest *request = *link;
    if (request == nullptr) {
        WQ_UNLOCK(m_responseMutex);
        return false;
    }
    if (!responseSenderAccepted(request, from)) {
        const char *expected = request->addressee[0] != 0 ? request->addressee : "(own account)";
        if (m_networkLogger != nullptr)
            m_networkLogger->log("Unexpected response to %s from wrong JID %s instead of %s", id, from, expected);
        else
            wq_printf("Unexpected response to %s from wrong JID %s instead of %s\n", id, from, expected);
        WQ_UNLOCK(m_responseMutex);
        return false;
    }
    *handler = request->handler;
    *cookie = request->cookie;
    // Time since sending is now + timeout - deadline: with a timeout of 30000, a deadline of
    // 1030000 and now 1002000, this logs 2000 ms.
    if (m_networkLogger != nullptr)
        m_networkLogger->log("Got response to %s after %L64dms", id,
                             static_cast<int64_t>(wq_time_get_ms() + m_requestTimeout - request->deadline));
    *link = request->next;
    freeRecord(request);
    WQ_UNLOCK(m_responseMutex);
    return true;
}

// Runs the time-out for each record whose deadline has passed; records with deadline 0 (not fully
// sent) are skipped.
void Common::checkRequestTimeouts(uint64_t nowMs)
{
    WQ_LOCK(m_responseMutex);
    IqRequest **link = &m_inUse;
    while (*link != nullptr) {
        IqRequest *request = *link;
        if (request->deadline == 0 || request->deadline >= nowMs) {
            link = &request->next;
            continue;
        }
        if (m_networkLogger != nullptr)
            m_networkLogger->log("Request %s to %s timed out", request->id, request->addressee);
        *link = request->next;
        // Set so that currentIq can describe this request while its handler runs.
        m_requestBeingCompleted = request;
        IqResponseHandler *handler = request->handler;
        uint32_t cookie = request->cookie;
        // The lock is released around noResponse so the handler can call back into the engine, for
        // example to send another IQ.
        WQ_UNLOCK(m_responseMutex);
        if (handler != nullptr)
            handler->noResponse(cookie);
        WQ_LOCK(m_responseMutex);
        m_requestBeingCompleted = nullptr;
        freeRecord(request);
        // The list may have changed while unlocked, so the walk restarts from the head.
        link = &m_inUse;
    }
    WQ_UNLOCK(m_responseMutex);
}

// Fails every pending request on a dropped connection. It takes the head each time, with the same
// unlock-callback-relock pattern as checkRequestTimeouts.
void Common::failAllRequests()
{
    WQ_LOCK(m_responseMutex);
    while (m_inUse != nullptr) {
        IqRequest *request = m_inUse;
        if (m_networkLogger != nullptr)
            m_networkLogger->log("Request %s to %s no response because connection dropped", request->id,
                                 request->addressee);
        m_inUse = request->next;
        m_requestBeingCompleted = request;
        IqResponseHandler *handler = request->handler;
        uint32_t cookie = request->cookie;
        WQ_UNLOCK(m_responseMutex);
        if (handler != nullptr)
            handler->noResponse(cookie);
        WQ_LOCK(m_responseMutex);
        m_requestBeingCompleted = nullptr;
        freeRecord(request);
    }
    WQ_UNLOCK(m_responseMutex);
}

// During a noResponse from a time-out or drop, reports a made-up error IQ from the addressee with
// the request's id. Otherwise the receive thread must be inside an IQ, and the parsed m_iq is
// reported.
void Common::currentIq(const char **from, uint32_t *fromLength, const char **to, uint32_t *toLength, uint32_t *type,
                       const char **id, uint32_t *idLength)
{
    static const char EMPTY[] = "";
    IqRequest *failing = m_requestBeingCompleted;
    if (failing != nullptr) {
        reportIq(failing->addressee, EMPTY, IQ_TYPE_ERROR, failing->id, from, fromLength, to, toLength, type, id,
                 idLength);
        return;
    }
    uint32_t state = m_threadState;
    WQ_ASSERT_TEXT(state >= THREAD_STATE_IQ && state <= THREAD_STATE_IQ_ERROR_TEXT, "currentIqValid()");
    reportIq(m_iq.from, m_iq.to, m_iq.type, m_iq.id, from, fromLength, to, toLength, type, id, idLength);
}

// Applies only to deadlines set after this call; pending records keep theirs.
void Common::setRequestTimeout(uint64_t milliseconds)
{
    WQ_LOCK(m_responseMutex);
    m_requestTimeout = milliseconds;
    WQ_UNLOCK(m_responseMutex);
}

void Common::getRequestStatistics(RequestStatistics *statistics)
{
    WQ_LOCK(m_responseMutex);
    statistics->allocations = m_allocations;
    statistics->releases = m_releases;
    statistics->peak = m_peak;
    WQ_UNLOCK(m_responseMutex);
}

// Clearing m_limitReported lets the next time the limit is hit log again.
void Common::setRequestLimit(uint32_t limit)
{
    WQ_LOCK(m_responseMutex);
    m_limitEnabled = true;
    m_limit = limit;
    m_limitReported = false;
    WQ_UNLOCK(m_responseMutex);
}

void Common::clearRequestLimit()
{
    WQ_LOCK(m_responseMutex);
    m_limitEnabled = false;
    m_limit = 0;
    m_limitReported = false;
    WQ_UNLOCK(m_responseMutex);
}

// --- registrations of incoming-request handlers -------------------------

IqHandlerRegistration *Common::registerIqRequestHandler(IqRequestHandler *handler, const char *ns, const char *file,
                                                        uint32_t line)
{
    // Stores the ns pointer itself, so the text must stay valid until unregistering. The new entry
    // goes at the head, so for a repeated namespace findRequestHandler returns the newest
    // registration.
    if (handler == nullptr || ns == nullptr)
        return nullptr;
    IqHandlerRegistration *registration = static_cast<IqHandlerRegistration *>(
        m_provider->allocate(sizeof(IqHandlerRegistration), "XMPP Iq handler registration"));
    if (registration == nullptr)
        return nullptr;
    registration->ns = ns;
    registration->handler = handler;
    registration->file = file;
    registration->line = line;
    registration->previous = nullptr;
    WQ_LOCK(m_handlerMutex);
    registration->next = m_registrations;
    if (m_registrations != nullptr)
        m_registrations->previous = registration;
    m_registrations = registration;
    WQ_UNLOCK(m_handlerMutex);
    return registration;
}

void Common::unregisterIqRequestHandler(IqHandlerRegistration *registration)
{
    if (registration == nullptr)
        return;
    // Unlinking first stops findRequestHandler from choosing this handler for new requests.
    WQ_LOCK(m_handlerMutex);
    if (registration->previous != nullptr)
        registration->previous->next = registration->next;
    else
        m_registrations = registration->next;
    if (registration->next != nullptr)
        registration->next->previous = registration->previous;
    WQ_UNLOCK(m_handlerMutex);
    // If an incoming IQ is streaming into this handler right now, its client is detached and
    // aborted, so no further parse events reach it before the registration is freed.
    WQ_LOCK(m_currentMutex);
    uint32_t state = m_threadState;
    if (state >= THREAD_STATE_IQ && state <= THREAD_STATE_IQ_ERROR_TEXT && m_iq.requestHandler == registration->handler &&
        m_iq.client != nullptr) {
        Xml::XmlParserClient *client = m_iq.client;
        m_iq.client = nullptr;
        m_iq.requestHandler = nullptr;
        client->payloadAborted();
    }
    WQ_UNLOCK(m_currentMutex);
    m_provider->free(registration);
}

// With m_handlerMutex held.
IqRequestHandler *Common::findRequestHandler(const char *uri, uint32_t uriLength)
{
    // The uri is not terminated, so the length is compared before the bytes.
    for (IqHandlerRegistration *walk = m_registrations; walk != nullptr; walk = walk->next) {
        if (std::strlen(walk->ns) == uriLength && std::memcmp(walk->ns, uri, uriLength) == 0)
            return walk->handler;
    }
    return nullptr;
}

// --- keepalive ----------------------------------------------------------

void Common::sendPing()
{
    // Pings the server domain with a fresh id. m_pingHandler receives the answer or the time-out
    // like any other tracked request.
    char domain[DOMAIN_BYTES];
    uint32_t domainLength = getDomain(domain, sizeof(domain));
    char id[XMPP_STANZA_ID_LENGTH];
    xmppStanzaId(id, sizeof(id));
    sendIqTo(domain, domainLength, id, sizeof(id), IQ_TYPE_GET, PING_PAYLOAD, sizeof(PING_PAYLOAD) - 1,
             &m_pingHandler, 0);
}

void Common::setKeepalive(bool enabled)
{
    m_keepaliveEnabled = enabled;
}

// Resetting the counter puts the next periodic ping a full interval after this one.
void Common::pingNow()
{
    sendPing();
    m_keepaliveTicks = 0;
}

// Counts ticks only while keepalive is on and the session is live; every XMPP_KEEPALIVE_TICKS-th
// counted tick sends a ping.
void Common::keepaliveTick()
{
    if (!m_keepaliveEnabled || !isSessionLive())
        return;
    if (++m_keepaliveTicks >= XMPP_KEEPALIVE_TICKS) {
        sendPing();
        m_keepaliveTicks = 0;
    }
}

// --- publish-subscribe -------------------------------------------------

PubSubSender *Common::createPubSubSenderForService(const char *service, const char *node,
                                                   const PubSubNodeConfig *config, bool reconfigureIfExists,
                                                   bool alwaysRecreate)
{
    // Both create paths forward the same arguments to m_pubSub with service last; they differ only
    // in parameter order.
    return m_pubSub.createPubSubSender(node, config, reconfigureIfExists, alwaysRecreate, service);
}

PubSubSender *Common::createPubSubSender(const char *node, const PubSubNodeConfig *config, bool reconfigureIfExists,
                                         bool alwaysRecreate, const char *service)
{
    return m_pubSub.createPubSubSender(node, config, reconfigureIfExists, alwaysRecreate, service);
}

PubSubReceiverRegistration *Common::createPubSubReceiverRegistration(PubSubReceiverHandler *handler, const char *node,
                                                                     const char *service, uint32_t items,
                                                                     const char *file, uint32_t line)
{
    return m_pubSub.createPubSubReceiverRegistration(handler, node, service, items, file, line);
}

void Common::releasePubSubReceiverRegistration(PubSubReceiverRegistration *registration, bool unsubscribe)
{
    m_pubSub.releasePubSubReceiverRegistration(registration, unsubscribe);
}

} // namespace Xmpp
