/*
 * Sends each call request to the server it belongs to. Every method reads the server JID again
 * from m_servers and returns false without sending while that JID is empty. Otherwise it passes
 * the request, the XMPP client and the JID to the matching requester's static send.
 * Management-server requests go through the conference, participant and media requesters. Only the
 * three resource notices use the control server. The requests that expect no answer pass a null
 * handler, so their outcome reaches no handler.
 */
#include "client_core/models/call/requests.h"

#include "client_core/wq_control/media_requests/resource_requests.h"

namespace ClientCore {
namespace Models {

using namespace WqControl;

namespace {

// A request to an unknown server would go to the user's own account.
bool known(const std::string &jid)
{
    // An empty JID is the only value that counts as unknown; any other text is sent to as it
    // stands.
    return !jid.empty();
}

} // namespace

bool XmppCallRequests::conferenceCreate(const WqManagementClientMessages::ConferenceParameters &conference,
                                        CreateConferenceResponseHandler *handler)
{
    // The JID is fetched on each call because the servers interface returns a copy. The local
    // string must outlive the send, since only its c_str() pointer is passed on.
    std::string jid = m_servers->managementServer();
    // The && short-circuits. When the JID is unknown, send is never reached, the handler is never
    // registered, and the caller still owns it.
    return known(jid) && ConferenceCreater::send(conference, handler, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::callConference(const WqGuid &configured, const char *uri, const char *passcode,
                                      JoinConferenceResponseHandler *handler)
{
    std::string jid = m_servers->managementServer();
    // uri and passcode pass through unchanged; null or empty means none.
    return known(jid) && ConferenceJoiner::send(configured, uri, passcode, handler, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::callConferenceByNumericId(const WqGuid &configured, const char *numericId,
                                                 const char *passcode, JoinConferenceResponseHandler *handler)
{
    std::string jid = m_servers->managementServer();
    // The same conference join, but the target is named by a numeric id instead of a URI.
    return known(jid) &&
           ConferenceJoiner::sendByNumericId(configured, numericId, passcode, handler, m_servers->xmppClient(),
                                             jid.c_str());
}

bool XmppCallRequests::addConferenceParticipant(const WqGuid &instance, uint32_t type, const char *uri,
                                                ParticipantInviteResponseHandler *handler)
{
    std::string jid = m_servers->managementServer();
    return known(jid) && ParticipantInviter::send(instance, type, uri, handler, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::conferenceInvite(const WqGuid &configured, const char *language,
                                        ConferenceInviteRequestResponseHandler *handler)
{
    std::string jid = m_servers->managementServer();
    return known(jid) &&
           ConferenceInviteRequester::send(configured, language, handler, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::removeConferenceParticipant(const WqGuid &participation)
{
    std::string jid = m_servers->managementServer();
    // A null handler means no answer is processed for the removal.
    return known(jid) && ParticipantUninviter::send(participation, nullptr, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::deinstantiate(const WqGuid &instance)
{
    std::string jid = m_servers->managementServer();
    return known(jid) && ConferenceDeinstantiater::send(instance, nullptr, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::conferenceDestroy(const WqGuid &configured)
{
    std::string jid = m_servers->managementServer();
    return known(jid) && ConferenceDestroyer::send(configured, nullptr, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::resourceSetFocus(const WqGuid &active, const WqGuid *participant)
{
    std::string jid = m_servers->managementServer();
    // The participant pointer passes through as given, so null reaches the requester and clears
    // the focus.
    return known(jid) && ParticipantFocuser::send(active, participant, nullptr, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::blockAllExceptSelf(const WqGuid &instance, bool video, bool block)
{
    std::string jid = m_servers->managementServer();
    // The early return keeps either requester from running while the management JID is empty.
    if (!known(jid))
        return false;
    // video selects the video form of the block; false sends the audio form. block chooses
    // blocking or unblocking.
    return video ? ConferenceRemoteMediaBlocker::sendVideo(instance, block, nullptr, m_servers->xmppClient(), jid.c_str())
                 : ConferenceRemoteMediaBlocker::sendAudio(instance, block, nullptr, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::blockOther(const WqGuid &instance, const WqGuid &participant, bool video, bool block)
{
    std::string jid = m_servers->managementServer();
    if (!known(jid))
        return false;
    // The XMPP client is read once and shared by both branches.
    Xmpp::CommonInterface *xmpp = m_servers->xmppClient();
    return video ? ParticipantRemoteMediaBlocker::sendVideo(instance, participant, block, nullptr, xmpp, jid.c_str())
                 : ParticipantRemoteMediaBlocker::sendAudio(instance, participant, block, nullptr, xmpp, jid.c_str());
}

bool XmppCallRequests::blockSelf(const WqGuid &instance, bool video, bool block)
{
    std::string jid = m_servers->managementServer();
    if (!known(jid))
        return false;
    Xmpp::CommonInterface *xmpp = m_servers->xmppClient();
    return video ? ParticipantRemoteMediaSelfBlocker::sendVideo(instance, block, nullptr, xmpp, jid.c_str())
                 : ParticipantRemoteMediaSelfBlocker::sendAudio(instance, block, nullptr, xmpp, jid.c_str());
}

bool XmppCallRequests::presentWhiteboard(const WqGuid &instance, const WqGuid &whiteboard)
{
    std::string jid = m_servers->managementServer();
    return known(jid) && WhiteboardPresenter::send(instance, whiteboard, nullptr, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::connectionConfigure(const WqGuid &connection,
                                           const WqManagementClientMessages::ConnectionParameters &parameters)
{
    std::string jid = m_servers->managementServer();
    // The message is value-initialised with {}, so every field not set below starts zeroed. It is
    // built even when the JID is unknown, but it is only sent when the JID is known.
    WqManagementClientMessages::ConnectionConfigure configure{};
    configure.connectionGuid = connection;
    configure.parameters = parameters;
    return known(jid) && ConfigureRequester::send(configure, nullptr, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::resourceCancel(const WqGuid &resource)
{
    // The resource notices go to the control server, not the management server, and take no
    // handler.
    std::string jid = m_servers->controlServer();
    return known(jid) && sendResourceCancel(resource, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::resourceIgnore(const WqGuid &resource)
{
    std::string jid = m_servers->controlServer();
    return known(jid) && sendResourceIgnore(resource, m_servers->xmppClient(), jid.c_str());
}

bool XmppCallRequests::resourceRinging(const WqGuid &resource)
{
    std::string jid = m_servers->controlServer();
    return known(jid) && sendResourceRinging(resource, m_servers->xmppClient(), jid.c_str());
}

} // namespace Models
} // namespace ClientCore
