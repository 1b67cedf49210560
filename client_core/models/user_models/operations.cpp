// What the shell asks of the root besides its handlers: conference URI
// lookups, directory searches, roomlet URI queries and diagnostics sent to
// the management server, and finding contacts by address, URI or directory
// entry.

#include <cstring>
#include <string>

// First: these name ::Xmpp without the leading colons, which the root's
// header hides behind ClientCore::Xmpp.
#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "client_core/wq_control/requests/payload_buffer.h"
#include "client_core/wq_control/requests/request_sender.h"
#include "client_core/branding/mangling.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/user_models/diagnostics_exchange.h"
#include "client_core/models/user_models/user_models.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/wq_roomlet_messages/uri_query_messages.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/iq_handlers.h"

namespace ClientCore {
namespace Models {

namespace {

// Scheme prefixes of contact URIs and the method type each names.
struct UriScheme {
    // Matched case-insensitively at the very start of an untyped URI.
    const char *prefix;
    uint32_t type;
};
// For example, "SIP:alice@host" matches the first entry, becoming type SIP and the URI
// "alice@host".
constexpr UriScheme URI_SCHEMES[] = {
    {"sip:", CONTACT_METHOD_TYPE_SIP},
    {"xmpp:", CONTACT_METHOD_TYPE_XMPP},
    {"phone:", CONTACT_METHOD_TYPE_PHONE},
    {"mailto:", CONTACT_METHOD_TYPE_MAILTO},
};

// The method source flag of an address the user typed or picked.
constexpr uint32_t URI_CONTACT_SOURCE_FLAGS = 2;

} // namespace

WqControl::ConferenceUriLookup *UserModels::lookupConferenceUri(const char *uri, uint32_t type,
                                                                WqControl::ConferenceUriLookupResponseHandler *handler)
{
    // Filled with the management server's name; an empty name means none is known.
    char server[USER_MODELS_SERVER_NAME_SIZE];
    getManagementServer(server, sizeof server);
    // Without a URI, handler or server nothing is sent and null is returned.
    if (uri == nullptr || handler == nullptr || server[0] == '\0')
        return nullptr;
    return WqControl::ConferenceUriLookup::send(uri, type, handler, m_xmppClient, server);
}

WqControl::CorporateDirectoryLookup *
UserModels::searchDirectory(const char *text, uint32_t callerValue,
                            WqControl::CorporateDirectoryLookupResponseHandler *handler)
{
    char server[USER_MODELS_SERVER_NAME_SIZE];
    getManagementServer(server, sizeof server);
    if (text == nullptr || handler == nullptr || server[0] == '\0')
        return nullptr;
    Branding::BrandingData branding;
    getBrandingData(&branding);
    // The typed text is reverse-mangled with the branding data, and the resulting string stays
    // alive until send() has used its c_str().
    const std::string term = Branding::mangleReverse(text, branding, true);
    return WqControl::CorporateDirectoryLookup::send(term.c_str(), callerValue, handler, m_xmppClient, server);
}

namespace {

// Shared by the plain and hint URI queries, which differ only in the hint flag.
bool sendUriQuery(::Xmpp::ClientInterface *xmpp, const char *server, const char *uri, Roomlet *roomlet, bool hint,
                  WqRoomletMessages::UriQueryResponseHandler *handler)
{
    if (uri == nullptr || handler == nullptr || server[0] == '\0')
        return false;
    WqRoomletMessages::UriQuery query{};
    // A missing roomlet, or one with no GUID, leaves the query's roomlet GUID null.
    if (roomlet == nullptr || !roomlet->roomletGuid(&query.roomletGuid))
        query.roomletGuid = WqGuid{};
    // Only slot 0 is used, so count is 1; the copy is bounded by the slot's size.
    wq_string_copy(query.uris[0].uri, sizeof query.uris[0].uri, uri);
    query.uris[0].uriIsHint = hint;
    query.count = 1;
    WqControl::PayloadBuffer<WqControl::PAYLOAD_CAPACITY_DEFAULT> payload;
    WqRoomletMessages::writeUriQuery(payload, query);
    // Sent as a GET IQ to the management server; the result only tells whether it went out.
    return WqControl::sendRequest(xmpp, server, ::Xmpp::IQ_TYPE_GET, payload, handler);
}

} // namespace

bool UserModels::queryRoomletUri(const char *uri, Roomlet *roomlet, WqRoomletMessages::UriQueryResponseHandler *handler)
{
    char server[USER_MODELS_SERVER_NAME_SIZE];
    getManagementServer(server, sizeof server);
    return sendUriQuery(m_xmppClient, server, uri, roomlet, false, handler);
}

bool UserModels::queryRoomletUriHint(const char *uri, Roomlet *roomlet,
                                     WqRoomletMessages::UriQueryResponseHandler *handler)
{
    char server[USER_MODELS_SERVER_NAME_SIZE];
    getManagementServer(server, sizeof server);
    return sendUriQuery(m_xmppClient, server, uri, roomlet, true, handler);
}

// On success the caller owns the exchange and must pass it to finishDiagnostics, which ends it and
// frees it.
DiagnosticsExchange *UserModels::startDiagnostics(::Xmpp::IqResponseHandler *handler)
{
    char server[USER_MODELS_SERVER_NAME_SIZE];
    getManagementServer(server, sizeof server);
    if (handler == nullptr || server[0] == '\0')
        return nullptr;
    auto *exchange = new DiagnosticsExchange();
    // An exchange that could not begin is freed here and null is returned.
    if (!exchange->begin(m_xmppClient, server, handler)) {
        delete exchange;
        return nullptr;
    }
    return exchange;
}

bool UserModels::finishDiagnostics(DiagnosticsExchange *exchange)
{
    if (exchange == nullptr)
        return false;
    // The exchange is deleted whether or not end() sent anything, and that result is returned.
    const bool sent = exchange->end();
    delete exchange;
    return sent;
}

// ---- Finding contacts ----

Contact *UserModels::findContactByJid(const char *jid)
{
    // The lookup runs under the events mutex and matches the JID only as an XMPP method.
    lock();
    Contact *contact = findContact(CONTACT_METHOD_TYPE_XMPP, jid, 0);
    unlock();
    return contact;
}

Contact *UserModels::findContactByUri(const void *holder, const char *uri, ContactMethod **method, uint32_t type)
{
    if (uri == nullptr)
        return nullptr;
    if (type == CONTACT_METHOD_TYPE_UNTYPED) {
        const size_t length = std::strlen(uri);
        for (const UriScheme &scheme : URI_SCHEMES) {
            const size_t n = std::strlen(scheme.prefix);
            if (length >= n && wq_string_compare_nocase_n(uri, static_cast<uint32_t>(n), scheme.prefix,
                                                          static_cast<uint32_t>(n)) == 0) {
                type = scheme.type;
                uri += n;
                break;
            }
        }
    }
    lock();
    // The hold that findOrCreateContact takes for holder is released again before the mutex is
    // released.
    Contact *contact = findOrCreateContact(holder, type, uri, 0, URI_CONTACT_SOURCE_FLAGS, method);
    if (contact != nullptr)
        contact->release(holder, __FILE__, __LINE__);
    unlock();
    return contact;
}

Contact *UserModels::createContactFromDirectoryEntry(const void *holder,
                                                     const WqManagementClientMessages::DirectoryRecord &entry)
{
    // The contact is taken out of m_contacts, so registry searches such as
    // findContactByDirectoryEntry below never return it.
    Contact *contact = createContact(holder);
    if (contact == nullptr)
        return nullptr;
    lock();
    contact->setFromDirectoryEntry(entry);
    m_contacts.erase(contact);
    unlock();
    return contact;
}

Contact *UserModels::findContactByDirectoryEntry(const WqManagementClientMessages::DirectoryRecord &entry)
{
    Contact *found = nullptr;
    lock();
    // Matches by directory key first. An empty key skips this step, and contacts with no usage
    // never match.
    if (entry.key[0] != '\0') {
        for (Contact *contact : m_contacts) {
            if (contact->usageCount() > 0 && contact->getDirectoryKey() == entry.key) {
                found = contact;
                break;
            }
        }
    }
    // Only when the key found nothing does it fall back to matching the entry's JID as an XMPP
    // method.
    if (found == nullptr && entry.jid[0] != '\0') {
        for (Contact *contact : m_contacts) {
            if (contact->usageCount() > 0 && contact->matchesContactMethod(CONTACT_METHOD_TYPE_XMPP, entry.jid, 0, nullptr)) {
                found = contact;
                break;
            }
        }
    }
    // The not-found path must release the mutex itself.
    if (found == nullptr) {
        unlock();
        return nullptr;
    }
    // The edit is begun and filled under the mutex, but ended after it is released.
    found->beginEdit();
    found->setFromDirectoryEntry(entry);
    unlock();
    found->endEdit(); // saves it to the roster and favourites where it belongs
    return found;
}

} // namespace Models
} // namespace ClientCore
