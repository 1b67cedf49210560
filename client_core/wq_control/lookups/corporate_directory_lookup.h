#pragma once

#include <cstdint>
#include <string>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_management_client_messages/lookups/directory_search_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// The caller's side of a directory search. Called on an XMPP client thread
// with the directory searches' mutex held; a cancel, from another thread or
// from inside one of these calls, stops the delivery: nothing reaches the
// handler once cancel has returned. callerValue is the value given to send.
class CorporateDirectoryLookupResponseHandler {
public:
    virtual ~CorporateDirectoryLookupResponseHandler() = default;
    // One person found.
    virtual void record(uint32_t callerValue, const WqManagementClientMessages::DirectoryRecord &record) = 0;
    // A batch of records ended and more batches follow.
    virtual void batchEnded(uint32_t callerValue) {}
    // The search is over; moreRecords: the directory holds more matches
    // than it sent. An empty result also ends here (with no records).
    virtual void searchEnded(uint32_t callerValue, bool moreRecords) = 0;
    // The search failed: the server reported failure, or the request
    // itself failed. Told apart from an empty result.
    virtual void searchFailed(uint32_t callerValue) = 0;
};

// A two-step search of the corporate directory: the first answer
// (searching) assigns a session, and the management server then sends one
// or more directoryResults requests, the last with sessionComplete.
class CorporateDirectoryLookup
    : public AnswerCheck<WqManagementClientMessages::DirectoryServiceSearchResponseHandler>,
      public PendingLookupState {
public:
    // Sends directorySearch with term (cut to 99 bytes) as its text in an
    // IQ "get" to the management server jid. handler (not owned) must stay
    // valid until the search ends, fails or is cancelled. The search as a
    // handle for cancel, or null when nothing was sent.
    static CorporateDirectoryLookup *send(const char *term, uint32_t callerValue,
                                          CorporateDirectoryLookupResponseHandler *handler,
                                          Xmpp::CommonInterface *xmpp, const char *jid);
    // Withdraws the search: nothing more reaches its handler. Harmless for
    // a finished search. Any thread, also from inside a handler call.
    static void cancel(CorporateDirectoryLookup *lookup);

    void responseComplete() override;

    CorporateDirectoryLookupResponseHandler *const handler;
    const uint32_t callerValue;

private:
    CorporateDirectoryLookup(CorporateDirectoryLookupResponseHandler *handler, uint32_t callerValue,
                             const char *server);
};

PendingLookups<CorporateDirectoryLookup> &directoryLookups();

// Reads a directoryResults request and delivers it to its search while it
// is parsed: every record as it ends, then the end of the batch or of the
// search. Results for an unknown session are parsed and dropped. Receive
// thread.
class DirectoryResultReader : public WqManagementClientMessages::DirectoryServiceSetResultsRequestReader {
public:
    DirectoryResultReader();
    ~DirectoryResultReader() override;

    // The from of the request being read; set before its first element.
    void setSender(const char *sender) { m_sender = sender != nullptr ? sender : ""; }

    void headerRead(const WqManagementClientMessages::DirectoryResultsHeader &header) override;
    void recordRead(const WqManagementClientMessages::DirectoryRecord &record) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // After payloadComplete: whether the request came from a server other
    // than the one its search asked (it is then refused with an error).
    bool wrongSender() const { return m_wrongSender; }

private:
    void finish(bool aborted);
    void release();

    std::string m_sender;
    CorporateDirectoryLookup *m_current;
    bool m_locked;
    bool m_headerSeen;
    bool m_sessionComplete;
    bool m_moreRecords;
    bool m_wrongSender;
    bool m_dropRecords; // a second results element in one request
};

} // namespace WqControl
} // namespace ClientCore
