#include "client_core/wq_control/lookups/corporate_directory_lookup.h"

#include "client_core/wq_control/lookups/lookup_steps.h"
#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore {
namespace WqControl {

PendingLookups<CorporateDirectoryLookup> &directoryLookups()
{
    static PendingLookups<CorporateDirectoryLookup> *family =
        new PendingLookups<CorporateDirectoryLookup>("directoryLookupMutex");
    return *family;
}

CorporateDirectoryLookup::CorporateDirectoryLookup(CorporateDirectoryLookupResponseHandler *handler,
                                                   uint32_t callerValue, const char *server)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "searching"), PendingLookupState(server), handler(handler),
      callerValue(callerValue)
{
}

CorporateDirectoryLookup *CorporateDirectoryLookup::send(const char *term, uint32_t callerValue,
                                                         CorporateDirectoryLookupResponseHandler *handler,
                                                         Xmpp::CommonInterface *xmpp, const char *jid)
{
    WqManagementClientMessages::DirectorySearchRequest request{};
    copyTextField(request.term, term);
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqManagementClientMessages::writeDirectorySearch(payload, request.term);

    return sendLookup(directoryLookups(), new CorporateDirectoryLookup(handler, callerValue, jid), xmpp, jid,
                      payload);
}

void CorporateDirectoryLookup::cancel(CorporateDirectoryLookup *lookup)
{
    // A batch being delivered right now still uses a waiting search: the
    // reader frees it when the batch ends.
    cancelLookup(directoryLookups(), lookup);
}

void CorporateDirectoryLookup::responseComplete()
{
    WqGuid session{};
    uint32_t status = answerStatus(getSessionId(&session));
    takeLookupAnswer(directoryLookups(), this, status, session, [this] {
        if (handler != nullptr)
            handler->searchFailed(callerValue);
    });
}

// --- DirectoryResultReader ----------------------------------------------------
//
// The family's mutex is taken for each step of the delivery (header, each
// record, the end) rather than held across the whole request: the XMPP
// client calls every step with its own lock held, so holding ours between
// steps would take the two locks in both orders. The search stays valid in
// between because a cancel during its delivery only marks it.

DirectoryResultReader::DirectoryResultReader()
    : m_current(nullptr), m_locked(false), m_headerSeen(false), m_sessionComplete(false), m_moreRecords(false),
      m_wrongSender(false), m_dropRecords(false)
{
}

DirectoryResultReader::~DirectoryResultReader()
{
    finish(true);
}

void DirectoryResultReader::release()
{
    if (m_locked) {
        m_locked = false;
        directoryLookups().unlock(__FILE__, __LINE__);
    }
}

void DirectoryResultReader::headerRead(const WqManagementClientMessages::DirectoryResultsHeader &header)
{
    // One batch per request: a further results element in the same
    // request stops the delivery of the first.
    if (m_headerSeen) {
        m_dropRecords = true;
        return;
    }
    m_headerSeen = true;
    m_wrongSender = false;
    m_sessionComplete = header.sessionComplete;
    m_moreRecords = header.moreRecords;
    PendingLookups<CorporateDirectoryLookup> &family = directoryLookups();
    family.lock(__FILE__, __LINE__);
    m_locked = true;
    CorporateDirectoryLookup *search = family.find(header.sessionId);
    if (search == nullptr) {
        release();
        return;
    }
    if (!search->sentBy(m_sender.c_str())) {
        m_wrongSender = true;
        release();
        return;
    }
    if (header.failure) {
        family.forget(header.sessionId);
        if (search->handler != nullptr)
            search->handler->searchFailed(search->callerValue);
        release();
        delete search;
        return;
    }
    search->delivering = true;
    m_current = search;
    release();
}

void DirectoryResultReader::recordRead(const WqManagementClientMessages::DirectoryRecord &record)
{
    if (m_current == nullptr || m_dropRecords)
        return;
    directoryLookups().lock(__FILE__, __LINE__);
    m_locked = true;
    if (!m_current->cancelled && m_current->handler != nullptr)
        m_current->handler->record(m_current->callerValue, record);
    release();
}

void DirectoryResultReader::finish(bool aborted)
{
    CorporateDirectoryLookup *search = m_current;
    m_current = nullptr;
    if (search != nullptr) {
        directoryLookups().lock(__FILE__, __LINE__);
        m_locked = true;
        search->delivering = false;
        if (search->cancelled) {
            // Cancelled during the delivery: already out of the map.
            release();
            delete search;
        } else if (!aborted && !m_sessionComplete) {
            if (search->handler != nullptr)
                search->handler->batchEnded(search->callerValue);
            release();
        } else {
            // A batch broken off in the middle is a failed search, not an
            // empty one.
            directoryLookups().forget(search->session);
            if (search->handler != nullptr) {
                if (aborted)
                    search->handler->searchFailed(search->callerValue);
                else
                    search->handler->searchEnded(search->callerValue, m_moreRecords);
            }
            release();
            delete search;
        }
    }
    release();
    m_headerSeen = false;
    m_dropRecords = false;
    resetParseState();
}

void DirectoryResultReader::payloadComplete()
{
    finish(false);
}

void DirectoryResultReader::payloadAborted()
{
    m_wrongSender = false;
    finish(true);
}

} // namespace WqControl
} // namespace ClientCore
