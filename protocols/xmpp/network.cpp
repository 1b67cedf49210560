/*
 * Implements the send queue, the zlib layer and the outgoing well-formedness check shared by every
 * concrete XMPP transport. Any thread queues copied text under m_txMutex. Messages are whole or
 * grouped, and the parts of a group are kept next to each other in the queue. The one sending
 * thread takes messages with takeNextMessage, then hands each back with messageSent after a write
 * or with putBack after a failed one. While a group is in progress, m_groupInProgress blocks every
 * other message until the group's complete part is sent. Received bytes pass through receivePath,
 * which inflates them when compression is active and hands the text to the owner.
 */
#include "protocols/xmpp/network.h"

#include <cstring>

#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "protocols/xmpp/network_logger.h"

namespace Xmpp {

namespace {
// Size both of the inflate output buffer and of the stack chunk each deflate call fills.
constexpr uint32_t COMPRESSION_BUFFER_BYTES = 16384;
// Room for the "Hidden N bytes" line logged in place of a hidden message.
constexpr uint32_t HIDDEN_TEXT_BYTES = 64;
// The collected text of the outgoing check is bounded; a longer group is
// checked by the parser all the same, only the report is cut.
constexpr size_t CHECK_TEXT_MAX_BYTES = 65536;
} // namespace

// m_groupCounter starts at 1, so the first handle given out is 2. Handle 0 always means no group.
Network::Network(NetworkOwner *owner, MemoryAllocator *provider)
    : m_owner(owner), m_dnsTrace(false), m_checkRequested(false), m_checkActive(false), m_checkGroup(0),
      m_provider(provider != nullptr ? provider : wq_environment_get_allocator()), m_groupCounter(1),
      m_head(nullptr), m_tail(nullptr), m_txMutex(WQ_MUTEX_CREATE("m_txMutex")), m_groupInProgress(0),
      m_compressionActive(false), m_receiveBuffer(COMPRESSION_BUFFER_BYTES), m_groupsBegun(0), m_groupsEnded(0),
      m_messagesQueued(0), m_messagesTaken(0), m_highestDepth(0), m_lastCompletedGroup(0)
{
    // The z_streams are zeroed, but nothing uses them until startCompression initialises them and
    // sets m_compressionActive.
    std::memset(&m_inflate, 0, sizeof(m_inflate));
    std::memset(&m_deflate, 0, sizeof(m_deflate));
}

Network::~Network()
{
    // clearQueue locks m_txMutex, so it must run before the mutex is destroyed.
    clearQueue();
    stopCompression();
    WQ_MUTEX_DESTROY(m_txMutex);
}

void Network::dnsTrace(const char *format, ...)
{
    if (!m_dnsTrace)
        return;
    va_list args;
    va_start(args, format);
    m_owner->vlog(format, args);
    va_end(args);
}

void Network::logLine(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    m_owner->vlog(format, args);
    va_end(args);
}

// Returns a record with its own copy of the text, or null when either allocation fails. A zero
// length leaves data null.
PendingMessage *Network::newMessage(const char *text, uint32_t length, uint32_t group, bool complete, uint32_t kind,
                                    bool hidden)
{
    PendingMessage *message = static_cast<PendingMessage *>(m_provider->allocate(sizeof(PendingMessage), "Pending message"));
    if (message == nullptr)
        return nullptr;
    message->data = nullptr;
    if (length != 0) {
        message->data = static_cast<char *>(m_provider->allocate(length, "Pending message data"));
        // Releases the record already taken so that a failed copy leaks nothing.
        if (message->data == nullptr) {
            m_provider->free(message);
            return nullptr;
        }
        std::memcpy(message->data, text, length);
    }
    message->length = length;
    message->group = group;
    message->complete = complete;
    message->kind = kind;
    message->hidden = hidden ? 1 : 0;
    message->next = nullptr;
    return message;
}

void Network::freeMessage(PendingMessage *message)
{
    if (message == nullptr)
        return;
    m_provider->free(message->data);
    m_provider->free(message);
}

// With m_txMutex held. A whole message or the first part of a group goes
// to the tail. A later part of a group follows the last queued part of
// its group; when none is queued the earlier parts are already on the wire,
// so it goes to the head to follow them at once.
void Network::enqueue(PendingMessage *message, bool firstOfGroup)
{
    if (message->group == 0 || firstOfGroup) {
        if (m_tail == nullptr)
            m_head = message;
        else
            m_tail->next = message;
        m_tail = message;
    } else {
        // Finds the last queued part of the same group so that the new part keeps the parts in
        // order. Example: the queue holds [5a, X, 5b] and 5c is linked after 5b.
        PendingMessage *last = nullptr;
        for (PendingMessage *walk = m_head; walk != nullptr; walk = walk->next) {
            if (walk->group == message->group)
                last = walk;
        }
        // Example: the first part of group 5 has been taken and the queue is [X]; the new part of
        // group 5 goes before X, so the sender, now waiting on group 5, can take it next.
        if (last == nullptr) {
            message->next = m_head;
            m_head = message;
            if (m_tail == nullptr)
                m_tail = message;
        } else {
            message->next = last->next;
            last->next = message;
            if (m_tail == last)
                m_tail = message;
        }
    }
    ++m_messagesQueued;
    // Depth is queued minus taken, so putBack, which counts the message as queued again, keeps it
    // correct.
    uint32_t depth = m_messagesQueued - m_messagesTaken;
    if (depth > m_highestDepth)
        m_highestDepth = depth;
}

bool Network::sendWhole(const char *text, uint32_t length, uint32_t kind, bool hidden)
{
    PendingMessage *message = newMessage(text, length, 0, true, kind, hidden);
    if (message == nullptr)
        return false;
    // The copy is made before the lock, so the lock is held only for linking.
    WQ_LOCK(m_txMutex);
    enqueue(message, false);
    WQ_UNLOCK(m_txMutex);
    wakeSender();
    return true;
}

uint32_t Network::beginGroup(const char *text, uint32_t length, uint32_t kind, bool hidden)
{
    WQ_LOCK(m_txMutex);
    // The handle is chosen under the lock so concurrent callers get distinct handles. From a
    // counter of 0xFFFFFFFF the sum wraps to 0, which is skipped for 1.
    uint32_t handle = m_groupCounter + 1;
    if (handle == 0)
        handle = 1;
    PendingMessage *message = newMessage(text, length, handle, false, kind, hidden);
    if (message == nullptr) {
        WQ_UNLOCK(m_txMutex);
        return 0;
    }
    // The counter advances only after the record exists, so a failed allocation does not use up a
    // handle.
    m_groupCounter = handle;
    ++m_groupsBegun;
    enqueue(message, true);
    WQ_UNLOCK(m_txMutex);
    wakeSender();
    return handle;
}

bool Network::appendToGroup(uint32_t handle, const char *text, uint32_t length)
{
    if (handle == 0)
        return false;
    // Later parts are always ordinary and shown in the log; only the first part carries kind and
    // hidden.
    PendingMessage *message = newMessage(text, length, handle, false, QUEUE_KIND_ORDINARY, false);
    if (message == nullptr)
        return false;
    WQ_LOCK(m_txMutex);
    enqueue(message, false);
    WQ_UNLOCK(m_txMutex);
    wakeSender();
    return true;
}

bool Network::endGroup(uint32_t handle, const char *text, uint32_t length)
{
    if (handle == 0)
        return false;
    PendingMessage *message = newMessage(text, length, handle, true, QUEUE_KIND_ORDINARY, false);
    if (message == nullptr)
        return false;
    WQ_LOCK(m_txMutex);
    enqueue(message, false);
    ++m_groupsEnded;
    WQ_UNLOCK(m_txMutex);
    wakeSender();
    return true;
}

void Network::clearQueue()
{
    // The list is detached under the lock and freed after it, so queueing threads wait only for
    // the unlinking.
    WQ_LOCK(m_txMutex);
    PendingMessage *walk = m_head;
    m_head = nullptr;
    m_tail = nullptr;
    // Cleared so that the sender is not left waiting for parts of a group that were just dropped.
    m_groupInProgress = 0;
    WQ_UNLOCK(m_txMutex);
    while (walk != nullptr) {
        PendingMessage *next = walk->next;
        freeMessage(walk);
        walk = next;
    }
}

void Network::getConnectionInfo(ConnectionInfo *info)
{
    // All fields are read under one lock, so they form a single snapshot.
    WQ_LOCK(m_txMutex);
    info->groupsBegun = m_groupsBegun;
    info->groupsEnded = m_groupsEnded;
    info->messagesQueued = m_messagesQueued;
    info->messagesTaken = m_messagesTaken;
    info->highestDepth = m_highestDepth;
    info->lastCompletedGroup = m_lastCompletedGroup;
    info->groupInProgress = m_groupInProgress;
    info->headGroup = m_head != nullptr ? m_head->group : 0;
    info->groupHandleCounter = m_groupCounter;
    WQ_UNLOCK(m_txMutex);
}

void Network::setGroupHandleCounter(uint32_t value)
{
    WQ_LOCK(m_txMutex);
    m_groupCounter = value;
    WQ_UNLOCK(m_txMutex);
}

bool Network::startCompression()
{
    // A second call is harmless and keeps the existing stream state.
    if (m_compressionActive)
        return true;
    std::memset(&m_inflate, 0, sizeof(m_inflate));
    std::memset(&m_deflate, 0, sizeof(m_deflate));
    // The init macros pass the library's own version and struct size.
    if (deflateInit(&m_deflate, Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    // The deflate stream already set up is ended, so a failed start leaves neither stream
    // allocated.
    if (inflateInit(&m_inflate) != Z_OK) {
        deflateEnd(&m_deflate);
        return false;
    }
    m_compressionActive = true;
    return true;
}

void Network::stopCompression()
{
    if (!m_compressionActive)
        return;
    inflateEnd(&m_inflate);
    deflateEnd(&m_deflate);
    m_compressionActive = false;
}

void Network::setSendValidation(bool enabled)
{
    m_checkRequested = enabled;
    // Disabling also drops the parser state and the collected text. m_checkActive changes only at
    // the next latchSendValidation.
    if (!enabled) {
        m_checkParser.reset();
        m_checkText.clear();
        m_checkGroup = 0;
    }
}

// Deflates one message completely: deflate is called until every input
// byte is consumed and, for a sync flush, until it leaves output room
// unused, so a message of any size reaches the wire whole.
bool Network::deflateMessage(const PendingMessage *message)
{
    m_sendBuffer.clear();
    // Parts before the complete one use Z_NO_FLUSH, so they may yield no output and a wire length
    // of 0; the sync flush of the complete part emits the whole group.
    int flush = message->complete ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    m_deflate.next_in = reinterpret_cast<Bytef *>(message->data);
    m_deflate.avail_in = message->length;
    char chunk[COMPRESSION_BUFFER_BYTES];
    for (;;) {
        m_deflate.next_out = reinterpret_cast<Bytef *>(chunk);
        m_deflate.avail_out = sizeof(chunk);
        int result = deflate(&m_deflate, flush);
        if (result == Z_STREAM_ERROR)
            return false;
        uint32_t produced = static_cast<uint32_t>(sizeof(chunk) - m_deflate.avail_out);
        m_sendBuffer.insert(m_sendBuffer.end(), chunk, chunk + produced);
        // Spare output room with all input consumed means deflate has nothing more to emit; a full
        // chunk means it may have more, so the loop runs again.
        if (m_deflate.avail_in == 0 && m_deflate.avail_out != 0)
            return true;
    }
}

PendingMessage *Network::takeNextMessage(const char **wire, uint32_t *wireLength)
{
    WQ_LOCK(m_txMutex);
    PendingMessage *message = m_head;
    // Example: group 7 is in progress and the head is whole message X, so nothing is returned
    // until a part of group 7 reaches the head.
    if (message == nullptr || (m_groupInProgress != 0 && message->group != m_groupInProgress)) {
        WQ_UNLOCK(m_txMutex);
        return nullptr;
    }
    m_head = message->next;
    if (m_head == nullptr)
        m_tail = nullptr;
    message->next = nullptr;
    ++m_messagesTaken;
    // The group is in progress from the moment its first part is taken, so
    // nothing else is taken before its complete part.
    if (message->group != 0 && !message->complete)
        m_groupInProgress = message->group;
    WQ_UNLOCK(m_txMutex);

    // Deflating runs after the lock is released because only the sending thread uses m_deflate and
    // m_sendBuffer.
    if (m_compressionActive) {
        // On a deflate failure the message is still unlinked and returned with a null wire and
        // length 0.
        if (!deflateMessage(message)) {
            *wire = nullptr;
            *wireLength = 0;
            return message;
        }
        *wire = m_sendBuffer.data();
        *wireLength = static_cast<uint32_t>(m_sendBuffer.size());
    } else {
        *wire = message->data;
        *wireLength = message->length;
    }
    return message;
}

void Network::putBack(PendingMessage *message)
{
    WQ_LOCK(m_txMutex);
    // A message put back goes to the head so it is the next one taken, ahead of anything queued
    // since.
    message->next = m_head;
    m_head = message;
    if (m_tail == nullptr)
        m_tail = message;
    ++m_messagesQueued;
    WQ_UNLOCK(m_txMutex);
}

void Network::checkSentText(const PendingMessage *message)
{
    // A header or restart opens a new stream document, so the parser begins afresh.
    if (message->kind == QUEUE_KIND_STREAM_HEADER || message->kind == QUEUE_KIND_STREAM_RESTART) {
        m_checkParser.reset();
        m_checkText.clear();
    }
    // The report text holds only the current group, or the single ungrouped message.
    if (message->group != m_checkGroup || message->group == 0)
        m_checkText.clear();
    m_checkGroup = message->group;
    // Up to CHECK_TEXT_MAX_BYTES of each message is appended while the collected text is below
    // that bound.
    if (m_checkText.size() < CHECK_TEXT_MAX_BYTES)
        m_checkText.append(message->data, message->length < CHECK_TEXT_MAX_BYTES ? message->length : CHECK_TEXT_MAX_BYTES);
    // The parser sees every byte even when the report text was cut. After a failure it is reset so
    // that later text is checked from a fresh start.
    if (!m_checkParser.parse(message->data, message->length, false, nullptr, nullptr)) {
        m_owner->invalidOutgoingXml(m_checkText.c_str());
        m_checkParser.reset();
    }
}

void Network::messageSent(PendingMessage *message, uint32_t written)
{
    NetworkLogger *logger = m_owner->trafficLogger();
    if (logger != nullptr) {
        // A hidden message is logged only as its size, for example "Hidden 42 bytes".
        if (message->hidden) {
            char hidden[HIDDEN_TEXT_BYTES];
            uint32_t length = wq_snprintf(hidden, sizeof(hidden), "Hidden %u bytes", message->length);
            logger->socketSend(hidden, length, length);
        } else {
            logger->socketSend(message->data, message->length, written);
        }
    }
    if (m_checkActive)
        checkSentText(message);
    WQ_LOCK(m_txMutex);
    // A complete message ends any group in progress; an ungrouped whole message sets it to 0,
    // which it already is.
    if (message->complete) {
        if (message->group != 0)
            m_lastCompletedGroup = message->group;
        m_groupInProgress = 0;
    } else if (message->group != 0 && m_groupInProgress == 0) {
        m_groupInProgress = message->group;
    }
    WQ_UNLOCK(m_txMutex);
    // The record is freed here, so the caller must not use the message after this call.
    freeMessage(message);
}

bool Network::receivePath(const char *data, uint32_t length)
{
    NetworkLogger *logger = m_owner->trafficLogger();
    // Without compression, received and wire sizes are the same.
    if (!m_compressionActive) {
        if (logger != nullptr)
            logger->socketRead(data, length, length);
        return m_owner->receiveData(data, length);
    }
    m_inflate.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    m_inflate.avail_in = length;
    for (;;) {
        // Kept so that each log entry can report the compressed bytes consumed for its output.
        uint32_t inputBefore = m_inflate.avail_in;
        m_inflate.next_out = reinterpret_cast<Bytef *>(m_receiveBuffer.data());
        m_inflate.avail_out = static_cast<uInt>(m_receiveBuffer.size());
        int result = inflate(&m_inflate, Z_SYNC_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible: the input
        // ended exactly at an output-buffer boundary.
        if (result < 0 && result != Z_BUF_ERROR) {
            m_owner->notifyInflateFailure();
            return false;
        }
        // Example: 100 compressed bytes that inflate to 40000 fill 16384 on the first pass and
        // 16384 on the second, with avail_out 0 both times; the third pass yields 7232 and returns
        // at the input check below.
        uint32_t produced = static_cast<uint32_t>(m_receiveBuffer.size() - m_inflate.avail_out);
        if (produced != 0) {
            if (logger != nullptr)
                logger->socketRead(m_receiveBuffer.data(), produced, inputBefore - m_inflate.avail_in);
            if (!m_owner->receiveData(m_receiveBuffer.data(), produced))
                return false;
        }
        if (result == Z_STREAM_END || result == Z_BUF_ERROR)
            return true;
        // Spare output room with no input left means all inflated text has been handed on; a full
        // buffer may leave more, so the loop repeats.
        if (m_inflate.avail_in == 0 && m_inflate.avail_out != 0)
            return true;
    }
}

} // namespace Xmpp
