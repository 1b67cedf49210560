/*
 * Runs one hello round: sends clientHello to a known server, or to every component that a lookup
 * reports, and reports each accepted answer and at most one failure to the event handler. Each
 * hello gets its own HelloRequest, which turns the IQ answer into a status and hands it to
 * helloAnswered. m_outstanding counts hellos in flight under m_mutex, and the run ends when the
 * count reaches zero after the lookup has finished; known-server mode starts with the lookup
 * already marked finished. Whichever path ends the run deletes the sender before calling the
 * handler.
 */
#include "client_core/wq_control/hello/hello_sender.h"

#include <new>

#include "client_core/wq_control/discovery/component_finder.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "client_core/wq_control/requests/payload_buffer.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

// One hello in flight, with a handler of its own (an answer on the receive
// thread and a time-out on the timer thread must not share one).
class HelloRequest : public AnswerCheck<WqManagementClientMessages::HelloResponseHandler> {
public:
    // m_jid keeps the address the hello went to; it is used as the server name when the answer
    // names no sender.
    HelloRequest(HelloSender *sender, Xmpp::CommonInterface *xmpp, const char *jid, uint32_t length)
        : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "clientHelloResponse"), m_sender(sender), m_xmpp(xmpp),
          m_jid(jid, length)
    {
    }

    void responseComplete() override
    {
        std::unique_ptr<WqManagementClientMessages::ClientHelloResponse> answer(
            new WqManagementClientMessages::ClientHelloResponse());
        const uint32_t status = answerStatus(getClientHelloResponse(answer.get()));
        std::string name = m_jid;
        // Only on success is the current IQ's from address read; when present, it replaces the
        // target JID so the handler sees the server that actually answered.
        if (status == Xmpp::STANZA_ERROR_NONE) {
            const char *from = nullptr;
            uint32_t fromLength = 0;
            m_xmpp->currentIq(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (from != nullptr && fromLength != 0)
                name.assign(from, fromLength);
        }
        // The sender is copied out first because delete this ends the request's members; answer
        // and name are locals and stay valid for the call.
        HelloSender *sender = m_sender;
        delete this;
        sender->helloAnswered(name, status, *answer);
    }

private:
    HelloSender *m_sender;
    Xmpp::CommonInterface *m_xmpp;
    std::string m_jid;
};

HelloSender::HelloSender(Xmpp::CommonInterface *xmpp, HelloResponseEventHandler *handler, const char *serverJid,
                         uint32_t intervalS)
    : m_xmpp(xmpp), m_handler(handler), m_intervalS(intervalS), m_serverJid(serverJid != nullptr ? serverJid : ""),
      m_outstanding(0), m_lookupFinished(true), m_anySuccess(false), m_sawNoResponse(false),
      m_sawNotAcceptable(false)
{
}

HelloSender::HelloSender(Xmpp::CommonInterface *xmpp, ComponentFinder *finder, HelloResponseEventHandler *handler,
                         uint32_t intervalS)
    : m_xmpp(xmpp), m_handler(handler), m_intervalS(intervalS), m_outstanding(0), m_lookupFinished(false),
      m_anySuccess(false), m_sawNoResponse(false), m_sawNotAcceptable(false)
{
    // Without a finder, m_lookup stays empty and send() returns false.
    if (finder != nullptr)
        m_lookup.reset(finder->lookupComponent(this, nullptr));
}

HelloSender::~HelloSender() = default;

bool HelloSender::send()
{
    if (!m_serverJid.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The hello is counted before sending, so an answer on another thread that arrives
            // before sendHello returns finds it counted; with m_lookupFinished already true, that
            // answer ends the run.
            ++m_outstanding;
        }
        if (sendHello(m_serverJid.data(), static_cast<uint32_t>(m_serverJid.size())))
            return true;
        // Undoes the count: the run never started, so nothing is reported and the owner deletes
        // the sender.
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_outstanding;
        return false;
    }
    return m_lookup != nullptr && m_lookup->start();
}

bool HelloSender::sendHello(const char *jid, uint32_t length)
{
    if (jid == nullptr || length == 0)
        return false;
    // A failed allocation becomes a false return instead of an exception.
    HelloRequest *request = new (std::nothrow) HelloRequest(this, m_xmpp, jid, length);
    if (request == nullptr)
        return false;
    PayloadBuffer<PAYLOAD_CAPACITY_SHORT> payload;
    WqManagementClientMessages::ClientHello hello;
    hello.protocol = HELLO_PROTOCOL_VERSION;
    // Announces twice the interval; with HELLO_KEEPALIVE_INTERVAL_S of 30, the server is told 60.
    hello.nextKeepalive = 2 * m_intervalS;
    WqManagementClientMessages::writeClientHello(payload, hello);
    const std::string to(jid, length);
    if (sendRequest(m_xmpp, to.c_str(), Xmpp::IQ_TYPE_GET, payload, request))
        return true;
    // The request was never handed off, so it is freed here and no answer will come for it.
    delete request;
    return false;
}

void HelloSender::found(const char *jid, uint32_t length)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_outstanding;
    }
    if (sendHello(jid, length))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Inside the lookup: it has not finished, so this cannot end the run.
    --m_outstanding;
}

void HelloSender::finished()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_lookupFinished = true;
    // Hellos are still out, so the last one's endOne ends the run instead.
    if (m_outstanding != 0)
        return;
    // The run ends with nothing outstanding.
    const bool anySuccess = m_anySuccess;
    // Reason precedence: a missing answer first, then a refusal, then the generic no-success.
    const uint32_t reason = m_sawNoResponse      ? HELLO_FAILED_NO_ANSWER
                            : m_sawNotAcceptable ? HELLO_FAILED_NOT_ACCEPTABLE
                                                 : HELLO_FAILED_NO_SUCCESS;
    // Unlocked before delete this, because m_mutex is a member and dies with the sender.
    lock.unlock();
    HelloResponseEventHandler *handler = m_handler;
    delete this;
    if (handler != nullptr) {
        // failed is reported only when no hello succeeded; helloRunEnded follows every run.
        if (!anySuccess)
            handler->failed(reason);
        handler->helloRunEnded();
    }
}

void HelloSender::helloAnswered(const std::string &jid, uint32_t status,
                                const WqManagementClientMessages::ClientHelloResponse &answer)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Any other error status sets no flag, so if nothing succeeds the reason falls to
    // HELLO_FAILED_NO_SUCCESS.
    if (status == Xmpp::STANZA_ERROR_NONE)
        m_anySuccess = true;
    else if (status == Xmpp::STANZA_ERROR_NO_RESPONSE)
        m_sawNoResponse = true;
    else if (status == Xmpp::STANZA_ERROR_NOT_ACCEPTABLE)
        m_sawNotAcceptable = true;
    lock.unlock();
    // Reported while this hello still counts, so that no other thread can
    // end the run (and free the sender) during the report. Successes come
    // only from the receive thread, one at a time.
    if (status == Xmpp::STANZA_ERROR_NONE && m_handler != nullptr)
        m_handler->response(jid.data(), static_cast<uint32_t>(jid.size()), answer);
    lock.lock();
    endOne(lock);
}

void HelloSender::endOne(std::unique_lock<std::mutex> &lock)
{
    --m_outstanding;
    // Only the call that brings the count to zero after the lookup has finished ends the run;
    // every other call just returns, with the caller's lock still held.
    if (!m_lookupFinished || m_outstanding != 0)
        return;
    const bool anySuccess = m_anySuccess;
    const uint32_t reason = m_sawNoResponse      ? HELLO_FAILED_NO_ANSWER
                            : m_sawNotAcceptable ? HELLO_FAILED_NOT_ACCEPTABLE
                                                 : HELLO_FAILED_NO_SUCCESS;
    lock.unlock();
    HelloResponseEventHandler *handler = m_handler;
    delete this;
    if (handler != nullptr) {
        if (!anySuccess)
            handler->failed(reason);
        handler->helloRunEnded();
    }
}

} // namespace WqControl
} // namespace ClientCore
