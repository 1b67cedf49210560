#pragma once

#include <cstdint>

#include "client_core/wq_control/requests/answer_check.h"
#include "client_core/wq_control/requests/payload_buffer.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/types.h"

namespace Xmpp
{
class CommonInterface;
}

namespace ClientCore
{
namespace WqControl
{

// The caller's side of a one-shot operation whose answer carries nothing.
// Called once, on an XMPP client thread (or the time-out thread), with no
// lock of this module held.
class RequestOutcomeHandler
{
public:
    virtual ~RequestOutcomeHandler() = default;
    virtual void succeeded() = 0;
    // status: 1 no answer, 2 unreadable answer, 3..24 the error condition.
    virtual void failed(uint32_t status) = 0;
};

// The caller's side of an operation whose answer names a new object by GUID.
class GuidOutcomeHandler
{
public:
    virtual ~GuidOutcomeHandler() = default;
    virtual void succeeded(const WqGuid &guid) = 0;
    // As RequestOutcomeHandler::failed; an answer without the GUID is 2.
    virtual void failed(uint32_t status) = 0;
};

// Hands a requester to the answer road as an IQ "set" to jid. On a refused
// send the requester is deleted at once (its handler is never called).
template <typename Request, uint32_t Inline>
bool sendOwnedRequest(Request *request, Xmpp::CommonInterface *xmpp, const char *jid,
                      const PayloadBuffer<Inline> &payload)
{
    if (!sendRequest(xmpp, jid, Xmpp::IQ_TYPE_SET, payload, request)) {
        delete request;
        return false;
    }
    return true;
}

// Logs (lines may be null: nothing logged) and reports the outcome of an
// operation with an empty answer.
inline void reportOutcome(RequestOutcomeHandler *handler, uint32_t status, const char *succeededLine,
                          const char *failedLine)
{
    if (status == Xmpp::STANZA_ERROR_NONE) {
        if (succeededLine != nullptr)
            wq_printf("%s", succeededLine);
        if (handler != nullptr)
            handler->succeeded();
    } else {
        if (failedLine != nullptr)
            wq_printf("%s", failedLine);
        if (handler != nullptr)
            handler->failed(status);
    }
}

// Logs and reports the outcome of an operation answered with a GUID. A
// result that names no object (nil GUID) created nothing: status 2.
// succeededFormat holds one %G.
template <typename Handler>
void reportGuidOutcome(Handler *handler, uint32_t status, const WqGuid &guid, const char *succeededFormat,
                       const char *failedLine)
{
    if (status == Xmpp::STANZA_ERROR_NONE && wq_guid_null(&guid))
        status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
    if (status == Xmpp::STANZA_ERROR_NONE) {
        wq_printf(succeededFormat, &guid);
        if (handler != nullptr)
            handler->succeeded(guid);
    } else {
        wq_printf("%s", failedLine);
        if (handler != nullptr)
            handler->failed(status);
    }
}

// A requester over a family handler that reads one GUID attribute of the
// answer element (getGuid). Deletes itself after reporting.
template <typename Family> class GuidAnswerRequest : public AnswerCheck<Family>
{
public:
    void responseComplete() override
    {
        WqGuid guid{};
        uint32_t status = this->answerStatus(this->getGuid(&guid));
        reportGuidOutcome(m_handler, status, guid, m_succeededFormat, m_failedLine);
        delete this;
    }

protected:
    GuidAnswerRequest(WqNamespacePath family, const char *answerElement, GuidOutcomeHandler *handler,
                      const char *succeededFormat, const char *failedLine)
        : AnswerCheck<Family>(family, answerElement), m_handler(handler), m_succeededFormat(succeededFormat),
          m_failedLine(failedLine)
    {
    }

private:
    GuidOutcomeHandler *const m_handler;
    const char *const m_succeededFormat;
    const char *const m_failedLine;
};

// A requester over a family handler whose answer is not read: every result
// succeeds. Deletes itself after reporting.
template <typename Family> class EmptyAnswerRequest : public Family
{
public:
    void responseComplete() override
    {
        reportOutcome(m_handler, this->status(), m_succeededLine, m_failedLine);
        delete this;
    }

protected:
    EmptyAnswerRequest(RequestOutcomeHandler *handler, const char *succeededLine, const char *failedLine)
        : m_handler(handler), m_succeededLine(succeededLine), m_failedLine(failedLine)
    {
    }

private:
    RequestOutcomeHandler *const m_handler;
    const char *const m_succeededLine;
    const char *const m_failedLine;
};

} // namespace WqControl
} // namespace ClientCore
