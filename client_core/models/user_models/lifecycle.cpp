// The root's construction and teardown, the initialising/destroying gate,
// its own event queue with the pop-time dispatch, and the drained checks
// that queue NoMoreModels and Destroyed.

#include "client_core/models/user_models/user_models.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "client_core/models/base/model_event_handler.h"
#include "client_core/models/base/model_wrapper_factory.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_list.h"
#include "client_core/os/desktop/sources.h"
#include "client_core/models/user_models/connection_parts.h"
#include "client_core/models/user_models/live_connection_parts.h"
#include "client_core/models/user_models/session_handlers.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "common/memory_allocator/provider_basic.h"
#include "common/wq_environment/mutex.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_timer/wq_timer.h"
#include "platform/threads/platform_thread.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace Models {

namespace {

// The process's live roots (the debug dump of every root walks them).
std::mutex &rootsMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::set<UserModels *> &roots()
{
    static std::set<UserModels *> set;
    return set;
}

MemoryAllocatorProviderBasic *timerAllocator()
{
    // One provider for every timer system a root makes; it is never freed,
    // as a root's timer system may be the last user at process exit.
    static MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
    return provider;
}

} // namespace

UserModels *UserModels::create(const UserModelsConfig *config)
{
    if (config == nullptr || config->eventHandler == nullptr || config->wrapperFactory == nullptr)
        return nullptr;
    return new (std::nothrow) UserModels(*config);
}

UserModels::UserModels(const UserModelsConfig &config)
    : m_config(config), m_useEndpointList(config.useEndpointList), m_signalledDestroyed(false),
      m_awaitingNoMoreModels(false), m_allModelsDestroyed(true), m_disconnecting(false), m_awaitingHelloResponse(0),
      m_lastLoginTime(0), m_conferenceListReceived(false), m_roomletListReceived(false), m_rosterReceived(false),
      m_suspended(false), m_suspendRequested(false), m_guest(false), m_protocol(0), m_timerSystem(nullptr),
      m_ownsTimerSystem(false), m_parts(nullptr), m_ownsParts(false), m_preHelloSender(nullptr),
      m_keepaliveSender(nullptr), m_serverStatusMonitor(nullptr), m_helloRuns(0), m_droppedFromStrangers(0),
      m_eventHandler(config.eventHandler), m_xmppClient(config.xmppClient), m_mediaFactory(config.mediaFactory),
      m_turnServersReceived(false), m_turnServers{}, m_callList(nullptr), m_contactList(nullptr),
      m_recentContactsList(nullptr), m_resourceList(nullptr), m_sipEndpointList(nullptr), m_endpointList(nullptr),
      m_roomletList(nullptr), m_activityList(nullptr), m_galloonList(nullptr), m_localVideoSourceList(nullptr),
      m_localContact(nullptr), m_serverContact(nullptr), m_messageHandlers(nullptr), m_deviceList(nullptr),
      m_conferenceList(nullptr), m_sipEndpointListReceiver(nullptr), m_roomletListReceiver(nullptr),
      m_recentListReceiver(nullptr), m_favouriteList(nullptr), m_favouriteHandler(this),
      m_pairingSessionReceiver(nullptr), m_userProfileReceiver(nullptr), m_rosterList(nullptr),
      m_clientState(nullptr), m_activeCall(nullptr), m_activeCallLocal(false), m_activeEndpoint(nullptr),
      m_activeEndpointLocal(false), m_activePairingSession(nullptr), m_audioMuteState(MUTE_STATE_UNMUTED), m_videoMuteState(MUTE_STATE_UNMUTED),
      m_userProfile{}, m_rediscoveryTimer(nullptr), m_rediscoveryWaiting(false), m_rediscoveryDue(false), m_rediscoveries(0),
      m_lastRediscoveryMs(0)
{
    // 1 and 2: the base made the events mutex; m_initialising is true.
    m_config.localContact[sizeof m_config.localContact - 1] = '\0';
    m_config.clientType[sizeof m_config.clientType - 1] = '\0';
    m_config.version[sizeof m_config.version - 1] = '\0';
    m_userProfile.applyDefaults();
    m_timerSystem = m_config.timerSystem;
    if (m_timerSystem == nullptr) {
        m_timerSystem = WqTimerSystem::Create(timerAllocator());
        m_ownsTimerSystem = true;
    }
    m_parts = m_config.connectionParts;
    if (m_parts == nullptr && m_xmppClient != nullptr) {
        m_parts = new LiveConnectionParts(m_xmppClient, m_config.serviceDiscovery, m_timerSystem);
        m_ownsParts = true;
    }

    // 3: the keepalive sender.
    m_preHelloEvents.reset(new PreHelloEvents(this));
    m_helloEvents.reset(new HelloEvents(this));
    m_keepaliveEvents.reset(new KeepaliveEvents(this));
    if (m_parts != nullptr)
        m_keepaliveSender = m_parts->createKeepalive(m_keepaliveEvents.get());

    // 4: the root lists and the special contacts, all permanent models.
    lock();
    m_callList = newRootModel(MODEL_KIND_CALL_LIST, "Call list", __LINE__);
    ContactListCreationRecord contacts{this, "Contact list"};
    m_contactList = static_cast<ContactList *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_CONTACT_LIST, this, ModelHolder{this, __FILE__, __LINE__}, &contacts));
    ContactListCreationRecord recent{this, "Recent contacts list"};
    m_recentContactsList = static_cast<ContactList *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_CONTACT_LIST, this, ModelHolder{this, __FILE__, __LINE__}, &recent));
    m_resourceList = newRootModel(MODEL_KIND_SIP_ENDPOINT_LIST, "Resource list", __LINE__);
    m_sipEndpointList = newRootModel(MODEL_KIND_SIP_ENDPOINT_LIST, "SIP endpoint list", __LINE__);
    if (m_useEndpointList)
        m_endpointList = newRootModel(MODEL_KIND_ENDPOINT_LIST, "Endpoint list", __LINE__);
    m_roomletList = newRootModel(MODEL_KIND_ROOMLET_LIST, "Roomlet list", __LINE__);
    m_activityList = newRootModel(MODEL_KIND_ACTIVITY_LIST, "Activity list", __LINE__);
    m_galloonList = newRootModel(MODEL_KIND_GALLOON_LIST, "Galloon list", __LINE__);
    LocalVideoSourceListCreationRecord sources{this, "Local video source list"};
    m_localVideoSourceList = m_config.wrapperFactory->newModel(MODEL_KIND_LOCAL_VIDEO_SOURCE_LIST, this,
                                                               ModelHolder{this, __FILE__, __LINE__}, &sources);
    ContactCreation own;
    own.ownDisplayName = m_config.localContact;
    m_localContact = newContact(this, own);
    ContactCreation server;
    server.server = true;
    m_serverContact = newContact(this, server);
    unlock();

    // 4 and 5: the dummy source (still permanent: the root is initialising),
    // or the desktop's screens and windows.
    fillLocalVideoSources();

    // 6: the root hears of the microphone's and camera's mutes.
    if (m_mediaFactory != nullptr) {
        m_mediaFactory->setMicrophoneListener(this);
        m_mediaFactory->setCameraListener(this);
    }

    // 7: no server is known yet.
    m_managementServer[0] = m_controlServer[0] = m_roomletListServer[0] = '\0';
    m_serverStatusPubsubServer[0] = m_serverStatusNode[0] = '\0';

    // 10: the mute states from the devices (no endpoint yet).
    updateMuteStates(false);

    // The roster list before the others: the root's roster handlers use its
    // address as the holder of their contacts' references, so it must be
    // set before its first report passes the gate. Nothing below needs a
    // lock such a waiting report holds.
    if (m_xmppClient != nullptr)
        m_rosterList = Xmpp::RosterListInterface::create(this, m_xmppClient, m_config.rosterStore,
                                                         m_config.rosterCapabilityRequester);

    // 12, before the other protocol objects: the gate opens once every root
    // list and root field is in place. Over a live session a receiver hands
    // over what is already published at once, on the receive thread and
    // with the receive side's locks held; a report waiting at a closed gate
    // would hold them while the receivers made after it need them to
    // subscribe, and the construction would never end. The reports that
    // come now find the protocol objects not made yet as null, and each is
    // published under the events mutex, which those reports hold.
    {
        std::lock_guard<std::mutex> gate(m_gateMutex);
        m_initialising = false;
        m_gateChanged.notify_all();
    }

    // 8: the protocol objects.
    if (m_xmppClient != nullptr) {
        auto publish = [this](auto &field, auto *object) {
            lock();
            field = object;
            unlock();
        };
        publish(m_messageHandlers, WqControl::registerMessageHandlers(m_xmppClient));
        WqControl::DeviceListInterface *devices = WqControl::DeviceListInterface::create(this, m_xmppClient);
        lock();
        m_deviceList = devices;
        if (auto *list = dynamic_cast<WqControl::DeviceList *>(m_deviceList))
            m_resourceLookup.reset(new WqControl::DeviceListResourceLookup(list));
        unlock();
        publish(m_conferenceList, WqControl::ConferenceListInterface::create(this, m_xmppClient));
        publish(m_sipEndpointListReceiver, WqControl::SipEndpointListInterface::create(this, m_xmppClient));
        publish(m_roomletListReceiver, WqControl::RoomletListInterface::create(this, m_xmppClient));
        publish(m_recentListReceiver, WqControl::RecentListInterface::create(this, m_xmppClient));
        // No galloon list receiver exists in this system.
        publish(m_favouriteList, WqControl::ContactListInterface::create(&m_favouriteHandler, m_xmppClient));
        publish(m_pairingSessionReceiver, WqControl::PairingSessionInterface::create(this, m_xmppClient));
        publish(m_userProfileReceiver, WqControl::UserProfileInterface::create(this, m_xmppClient));
        // Server lists into models: a client state of the caller's (tests).
        Xmpp::ClientStateInterface *state = m_config.clientState;
        if (state == nullptr)
            state = Xmpp::ClientStateInterface::create(m_xmppClient, this);
        publish(m_clientState, state);
        // 9: presence and messages.
        m_xmppClient->setPresenceEventHandler(this);
        m_xmppClient->setMessageEventHandler(this);
    }

    // 11.
    {
        std::lock_guard<std::mutex> guard(rootsMutex());
        roots().insert(this);
    }
}

UserModels::~UserModels()
{
    WQ_ASSERT_TEXT(!m_preHelloSender, "!m_preHelloSender");
    WQ_ASSERT_TEXT(m_models.size() == 0, "m_models.size() == 0");
    WQ_ASSERT_TEXT(!m_awaitingHelloResponse, "!m_awaitingHelloResponse");
    {
        std::lock_guard<std::mutex> guard(rootsMutex());
        roots().erase(this);
    }
    if (m_mediaFactory != nullptr) {
        m_mediaFactory->setMicrophoneListener(nullptr);
        m_mediaFactory->setCameraListener(nullptr);
    }
    // The protocol objects go first, while the events mutex still exists:
    // their threads may be calling the root until each delete returns.
    if (m_xmppClient != nullptr) {
        m_xmppClient->setPresenceEventHandler(nullptr);
        m_xmppClient->setMessageEventHandler(nullptr);
    }
    // Board walls: every wall the boards followed goes while the XMPP
    // client and the events mutex still exist.
    closeBoardWalls();
    if (m_keepaliveSender != nullptr)
        m_keepaliveSender->destroy();
    m_keepaliveSender = nullptr;
    cancelRediscoveryWait();
    if (m_serverStatusMonitor != nullptr)
        m_serverStatusMonitor->end();
    m_serverStatusMonitor = nullptr;
    m_resourceLookup.reset();
    delete m_deviceList;
    delete m_conferenceList;
    delete m_sipEndpointListReceiver;
    delete m_roomletListReceiver;
    if (m_recentListReceiver != nullptr)
        m_recentListReceiver->suspend(true);
    delete m_recentListReceiver;
    delete m_favouriteList;
    if (m_pairingSessionReceiver != nullptr)
        m_pairingSessionReceiver->suspend(true);
    delete m_pairingSessionReceiver;
    if (m_userProfileReceiver != nullptr)
        m_userProfileReceiver->suspend(true);
    delete m_userProfileReceiver;
    if (m_rosterList != nullptr)
        m_rosterList->destroy();
    if (m_clientState != m_config.clientState)
        delete m_clientState;
    if (m_messageHandlers != nullptr)
        WqControl::unregisterMessageHandlers(m_messageHandlers);
    // A hello run reports its end after its last answer; wait for every run
    // (each ends with its answer or its IQ time-out).
    while (m_helloRuns.load() != 0)
        platform_thread_sleep_ms(5);
    // The desktop's watchers served the local video source list, gone by now.
    Os::shutdownDisplaySources();
    if (m_ownsParts)
        delete m_parts;
    if (m_ownsTimerSystem)
        WqTimerSystem::Destroy(m_timerSystem);
    for (ModelEvent *event : m_events)
        delete event;
    m_events.clear();
    // The base destroys the events mutex last.
}

// ---- Gate and queue ----

bool UserModels::enterHandler(const char *file, uint32_t line)
{
    lockEvents(file, line);
    std::unique_lock<std::mutex> gate(m_gateMutex);
    m_gateChanged.wait(gate, [this] { return !m_initialising; });
    if (m_destroying) {
        gate.unlock();
        unlockEvents(file, line);
        return false;
    }
    gate.release(); // held until leaveHandler
    return true;
}

void UserModels::leaveHandler(const char *file, uint32_t line)
{
    m_gateMutex.unlock();
    unlockEvents(file, line);
}

void UserModels::queueRootEvent(ModelEvent *event)
{
    assertEventsLocked();
    m_events.push_back(event);
    m_eventHandler->eventsPending();
}

void UserModels::modelDestroyed(Model *model)
{
    assertEventsLocked();
    // Server lists into models: the registries never reach a list gone.
    forgetRootList(model);
    WQ_ASSERT_TEXT(!m_signalledDestroyed, "!m_signalledDestroyed");
    checkModelsDrained();
}

void UserModels::checkModelsDrained()
{
    assertEventsLocked();
    std::lock_guard<std::mutex> gate(m_gateMutex);
    if (m_signalledDestroyed)
        return;
    const size_t live = m_models.size();
    if (live == m_permanentModels && !m_destroying && m_awaitingNoMoreModels && m_awaitingHelloResponse == 0) {
        WQ_ASSERT_TEXT(!m_preHelloSender, "!m_preHelloSender");
        m_allModelsDestroyed = true;
        m_awaitingNoMoreModels = false;
        queueRootEvent(new NoMoreModelsEvent());
    } else if (m_destroying && live == 0 && m_awaitingHelloResponse == 0) {
        m_signalledDestroyed = true;
        WQ_ASSERT_TEXT(!m_preHelloSender, "!m_preHelloSender");
        queueRootEvent(new DestroyedEvent());
    }
}

size_t UserModels::pendingEventCount()
{
    lock();
    size_t count = m_events.size();
    unlock();
    return count;
}

int32_t UserModels::exchangesInFlight()
{
    lock();
    int32_t count = m_awaitingHelloResponse;
    unlock();
    return count;
}

ModelEvent *UserModels::popEvent()
{
    for (;;) {
        lock();
        if (m_events.empty()) {
            unlock();
            return nullptr;
        }
        ModelEvent *event = m_events.front();
        m_events.pop_front();
        unlock();
        if (event->type == ModelEvent::EVENT_TYPE_DESTROYED) {
            delete this;
            return event;
        }
        bool drop = false;
        applyPoppedEvent(event, &drop);
        if (!drop)
            return event;
        delete event;
    }
}

void UserModels::reportError(const char *file, uint32_t line, const char *text)
{
    WQ_ASSERT_TEXT(m_eventHandler, "m_eventHandler");
    m_eventHandler->error(file, line, text);
}

void UserModels::releaseRootModels()
{
    WQ_ASSERT_TEXT(m_allModelsDestroyed, "m_allModelsDestroyed");
    lock();
    {
        std::lock_guard<std::mutex> gate(m_gateMutex);
        m_destroying = true;
    }
    unlock();
    // Server lists into models: the recent calls' creation references go
    // before the lists (the activity list files them).
    lock();
    releaseRecentCalls();
    unlock();
    Model *lists[] = {m_callList,   m_contactList,  m_recentContactsList, m_resourceList,
                      m_sipEndpointList, m_endpointList, m_roomletList,  m_activityList,
                      m_galloonList, m_localVideoSourceList};
    for (Model *list : lists) {
        if (list != nullptr)
            list->release(this, __FILE__, __LINE__);
    }
    lock();
    dropActivePairingSession();
    for (Contact *contact : {m_localContact, m_serverContact}) {
        if (contact != nullptr) {
            contact->setSafeToDestroySpecialContacts();
            contact->release(this, __FILE__, __LINE__);
        }
    }
    checkModelsDrained();
    unlock();
}

// ---- The dump of every live root ----

void UserModels::writeDebugAll(TextWriter &writer)
{
    std::lock_guard<std::mutex> guard(rootsMutex());
    for (UserModels *root : roots())
        root->writeDebug(writer);
}

Model *UserModels::newRootModel(ModelKind kind, const void *creation, uint32_t line)
{
    RootListCreationRecord record{this, static_cast<const char *>(creation)};
    // Server lists into models: the lists of server objects and roomlets
    // are models of their own classes, which take their root interface.
    if (kind == MODEL_KIND_CALL_LIST || kind == MODEL_KIND_SIP_ENDPOINT_LIST || kind == MODEL_KIND_ENDPOINT_LIST)
        record.serverObjects = static_cast<CallRootInterface *>(this);
    else if (kind == MODEL_KIND_ROOMLET_LIST)
        record.roomlets = this;
    else if (kind == MODEL_KIND_ACTIVITY_LIST)
        record.activity = this;
    return m_config.wrapperFactory->newModel(kind, this, ModelHolder{this, __FILE__, line}, &record);
}

Contact *UserModels::newContact(const void *holder, const ContactCreation &creation)
{
    assertEventsLocked();
    ContactCreationRecord record{this, creation};
    return static_cast<Contact *>(
        m_config.wrapperFactory->newModel(MODEL_KIND_CONTACT, this, ModelHolder{holder, __FILE__, __LINE__}, &record));
}

} // namespace Models
} // namespace ClientCore
