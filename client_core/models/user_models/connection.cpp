// The session with the management component as the root drives it:
// discovery when XMPP comes up, the hello, TURN servers, the server-status
// subscription, the keepalive, suspension, and the pop-time steps of the
// root events that carry the outcomes. The handlers (XMPP and timer
// threads) only queue root events; the decisions run on the GUI thread when
// the events are popped, never with the events mutex held while a request
// is sent.

#include <cstring>
#include <ctime>
#include <memory>

#include "client_core/models/user_models/user_models.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/user_models/connection_parts.h"
#include "client_core/models/user_models/session_handlers.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace Models {

namespace {

// The system message kind of the server contact's conversation.
constexpr uint32_t SYSTEM_MESSAGE_TYPE = 4;

// A null source copies an empty name. Otherwise at most length characters are copied, bounded by
// the buffer.
void copyName(char (&to)[USER_MODELS_SERVER_NAME_SIZE], const char *from, uint32_t length)
{
    wq_string_copy_n(to, sizeof to, from != nullptr ? from : "", from != nullptr ? length : 0);
}

} // namespace

// ---- Connection operations (GUI thread) ----

void UserModels::connect()
{
    lock();
    // Events may be queued already: over a session that is up, the
    // receivers hand over what the nodes hold at once, before the shell
    // has heard of the session and called this. They stay queued.
    m_allModelsDestroyed = false;
    // Clearing m_disconnecting lets a later pre-hello timeout restart discovery again.
    m_disconnecting = false;
    for (Contact *contact : {m_localContact, m_serverContact}) {
        if (contact != nullptr) {
            contact->resetUserPicture();
            contact->refreshSpecialContact();
        }
    }
    unlock();
    // A first discovery, not a restart: it adds one exchange to m_awaitingHelloResponse unless a
    // run already exists.
    startDiscovery(false);
}

void UserModels::disconnect(uint32_t reason)
{
    lock();
    m_disconnecting = true;
    // Draining is checked at once, so that a disconnect with no exchanges outstanding can finish
    // right away.
    m_awaitingNoMoreModels = true;
    checkModelsDrained();
    // Emptying m_managementServer makes setSuspended and setFetchTurnServers treat the session as
    // having no server until the next hello answer.
    m_serverStatusNode[0] = m_serverStatusPubsubServer[0] = m_managementServer[0] = '\0';
    m_controlServer[0] = m_roomletListServer[0] = '\0';
    m_conferenceListReceived = m_roomletListReceived = m_rosterReceived = false;
    m_lastLoginTime = 0;
    // Reason 0 is the sign-out path; any other reason keeps conversations, recent calls, names and
    // the profile.
    if (reason == 0) {
        // The user signed out: his conversations and names go; each stored
        // message held a reference on its contact.
        for (Contact *contact : std::set<Contact *>(m_contacts))
            contact->clearConversation();
        // The recent calls leave the activity list and the registry.
        releaseRecentCalls();
        if (m_localContact != nullptr)
            m_localContact->setNames("", "", "");
        m_userProfile = WqManagementClientMessages::UserProfile{};
        m_userProfile.applyDefaults();
    }
    // The monitor is taken out under the lock and ended only after unlocking.
    ServerStatusSubscription *monitor = m_serverStatusMonitor;
    m_serverStatusMonitor = nullptr;
    unlock();
    cancelRediscoveryWait();
    // The client state's lock comes before the events mutex.
    if (reason == 0 && m_clientState != nullptr)
        m_clientState->reset();
    // Suspends without holding the events mutex, since suspend takes and releases it itself.
    suspend(true);
    if (monitor != nullptr)
        monitor->end();
}

void UserModels::setSuspended(bool suspended)
{
    lock();
    m_suspendRequested = suspended;
    const bool noServer = m_managementServer[0] == '\0';
    unlock();
    // The effective suspension is the request or the absence of a server. For example, a request
    // to resume while m_managementServer is empty still suspends.
    suspend(suspended || noServer);
}

void UserModels::suspend(bool suspended)
{
    lock();
    // The flag is set before the receivers are told, so a hello sent meanwhile picks the suspended
    // keepalive interval.
    m_suspended = suspended;
    unlock();
    // Server lists into models: every call's participant list and board
    // wall and every roomlet (its member list and board wall) follow it.
    suspendListModels(suspended);
    if (m_conferenceList != nullptr)
        m_conferenceList->suspend(suspended);
    if (m_sipEndpointListReceiver != nullptr)
        m_sipEndpointListReceiver->suspend(suspended);
    if (m_roomletListReceiver != nullptr)
        m_roomletListReceiver->suspend(suspended);
    if (m_recentListReceiver != nullptr)
        m_recentListReceiver->suspend(suspended);
    if (m_favouriteList != nullptr)
        m_favouriteList->suspend(suspended);
    if (m_clientState != nullptr)
        m_clientState->setSuspended(suspended);
    if (m_xmppClient != nullptr)
        m_xmppClient->sendPresence();
    // An interval of 0 while suspended; managementServerDiscovered sets it the same way.
    if (m_keepaliveSender != nullptr)
        m_keepaliveSender->setInterval(suspended ? 0 : USER_MODELS_KEEPALIVE_S);
}

void UserModels::setFetchTurnServers(bool fetch)
{
    lock();
    const bool known = m_managementServer[0] != '\0';
    unlock();
    if (fetch && known)
        startTurnServerRequest();
}

bool UserModels::getTurnServers(WqManagementClientMessages::TurnServerResponse *out)
{
    lock();
    *out = m_turnServers;
    bool received = m_turnServersReceived;
    unlock();
    return received;
}

void UserModels::getUserProfile(WqManagementClientMessages::UserProfile *out)
{
    lock();
    *out = m_userProfile;
    unlock();
}

bool UserModels::sendKeepalive(uint32_t seconds)
{
    // The server is asked for twice the given interval. For example, 30 seconds sends a keepalive
    // of 60. Without a sender the result is false.
    return m_keepaliveSender != nullptr && m_keepaliveSender->sendKeepalive(2 * seconds);
}

bool UserModels::isGuest()
{
    lock();
    bool guest = m_guest;
    unlock();
    return guest;
}

bool UserModels::isDisconnecting()
{
    lock();
    bool disconnecting = m_disconnecting;
    unlock();
    return disconnecting;
}

bool UserModels::allModelsDestroyed()
{
    lock();
    bool destroyed = m_allModelsDestroyed;
    unlock();
    return destroyed;
}

uint32_t UserModels::getLastLoginTime()
{
    lock();
    uint32_t time = m_lastLoginTime;
    unlock();
    return time;
}

uint32_t UserModels::getProtocol()
{
    lock();
    uint32_t protocol = m_protocol;
    unlock();
    return protocol;
}

void UserModels::getManagementServer(char *buffer, uint32_t size)
{
    lock();
    wq_string_copy(buffer, size, m_managementServer);
    unlock();
}

void UserModels::getControlServer(char *buffer, uint32_t size)
{
    lock();
    wq_string_copy(buffer, size, m_controlServer);
    unlock();
}

// ---- Steps ----

void UserModels::startDiscovery(bool restart)
{
    lock();
    // Nothing starts while a run exists. A restart is also refused while any exchange is
    // outstanding, so a restart always begins from a count of 0 and sets it to 1.
    if (m_preHelloSender != nullptr || (restart && m_awaitingHelloResponse != 0)) {
        unlock();
        return;
    }
    if (restart)
        m_awaitingHelloResponse = 1;
    else
        ++m_awaitingHelloResponse;
    unlock();
    // The run is created outside the mutex and published under it afterwards.
    DiscoveryRun *run = m_parts != nullptr ? m_parts->createDiscovery(m_preHelloEvents.get()) : nullptr;
    lock();
    m_preHelloSender = run;
    unlock();
    // A started run stays in m_preHelloSender until endDiscovery. When creation or start fails,
    // the count added above is undone and draining is rechecked.
    if (run != nullptr && run->start())
        return;
    if (run != nullptr)
        run->destroy();
    lock();
    m_preHelloSender = nullptr;
    --m_awaitingHelloResponse;
    checkModelsDrained();
    unlock();
}

void UserModels::endDiscovery()
{
    lock();
    // Taken out under the lock so that only one caller ever destroys the run.
    DiscoveryRun *run = m_preHelloSender;
    m_preHelloSender = nullptr;
    unlock();
    // Without the events mutex: the run's reports take it.
    if (run != nullptr)
        run->destroy();
}

void UserModels::startTurnServerRequest()
{
    // The server name is copied under the lock because the request is sent without it.
    char server[USER_MODELS_SERVER_NAME_SIZE];
    lock();
    wq_string_copy(server, sizeof server, m_managementServer);
    // Counted before the send, so that an answer faster than this thread
    // cannot take the count below zero.
    ++m_awaitingHelloResponse;
    unlock();
    auto *getter = new TurnServerGetter(this);
    // Without connection parts, or on a failed send, the getter is deleted here and the count is
    // undone. Otherwise turnAnswered ends the exchange.
    if (m_parts != nullptr && m_parts->requestTurnServers(getter, server))
        return;
    delete getter;
    changeExchanges(-1);
}

bool UserModels::sendHelloTo(const char *serverJid)
{
    lock();
    // A longer keepalive interval is offered in the hello while suspended.
    const uint32_t interval = m_suspended ? USER_MODELS_SUSPENDED_HELLO_KEEPALIVE_S : USER_MODELS_KEEPALIVE_S;
    unlock();
    if (m_parts == nullptr)
        return false;
    // Counted before the send, then undone if the send fails.
    m_helloRuns.fetch_add(1);
    if (m_parts->sendHello(m_helloEvents.get(), serverJid, interval))
        return true;
    m_helloRuns.fetch_sub(1);
    return false;
}

// Adds delta to the outstanding exchanges, which must never go below zero. A delta of 0 only
// rechecks draining after a caller has changed the count itself.
void UserModels::changeExchanges(int32_t delta)
{
    lock();
    m_awaitingHelloResponse += delta;
    WQ_ASSERT(m_awaitingHelloResponse >= 0);
    checkModelsDrained();
    unlock();
}

// ---- Handlers (XMPP and timer threads; no gate) ----

void UserModels::discoveryChose(const char *jid)
{
    // Failing to send the hello is reported like a hello without an answer, which is queued as a
    // pre-hello timeout.
    if (!sendHelloTo(jid))
        helloFailed(WqControl::HELLO_FAILED_NO_ANSWER);
}

void UserModels::discoveryFailed(uint32_t reason)
{
    if (reason == WqControl::PRE_HELLO_NO_CALL_BRIDGE) {
        // No call bridge: a hello to every management component a plain
        // lookup finds.
        if (sendHelloTo(nullptr))
            return;
        // The hello to every component could not be sent, so it is handled as no answer.
        reason = WqControl::HELLO_FAILED_NO_ANSWER;
    }
    helloFailed(reason);
}

void UserModels::helloAnswered(const char *jid, uint32_t length,
                               const WqManagementClientMessages::ClientHelloResponse &answer)
{
    lock();
    // Updated here on the handler thread under the lock; the decisions that follow wait for the
    // queued event.
    copyName(m_managementServer, jid, length);
    bool changed = false;
    // The subscription is flagged as changed when either the pubsub server or the node differs.
    // managementServerDiscovered then replaces the server-status subscription.
    if (std::strcmp(answer.pubsubServer, m_serverStatusPubsubServer) != 0 ||
        std::strcmp(answer.pubsubNode, m_serverStatusNode) != 0) {
        wq_string_copy(m_serverStatusPubsubServer, sizeof m_serverStatusPubsubServer, answer.pubsubServer);
        wq_string_copy(m_serverStatusNode, sizeof m_serverStatusNode, answer.pubsubNode);
        changed = true;
    }
    m_guest = answer.guest;
    m_protocol = answer.protocol;
    if (m_localContact != nullptr) {
        // The current display name is kept through setNames, and the answer's display name is
        // queued separately.
        const std::string display = m_localContact->getDisplayNameString();
        m_localContact->setNames(answer.firstName, answer.lastName, display.c_str());
        m_localContact->queueDisplayName(answer.displayName);
    }
    // Copied under the lock for the favourites list, which is told after unlocking.
    char server[USER_MODELS_SERVER_NAME_SIZE];
    wq_string_copy(server, sizeof server, m_managementServer);
    queueRootEvent(new ManagementServerDiscoveredEvent(changed, answer.lastHelloTime, answer.lastHelloJid,
                                                       answer.lastHelloFailedCount));
    unlock();
    // The favourites list's address has a lock of its own (a leaf).
    if (m_favouriteList != nullptr)
        m_favouriteList->setServerAddress(server);
}

void UserModels::helloFailed(uint32_t reason)
{
    lock();
    // No answer becomes a pre-hello timeout, which retries discovery at pop unless disconnecting.
    // Any other reason becomes NoManagementServer, which stops the keepalive.
    if (reason == WqControl::HELLO_FAILED_NO_ANSWER)
        queueRootEvent(new PreHelloTimedOutEvent());
    else
        queueRootEvent(new NoManagementServerEvent(static_cast<int32_t>(reason)));
    unlock();
}

void UserModels::keepaliveFailed()
{
    lock();
    queueRootEvent(new KeepaliveFailureEvent());
    unlock();
}

void UserModels::serverUp()
{
    lock();
    queueRootEvent(new ServerStatusEvent(1));
    unlock();
}

// The down reason is ignored.
void UserModels::serverDown(uint32_t)
{
    // Upgrade or shutdown: the same reaction.
    lock();
    queueRootEvent(new ServerStatusEvent(0));
    unlock();
}

void UserModels::profileReceived(const WqManagementClientMessages::UserProfile &profile)
{
    lock();
    queueRootEvent(new UserProfileReceivedEvent(profile));
    unlock();
}

void UserModels::turnAnswered(const WqManagementClientMessages::TurnServerResponse *servers)
{
    lock();
    // A null answer clears both the flag and the stored servers.
    if (servers != nullptr) {
        m_turnServersReceived = true;
        m_turnServers = *servers;
    } else {
        m_turnServersReceived = false;
        m_turnServers = WqManagementClientMessages::TurnServerResponse{};
    }
    unlock();
    // The bridge takes its media mutex, which must never be taken inside the
    // events mutex: the servers go over after unlocking, from a copy.
    if (m_mediaFactory != nullptr) {
        if (servers != nullptr) {
            // The copy lives only for the configure call and is freed when the unique_ptr goes out
            // of scope.
            std::unique_ptr<Media::TurnServerList> list(new Media::TurnServerList{*servers});
            m_mediaFactory->configureTurnServers(list.get());
        } else {
            m_mediaFactory->deconfigureTurnServers();
        }
    }
    // Closes the exchange counted in startTurnServerRequest.
    changeExchanges(-1);
}

// ---- Pop-time steps (GUI thread) ----

void UserModels::applyPoppedEvent(ModelEvent *event, bool *drop)
{
    // Only some cases write *drop; every other case leaves the caller's value as it is.
    switch (event->type) {
    case ModelEvent::EVENT_TYPE_NO_MANAGEMENT_SERVER:
        lock();
        // Both failure events close the one exchange their discovery counted, then end the run and
        // recheck draining.
        --m_awaitingHelloResponse;
        unlock();
        endDiscovery();
        if (m_keepaliveSender != nullptr)
            m_keepaliveSender->setInterval(0);
        changeExchanges(0);
        break;
    case ModelEvent::EVENT_TYPE_PRE_HELLO_TIMED_OUT: {
        lock();
        --m_awaitingHelloResponse;
        const bool disconnecting = m_disconnecting;
        unlock();
        endDiscovery();
        if (!disconnecting)
            startDiscovery(false);
        changeExchanges(0);
        break;
    }
    case ModelEvent::EVENT_TYPE_MANAGEMENT_SERVER_DISCOVERED:
        managementServerDiscovered(*static_cast<ManagementServerDiscoveredEvent *>(event));
        break;
    case ModelEvent::EVENT_TYPE_CONTROL_SERVER_DISCOVERED:
        restartActiveCallMedia();
        break;
    case ModelEvent::EVENT_TYPE_USER_PROFILE_RECEIVED:
        lock();
        m_userProfile = static_cast<UserProfileReceivedEvent *>(event)->profile;
        unlock();
        break;
    case ModelEvent::EVENT_TYPE_KEEPALIVE_FAILURE:
        rediscoverAfterKeepaliveFailure();
        break;
    case ModelEvent::EVENT_TYPE_SERVER_STATUS:
        // When the server is up and no discovery runs, one exchange is counted and a hello goes to
        // the known server; a failed send undoes the count. When it is down, discovery restarts,
        // which is refused while exchanges are outstanding.
        if (static_cast<ServerStatusEvent *>(event)->up == 1) {
            lock();
            const bool discovering = m_preHelloSender != nullptr;
            char server[USER_MODELS_SERVER_NAME_SIZE];
            wq_string_copy(server, sizeof server, m_managementServer);
            if (!discovering)
                ++m_awaitingHelloResponse;
            unlock();
            if (!discovering && !sendHelloTo(server))
                changeExchanges(-1);
        } else {
            startDiscovery(true);
        }
        break;
    // Active call, endpoint and pairing session, mutes and connections
    // between server objects (active_state.cpp).
    case ModelEvent::EVENT_TYPE_ACTIVE_ENDPOINT_CHANGED:
        *drop = !applyActiveEndpointChanged(static_cast<ActiveEndpointChangedEvent *>(event));
        break;
    case ModelEvent::EVENT_TYPE_ACTIVE_CALL_CHANGED:
        *drop = !applyActiveCallChanged(static_cast<ActiveCallChangedEvent *>(event));
        break;
    case ModelEvent::EVENT_TYPE_ACTIVE_PAIRING_SESSION_CHANGED:
        *drop = !applyActivePairingSessionChanged(static_cast<ActivePairingSessionChangedEvent *>(event));
        break;
    case ModelEvent::EVENT_TYPE_AUDIO_MUTE_CHANGED:
    case ModelEvent::EVENT_TYPE_VIDEO_MUTE_CHANGED:
        *drop = !applyMuteChanged(event);
        break;
    case ModelEvent::EVENT_TYPE_CONNECTION_CREATED:
    case ModelEvent::EVENT_TYPE_CONNECTION_DESTROYED:
        applyConnectionChanged(event);
        break;
    // Server lists into models.
    case ModelEvent::EVENT_TYPE_ROOMLET_SERVER_CHANGED:
        roomletServerChanged();
        break;
    // Board walls: the root's own event, never the shell's.
    case ModelEvent::EVENT_TYPE_BOARD_WALLS_CHANGED:
        applyBoardWalls();
        *drop = true;
        break;
    default:
        break;
    }
}

void UserModels::managementServerDiscovered(const ManagementServerDiscoveredEvent &event)
{
    // A TURN request starts on every successful hello, before anything else.
    startTurnServerRequest();
    if (event.pubsubChanged) {
        lock();
        ServerStatusSubscription *old = m_serverStatusMonitor;
        m_serverStatusMonitor = nullptr;
        char service[USER_MODELS_SERVER_NAME_SIZE];
        char node[USER_MODELS_SERVER_NAME_SIZE];
        wq_string_copy(service, sizeof service, m_serverStatusPubsubServer);
        wq_string_copy(node, sizeof node, m_serverStatusNode);
        unlock();
        if (old != nullptr)
            old->end();
        ServerStatusSubscription *monitor =
            m_parts != nullptr && node[0] != '\0' ? m_parts->monitorServerStatus(service, node, this) : nullptr;
        lock();
        m_serverStatusMonitor = monitor;
        unlock();
    }
    lock();
    // Closes the hello exchange; changeExchanges(0) at the end rechecks draining.
    --m_awaitingHelloResponse;
    unlock();
    addLastLoginMessage(event);
    endDiscovery();
    lock();
    char server[USER_MODELS_SERVER_NAME_SIZE];
    wq_string_copy(server, sizeof server, m_managementServer);
    const bool suspended = m_suspended;
    const bool requested = m_suspendRequested;
    unlock();
    if (m_keepaliveSender != nullptr) {
        m_keepaliveSender->setServer(server);
        m_keepaliveSender->setInterval(suspended ? 0 : USER_MODELS_KEEPALIVE_S);
    }
    retryActivePairingGalloon();
    // Now that a server is known, the effective suspension is just the user's request.
    suspend(requested);
    changeExchanges(0);
}

void UserModels::addLastLoginMessage(const ManagementServerDiscoveredEvent &event)
{
    // A time of 0 shows nothing and leaves m_lastLoginTime unchanged.
    if (event.lastHelloTime == 0)
        return;
    lock();
    // The message is shown only when branding allows it, the last hello came from another full
    // JID, the time differs from the one already recorded, and a server contact exists.
    const bool show = m_brandingData.lastLoginMessage && !isOwnFullJid(event.lastHelloJid) &&
                      event.lastHelloTime != m_lastLoginTime && m_serverContact != nullptr;
    if (show) {
        char when[USER_MODELS_LAST_LOGIN_TIME_SIZE] = {};
        const time_t seconds = static_cast<time_t>(event.lastHelloTime);
        struct tm local;
        // When the local time cannot be computed, the time text stays empty.
        if (localtime_r(&seconds, &local) != nullptr)
            std::strftime(when, sizeof when, "%c", &local);
        char text[USER_MODELS_LAST_LOGIN_TEXT_SIZE];
        uint32_t length = wq_snprintf(text, sizeof text,
                                      "Last login at %s; failed attempts since last successful login %u\n", when,
                                      event.failedCount);
        // Truncated text keeps its terminator: the length is clamped to the buffer size minus one.
        if (length >= sizeof text)
            length = sizeof text - 1;
        m_serverContact->queueMessageReceived(SYSTEM_MESSAGE_TYPE, text, length, nullptr, 0, nullptr, 0, nullptr, 0,
                                              currentTime());
    }
    // Recorded even when nothing was shown, so the same login time never produces a second
    // message.
    m_lastLoginTime = event.lastHelloTime;
    unlock();
}

bool UserModels::isOwnFullJid(const std::string &jid)
{
    if (m_xmppClient == nullptr)
        return false;
    char own[512];
    // A length of 0 from the client is never taken as a match, even for an empty jid.
    const uint32_t length = m_xmppClient->getFullJid(own, sizeof own);
    return length != 0 && jid.size() == length && std::memcmp(jid.data(), own, length) == 0;
}

// ---- Media bridge (its threads) ----

void UserModels::audioMuteChanged(bool)
{
    // The mute flag itself is ignored; the states are recomputed.
    updateMuteStates(true);
}

void UserModels::videoMuteChanged(bool)
{
    updateMuteStates(true);
}

void UserModels::audioVolumeChanged(uint8_t level)
{
    lock();
    queueRootEvent(new AudioVolumeChangedEvent(level));
    unlock();
}

void UserModels::audioEchoChanged(bool echo)
{
    lock();
    // The flag is sent to the event as 1 or 0.
    queueRootEvent(new AudioEchoStatusChangedEvent(echo ? 1 : 0));
    unlock();
}

int32_t UserModels::getAudioMuteState()
{
    lock();
    int32_t state = m_audioMuteState;
    unlock();
    return state;
}

int32_t UserModels::getVideoMuteState()
{
    lock();
    int32_t state = m_videoMuteState;
    unlock();
    return state;
}

void UserModels::getBrandingData(Branding::BrandingData *out)
{
    lock();
    *out = m_brandingData;
    unlock();
}

void UserModels::setBrandingData(const Branding::BrandingData &data)
{
    lock();
    m_brandingData = data;
    unlock();
}

} // namespace Models
} // namespace ClientCore
