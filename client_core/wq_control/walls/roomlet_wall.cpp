#include "client_core/wq_control/walls/roomlet_wall.h"

#include <chrono>
#include <cstring>
#include <map>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "client_core/wq_control/requests/payload_buffer.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/types.h"

namespace ClientCore
{
namespace WqControl
{

namespace
{

// The post's text is escaped into pieces of this many bytes, each written
// into the IQ at once, so a text of any length goes out whole.
constexpr uint32_t ESCAPE_PIECE_BYTES = 1024;
constexpr uint32_t GET_MESSAGES_PAYLOAD_BYTES = 1024;
constexpr uint32_t DELETE_PAYLOAD_BYTES = 256;

uint64_t nowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The walls waiting for a fetched page, by the session GUID their
// getMessages answer named ("oldMessageRequestMutex" and its map). Taken
// before any wall's own lock.
std::mutex &sessionsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<WqGuid, RoomletWall *, GuidBytesLess> &sessions()
{
    static std::map<WqGuid, RoomletWall *, GuidBytesLess> map;
    return map;
}

// The request's sender against the wall's target: the same JID, or the
// target's bare JID with a resource, letter case aside.
bool senderIs(const char *sender, const std::string &target)
{
    if (sender == nullptr || target.empty())
        return false;
    if (jidCompare(sender, target.c_str()) == 0)
        return true;
    const char *slash = std::strchr(sender, '/');
    if (slash == nullptr)
        return false;
    std::string bare(sender, static_cast<size_t>(slash - sender));
    return jidCompare(bare.c_str(), target.c_str()) == 0;
}

} // namespace

// The answer road's handler of the wall's getMessages: the answer must be a
// fetching element of the roomlet namespace naming a session; anything else
// is an unreadable answer (status 2) and ends the request.
class RoomletHistoryRequest : public AnswerCheck<WqRoomletMessages::RoomletMessageGetRequestResponseHandler>
{
public:
    explicit RoomletHistoryRequest(RoomletWall *wall)
        : AnswerCheck<WqRoomletMessages::RoomletMessageGetRequestResponseHandler>(WQ_NAMESPACE_ROOMLET, "fetching"),
          m_wall(wall), m_session()
    {
    }
    void reset(uint32_t cookie) override
    {
        // Each answer names its own session: none until its fetching
        // element has been read.
        wq_guid_clear(&m_session);
        AnswerCheck<WqRoomletMessages::RoomletMessageGetRequestResponseHandler>::reset(cookie);
    }
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override
    {
        if (wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, "fetching"))
            wq_payload_read_guid_attribute(&m_session, "sessionId", attributes, attributeCount);
        AnswerCheck<WqRoomletMessages::RoomletMessageGetRequestResponseHandler>::elementStart(
            uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    void responseComplete() override
    {
        WqGuid ignored{};
        uint32_t status = answerStatus(getSessionId(&ignored));
        WqGuid session = m_session;
        if (status == Xmpp::STANZA_ERROR_NONE && wq_guid_null(&session))
            status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
        if (status != Xmpp::STANZA_ERROR_NONE)
            wq_printf("Roomlet wall: getMessages failed with status %u\n", status);
        // May free the wall, and this object with it.
        m_wall->historyAnswered(status, session);
    }

private:
    RoomletWall *const m_wall;
    WqGuid m_session;
};

// ---- receiver

RoomletWallReceiver::RoomletWallReceiver(RoomletWall *wall, const WqGuid &roomlet, Xmpp::CommonInterface *xmpp,
                                         const char *pubsubServer, bool noHistory)
    : WqRoomletMessages::RoomletWallReceiver(roomlet, xmpp, pubsubServer, noHistory), m_wall(wall), m_message{}
{
}

void RoomletWallReceiver::messageStart(const WqRoomletMessages::RoomletMessage &message)
{
    m_message = message;
    m_text.clear();
}

void RoomletWallReceiver::messageText(const char *text, uint32_t length)
{
    // The family's receiver hands on at most the bound; this is the guard
    // of the wall's own promise.
    size_t room = ROOMLET_WALL_MESSAGE_MAX_BYTES - m_text.size();
    m_text.append(text, length < room ? length : room);
}

void RoomletWallReceiver::itemComplete()
{
    m_wall->messageArrived(m_message, m_text);
    m_text.clear();
}

// ---- wall

RoomletWallInterface *RoomletWallInterface::create(RoomletWallEventHandler *handler, const WqGuid &roomlet,
                                                   Xmpp::CommonInterface *xmpp, const char *targetJid,
                                                   const char *pubsubServer, bool noHistory, bool deferSubscription)
{
    if (handler == nullptr || xmpp == nullptr || pubsubServer == nullptr || pubsubServer[0] == '\0')
        return nullptr;
    RoomletWall *wall = new RoomletWall(handler, roomlet, xmpp, targetJid, pubsubServer, noHistory);
    if (!deferSubscription)
        wall->suspend(false);
    return wall;
}

RoomletWall::RoomletWall(RoomletWallEventHandler *handler, const WqGuid &roomlet, Xmpp::CommonInterface *xmpp,
                         const char *targetJid, const char *pubsubServer, bool noHistory)
    : m_handler(handler), m_roomlet(roomlet), m_xmpp(xmpp),
      m_receiver(new RoomletWallReceiver(this, roomlet, xmpp, pubsubServer, noHistory)),
      m_request(new RoomletHistoryRequest(this)), m_firstMessage(), m_destroyPending(false), m_inFlight(false),
      m_answerPending(false), m_deliveries(0), m_waiting(false), m_session(), m_deadlineMs(0),
      m_historyTimeoutMs(ROOMLET_HISTORY_TIMEOUT_MS)
{
    setTargetJid(targetJid);
}

RoomletWall::~RoomletWall()
{
    // The subscription ended when the wall was closed or released.
    m_receiver.reset();
    m_request.reset();
}

void RoomletWall::setTargetJid(const char *jid)
{
    std::string target = jid != nullptr ? jid : "";
    if (target.size() > ROOMLET_WALL_TARGET_MAX_CHARS)
        target.resize(ROOMLET_WALL_TARGET_MAX_CHARS);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_targetJid = target;
}

bool RoomletWall::targetJid(std::string *out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = m_targetJid;
    return !out->empty();
}

void RoomletWall::setHistoryTimeoutMs(uint64_t ms)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_historyTimeoutMs = ms;
}

void RoomletWall::suspend(bool suspended)
{
    m_receiver->updateSubscription(suspended);
}

bool RoomletWall::isFirstMessage(const WqGuid *guid)
{
    if (guid == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return wq_guid_equal(guid, &m_firstMessage);
}

void RoomletWall::forgetSessionLocked()
{
    if (!m_waiting)
        return;
    auto entry = sessions().find(m_session);
    if (entry != sessions().end() && entry->second == this)
        sessions().erase(entry);
    m_waiting = false;
}

bool RoomletWall::getMessages(const WqGuid *lastMessage, uint32_t maxMessages)
{
    std::string target;
    {
        std::lock_guard<std::mutex> sessionsLock(sessionsMutex());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_destroyPending)
            return false;
        // A page announced long ago that never came ends the request now,
        // as a failed one would, so the history can be asked for again.
        if (m_inFlight && m_waiting && m_deliveries == 0 && nowMs() >= m_deadlineMs) {
            wq_printf("Roomlet wall: the messages of session %G never came, request ended\n", &m_session);
            forgetSessionLocked();
            m_inFlight = false;
        }
        if (m_inFlight)
            return false;
        if (lastMessage != nullptr && wq_guid_equal(lastMessage, &m_firstMessage))
            return false;
        if (m_targetJid.empty())
            return false;
        target = m_targetJid;
        // Marked before sending: the answer may come before the send returns.
        m_inFlight = true;
        m_answerPending = true;
    }
    WqRoomletMessages::RoomletMessageGet request{};
    request.roomlet = m_roomlet;
    if (lastMessage != nullptr)
        request.lastMessage = *lastMessage;
    request.maxMessages = maxMessages;
    PayloadBuffer<GET_MESSAGES_PAYLOAD_BYTES> payload;
    WqRoomletMessages::writeRoomletMessageGet(payload, request);
    if (sendRequest(m_xmpp, target.c_str(), Xmpp::IQ_TYPE_GET, payload, m_request.get()))
        return true;
    bool free;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight = false;
        m_answerPending = false;
        free = freeable();
    }
    if (free)
        freeNow();
    return false;
}

void RoomletWall::historyAnswered(uint32_t status, const WqGuid &session)
{
    bool free;
    {
        std::lock_guard<std::mutex> sessionsLock(sessionsMutex());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answerPending = false;
        if (status == Xmpp::STANZA_ERROR_NONE && !m_destroyPending) {
            sessions()[session] = this;
            m_session = session;
            m_waiting = true;
            m_deadlineMs = nowMs() + m_historyTimeoutMs;
        } else {
            m_inFlight = false;
        }
        free = freeable();
    }
    if (free)
        freeNow();
}

RoomletWall *RoomletWall::takeHistorySession(const WqGuid &session, bool failure, const char *sender,
                                             bool *wrongSender)
{
    *wrongSender = false;
    std::lock_guard<std::mutex> sessionsLock(sessionsMutex());
    auto entry = sessions().find(session);
    if (entry == sessions().end())
        return nullptr;
    RoomletWall *wall = entry->second;
    std::lock_guard<std::mutex> lock(wall->m_mutex);
    // Only the server the wall asked may answer for it; the session keeps
    // waiting for that server.
    if (!senderIs(sender, wall->m_targetJid)) {
        *wrongSender = true;
        return nullptr;
    }
    // One delivery per session: a repeat finds nothing.
    sessions().erase(entry);
    wall->m_waiting = false;
    if (nowMs() >= wall->m_deadlineMs) {
        wq_printf("Roomlet wall: the messages of session %G came after their time, dropped\n", &session);
        wall->m_inFlight = false;
        return nullptr;
    }
    if (failure) {
        wall->m_inFlight = false;
        return nullptr;
    }
    ++wall->m_deliveries;
    return wall;
}

void RoomletWall::historyDelivered()
{
    bool report;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inFlight = false;
        report = !m_destroyPending;
    }
    // Still held for the delivery while it reports, so a close meanwhile
    // cannot free the wall under this call.
    if (report)
        m_handler->oldMessageRequestComplete();
    bool free;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_deliveries;
        free = freeable();
    }
    if (free)
        freeNow();
}

size_t RoomletWall::waitingSessions()
{
    std::lock_guard<std::mutex> sessionsLock(sessionsMutex());
    return sessions().size();
}

void RoomletWall::messageArrived(const WqRoomletMessages::RoomletMessage &message, const std::string &text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (message.firstMessage)
            m_firstMessage = message.guid;
        if (m_destroyPending)
            return;
    }
    m_handler->messageReceived(message, text);
}

bool RoomletWall::postMessage(const char *text)
{
    if (text == nullptr || std::strlen(text) > ROOMLET_WALL_MESSAGE_MAX_BYTES)
        return false;
    std::string target;
    if (!targetJid(&target))
        return false;
    char id[REQUEST_ID_LENGTH + 1];
    makeRequestId(id);
    uint32_t handle = m_xmpp->beginIqTo(target.c_str(), static_cast<uint32_t>(target.size()), id,
                                        REQUEST_ID_LENGTH, Xmpp::IQ_TYPE_SET, nullptr, 0);
    if (handle == 0)
        return false;
    PayloadBuffer<256> start;
    WqRoomletMessages::RoomletMessagePost post{};
    post.roomlet = m_roomlet;
    WqRoomletMessages::writeRoomletMessagePostStart(start, post);
    bool written = m_xmpp->writeIq(handle, start.data(), start.length());
    const char *rest = text;
    char piece[ESCAPE_PIECE_BYTES];
    while (written && *rest != '\0') {
        uint32_t consumed = 0;
        uint32_t length = wq_xml_escape_default(piece, sizeof(piece), &consumed, rest);
        if (consumed == 0)
            break;
        written = m_xmpp->writeIq(handle, piece, length);
        rest += consumed;
    }
    static const char END[] = "</postRequest>";
    if (written)
        written = m_xmpp->writeIq(handle, END, sizeof(END) - 1);
    // The IQ is ended in every case: the client holds it open until then.
    bool ended = m_xmpp->endIq(handle);
    return written && ended && *rest == '\0';
}

bool RoomletWall::deleteAllMessages()
{
    std::string target;
    if (!targetJid(&target))
        return false;
    WqRoomletMessages::RoomletMessageDelete request{};
    request.roomlet = m_roomlet;
    request.deleteAll = true;
    PayloadBuffer<DELETE_PAYLOAD_BYTES> payload;
    WqRoomletMessages::writeRoomletMessageDelete(payload, request);
    return sendNotice(m_xmpp, target.c_str(), payload);
}

bool RoomletWall::freeable() const
{
    return m_destroyPending && !m_answerPending && m_deliveries == 0;
}

void RoomletWall::freeNow()
{
    RoomletWallEventHandler *handler = m_handler;
    delete this;
    handler->wallFreed();
}

void RoomletWall::finish(bool tellServer)
{
    // The subscription ends first: once the XMPP client has let go of the
    // receiver no published message reaches the wall.
    if (tellServer)
        m_receiver->updateSubscription(true);
    else
        m_receiver->dropSubscription();
    bool free;
    {
        std::lock_guard<std::mutex> sessionsLock(sessionsMutex());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_destroyPending = true;
        // A page that has not begun to arrive is no reason to wait: the
        // session goes, and a late page for it finds nobody.
        forgetSessionLocked();
        free = freeable();
    }
    if (free)
        freeNow();
}

void RoomletWall::close()
{
    finish(true);
}

void RoomletWall::release()
{
    finish(false);
}

} // namespace WqControl
} // namespace ClientCore
