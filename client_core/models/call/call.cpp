/*
 * Implements the Call model's construction and teardown, its roomlet membership, and the read-side
 * queries the shell uses for names, contacts, search, blocking, presentation streams and this
 * account's own participations, plus a debug dump. The constructor seeds state from whichever
 * CallSources member is set (local parameters, a device-list entry or a conference-list entry) and
 * creates the participant list and message board through the root. It reports the call to the root
 * only once all of that is done. The destructor undoes these steps and reports destruction last.
 * Several queries defer to the roomlet when the call is held in one, and own participations are
 * kept by full JID, with online status looked up through the root by each JID's resource part.
 */
#include "client_core/models/call/call.h"

#include <cstring>

#include "client_core/models/call/summary.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/wq_control/device_list/device_list_entry.h"
#include "client_core/wq_control/lists/conference_list.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

const std::string MODEL_NAME = "Call";
constexpr uint32_t LAYOUT_OVERLAID = 3;

// Layout bits of a stream that carries a main video of some layout, and
// of one that carries the presentation.
constexpr uint32_t MAIN_LAYOUT_BITS = 0x1e;
constexpr uint32_t PRESENTATION_LAYOUT_BIT = 0x20;

// Case-insensitive equality that folds only ASCII 'A'–'Z'; the loop stops at the first differing
// byte or when both strings end together, so "Ab" vs "ab" is true while "ab" vs "abc" fails when
// the terminator meets 'c'.
bool equalsIgnoringCase(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
}

// The resource part of a full JID (empty when it has none).
const char *resourceOf(const std::string &jid)
{
    // For "u@h/desk" this returns "desk"; the pointer points into jid's own buffer, so it is valid
    // only while jid stays unchanged.
    size_t slash = jid.find('/');
    return slash == std::string::npos ? "" : jid.c_str() + slash + 1;
}

} // namespace

Call::Call(CallRootInterface *root, const CallSources &sources)
    : ServerObject(root), m_callRoot(root), m_clock(root->callClock()), m_state(CALL_STATE_CREATING),
      m_outgoingState(OUTGOING_CALL_STATE_NOT_IN_CALL), m_conferenceParameters(), m_roomlet(nullptr),
      m_conferenceInfoReceiver(nullptr), m_conferenceInfoReceiverConfigured(false), m_customInvite(m_clock),
      m_instanceGuid(), m_pubSubServer(), m_createRequest(), m_participantList(nullptr), m_messageBoard(nullptr),
      m_roomletGuid(), m_audioBlockedTime(0), m_videoBlockedTime(0), m_shouldBeActive(false), m_creating(false),
      m_createdLocally(false), m_createFailed(false), m_joiningConference(false), m_joiningGuid(),
      m_maintainingOnHold(false), m_presentedSource(nullptr), m_presentationRequested(false),
      m_receivingPresentation(false), m_sendAudio(false), m_sendVideo(false), m_videoStreamType(0),
      m_contributingOptions()
{
    assertEventsLocked();
    m_conferenceInfo.clear();
    // Default contribution options: overlaid layout with both main video and presentation enabled.
    m_contributingOptions.layout = LAYOUT_OVERLAID;
    m_contributingOptions.videoMain = true;
    m_contributingOptions.videoPresentation = true;

    // Both the participant list and the message board are made before any source is applied; the
    // destructor releases both unconditionally, hence the asserts.
    m_participantList = m_callRoot->newParticipantList(this, ModelHolder{this, __FILE__, __LINE__});
    WQ_ASSERT(m_participantList);
    MessageBoardCreation board;
    board.call = this;
    m_messageBoard = m_callRoot->newMessageBoard(board, ModelHolder{this, __FILE__, __LINE__});
    WQ_ASSERT(m_messageBoard);

    if (sources.parameters != nullptr) {
        const CallParameters &parameters = *sources.parameters;
        wq_string_copy(m_createRequest.name, sizeof m_createRequest.name, parameters.name);
        m_createRequest.uriRequired = false;
        m_createRequest.pointToPoint = parameters.pointToPoint;
        if (parameters.roomlet != nullptr) {
            WqGuid guid = {};
            // The roomlet GUID is kept only when the roomlet reports one, but the call counts as a
            // roomlet call either way.
            if (parameters.roomlet->roomletGuid(&guid))
                m_roomletGuid = guid;
            m_pointToPointInfo.roomletCall = true;
            enterRoomlet(parameters.roomlet);
        }
        m_createdLocally = true;
    } else if (sources.deviceEntry != nullptr) {
        const WqControl::DeviceListEntryInterface *entry = sources.deviceEntry;
        entry->getRoomletGuid(&m_roomletGuid);
        // A device-list entry is an invitation: the state starts at INVITED, and it is a roomlet
        // call exactly when the entry carries a non-nil roomlet GUID.
        m_pointToPointInfo.roomletCall = !wq_guid_null(&m_roomletGuid);
        // A missing instance GUID is reset to nil rather than left with whatever the getter wrote.
        if (!entry->getInstanceGuid(&m_instanceGuid))
            wq_guid_clear(&m_instanceGuid);
        m_state = CALL_STATE_INVITED;
        entry->getName(m_displayName, static_cast<int>(sizeof m_displayName));
        entry->getPubSubServer(m_pubSubServer, static_cast<int>(sizeof m_pubSubServer));
        entry->getConferenceParticipation(&m_conferenceParameters);
        // Runs after the name is read, because the picture is derived from m_displayName.
        computeRoomletPicture();
    } else if (sources.conferenceEntry != nullptr) {
        const WqControl::ConferenceListEntryInterface *entry = sources.conferenceEntry;
        WqGuid configured = {};
        if (entry->getConfiguredGuid(&configured))
            setConfiguredGuid(&configured);
        // A conference-list entry with an instance GUID is running (ACTIVE); without one it is
        // only configured (INACTIVE).
        if (entry->getInstanceGuid(&m_instanceGuid)) {
            m_state = CALL_STATE_ACTIVE;
        } else {
            wq_guid_clear(&m_instanceGuid);
            m_state = CALL_STATE_INACTIVE;
        }
        entry->getName(m_displayName, sizeof m_displayName);
        entry->getPubSubServer(m_pubSubServer, sizeof m_pubSubServer);
        if (entry->getRoomletGuid(&m_roomletGuid)) {
            // The call joins the roomlet only when the root already knows it; otherwise only the
            // GUID is kept.
            Roomlet *roomlet = m_callRoot->findRoomlet(m_roomletGuid);
            if (roomlet != nullptr)
                enterRoomlet(roomlet);
        } else {
            wq_guid_clear(&m_roomletGuid);
        }
    } else {
        // No source at all is a link join, which is also treated as created locally.
        m_createdLocally = true;
    }
    // The root learns of the call only after every field above is set.
    m_callRoot->callCreated(this);
}

Call::~Call()
{
    assertEventsLocked();
    // A join whose participant belonged to another call never hears of the
    // participation; the flag is cleared there, so this holds.
    WQ_ASSERT(!m_joiningConference);
    // Drops the root's active-call pointer first, so the root never keeps one to a destroyed call.
    if (m_callRoot->isActiveCall(this))
        m_callRoot->clearActiveCall(this);
    if (m_mediaSession != nullptr) {
        // The last reference can only go once nothing refers to the call,
        // so the session was ended before; a session still here is
        // destroyed without its owner's bookkeeping.
        m_sendAudio = m_sendVideo = false;
        m_videoStreamType = 0;
        m_presentedSource = nullptr;
        m_presentationRequested = false;
        // The session is told whether it had connected, and the connection flags are reset with
        // it.
        m_mediaSession->destroy(m_mediaConnected);
        m_mediaSession = nullptr;
        m_mediaConnected = m_mediaFailed = false;
    }
    // An empty id means nothing was published, so only a non-empty one is withdrawn from the root.
    if (!m_participationId.empty()) {
        m_callRoot->removeParticipation(m_participationId);
        m_participationId.clear();
    }
    if (m_conferenceInfoReceiver != nullptr) {
        m_callRoot->destroyConferenceInfoReceiver(m_conferenceInfoReceiver);
        m_conferenceInfoReceiver = nullptr;
    }
    releasePendingInvites();
    // A call that never ended still follows its instance's list.
    if (m_participantList->isSubscribed())
        m_participantList->setInstance(nullptr, nullptr);
    m_participantList->detachFromCall();
    m_participantList->release(this, __FILE__, __LINE__);
    m_participantList = nullptr;
    m_messageBoard->release(this, __FILE__, __LINE__);
    m_messageBoard = nullptr;
    // The roomlet is left after the lists are released; callDestroyed comes last so the root only
    // hears of a fully dismantled call.
    leaveRoomlet();
    m_callRoot->callDestroyed(this);
}

const std::string &Call::getModelName() const
{
    return MODEL_NAME;
}

// ---- Roomlet and picture (events mutex) ----

void Call::enterRoomlet(Roomlet *roomlet)
{
    // Takes one roomlet reference, matched by the release in leaveRoomlet, then registers the
    // call; m_roomlet is overwritten, so the call must not already be in a roomlet.
    assertEventsLocked();
    m_roomlet = roomlet;
    m_roomlet->addRef(this, __FILE__, __LINE__);
    m_roomlet->insertCall(this);
}

void Call::leaveRoomlet()
{
    // No-op when the call is in no roomlet, which lets the destructor call it unconditionally.
    if (m_roomlet == nullptr)
        return;
    m_roomlet->eraseCall(this);
    m_roomlet->release(this, __FILE__, __LINE__);
    m_roomlet = nullptr;
}

void Call::computeRoomletPicture()
{
    // Only roomlet calls get a picture, and it is derived from the display name.
    if (!m_pointToPointInfo.roomletCall)
        return;
    m_pointToPointInfo.picture = Models::computeRoomletPicture(m_displayName);
}

void Call::setPointToPointInfo(Contact *first, Contact *second, Contact *third)
{
    // Roomlet calls keep no contacts; for other calls all three slots are replaced together, with
    // nulls stored as given.
    if (m_pointToPointInfo.roomletCall)
        return;
    m_pointToPointInfo.contacts[0] = first;
    m_pointToPointInfo.contacts[1] = second;
    m_pointToPointInfo.contacts[2] = third;
}

const PointToPointInfo *Call::getPointToPointInfo() const
{
    // Callers get null for a call held in a roomlet, even though m_pointToPointInfo is still
    // filled.
    return m_roomlet == nullptr ? &m_pointToPointInfo : nullptr;
}

// ---- Names ----

bool Call::writeDisplayName(char *buffer, unsigned length)
{
    // An own name wins and returns true. Otherwise the active non-local participants' names and
    // the inviter's name go to writeParticipantSummary, and false lets callers tell a derived name
    // from an own one.
    if (m_displayName[0] != '\0') {
        wq_string_copy(buffer, length, m_displayName);
        return true;
    }
    std::vector<std::string> names;
    class Names : public ParticipantListEnumerator {
    public:
        explicit Names(std::vector<std::string> *names) : m_names(names) {}
        void participant(CallParticipation *p) override
        {
            if (!p->isLocal())
                m_names->push_back(p->getDisplayName());
        }

    private:
        std::vector<std::string> *m_names;
    } collect(&names);
    m_participantList->enumerateActiveParticipants(&collect);
    writeParticipantSummary(buffer, length, names, m_conferenceParameters.inviterName);
    return false;
}

void Call::getDisplayName(char *buffer, unsigned length)
{
    writeDisplayName(buffer, length);
}

std::string Call::getDisplayName()
{
    // The result is limited to a CALL_NAME_SIZE buffer.
    char name[CALL_NAME_SIZE];
    writeDisplayName(name, sizeof name);
    return name;
}

uint32_t Call::getInviterName(char *buffer, uint32_t size) const
{
    return wq_string_copy(buffer, size, m_conferenceParameters.inviterName);
}

Contact *Call::getInviterContact()
{
    // Locks the events mutex itself around the lookup by the inviter's JID.
    lockEvents(__FILE__, __LINE__);
    Contact *contact = m_callRoot->findXmppContact(m_conferenceParameters.inviterJid);
    unlockEvents(__FILE__, __LINE__);
    return contact;
}

Contact *Call::getRemoteContact()
{
    // A call with a roomlet GUID never reports a single remote contact.
    if (hasRoomletGuid())
        return nullptr;
    class Others : public ParticipantListEnumerator {
    public:
        void participant(CallParticipation *p) override
        {
            if (!p->isLocal()) {
                ++count;
                contact = p->getContact();
            }
        }
        uint32_t count = 0;
        Contact *contact = nullptr;
    } others;
    m_participantList->enumerateActiveParticipants(&others);
    // Only exactly one remote participant yields its contact: with two remotes count is 2 and the
    // result is null, and with none contact stays null.
    return others.count == 1 ? others.contact : nullptr;
}

bool Call::matchesSearchString(const char *text)
{
    // Matches when the roomlet, the single remote contact or the whole own display name (ignoring
    // case) matches; a null text skips only the last check.
    if (m_roomlet != nullptr && m_roomlet->matchesSearchString(text))
        return true;
    Contact *remote = getRemoteContact();
    if (remote != nullptr && remote->matchesSearchString(text))
        return true;
    return text != nullptr && equalsIgnoringCase(m_displayName, text);
}

bool Call::getConferenceTime(int64_t *time)
{
    // *time is left untouched when the conference info has no start time.
    if (!m_conferenceInfo.hasStartTime)
        return false;
    *time = m_conferenceInfo.startTime.time;
    return true;
}

MessageBoard *Call::getMessageBoard() const
{
    // A call held in a roomlet uses the roomlet's board instead of its own.
    return m_roomlet != nullptr ? m_roomlet->getMessageBoard() : m_messageBoard;
}

bool Call::isAudioBlocked(uint64_t *since) const
{
    // since is written even when not blocked; the blocked flag itself comes from the conference
    // parameters.
    if (since != nullptr)
        *since = m_audioBlockedTime;
    return m_conferenceParameters.mutedAudioRx;
}

bool Call::isVideoBlocked(uint64_t *since) const
{
    if (since != nullptr)
        *since = m_videoBlockedTime;
    return m_conferenceParameters.mutedVideoRx;
}

bool Call::canRequestSeparatePresentation()
{
    // Needs two different streams. For example, A with layouts 0x02 and B with 0x20 give main=A,
    // presentation=B, so the result is true. A single stream with 0x22 only becomes main, because
    // of the else, so alone it gives false.
    const MediaStream *main = nullptr;
    const MediaStream *presentation = nullptr;
    for (const auto &entry : m_mediaStreams) {
        const MediaStream *stream = entry.second;
        uint32_t layouts = stream->getVideoLayouts();
        if (main == nullptr && (layouts & MAIN_LAYOUT_BITS) != 0 && stream != presentation)
            main = stream;
        else if (presentation == nullptr && (layouts & PRESENTATION_LAYOUT_BIT) != 0 && stream != main)
            presentation = stream;
        if (main != nullptr && presentation != nullptr)
            return true;
    }
    return false;
}

// ---- This client's own participations ----

bool Call::findParticipationByName(CallParticipationRecord *out, bool *online, const char *fullJid)
{
    // Returns the first entry whose full JID matches ignoring case; online is judged by its
    // resource, e.g. "u@h/desk" asks about "desk".
    for (const auto &entry : m_participations) {
        if (!equalsIgnoringCase(entry.first.c_str(), fullJid))
            continue;
        if (out != nullptr)
            *out = entry.second;
        if (online != nullptr)
            *online = m_callRoot->isOwnResourceOnline(resourceOf(entry.first));
        return true;
    }
    return false;
}

bool Call::isOwnAccountParticipating(CallParticipationRecord *out)
{
    std::string own = m_callRoot->ownFullJid();
    return findParticipationByName(out, nullptr, own.c_str());
}

bool Call::getParticipationMode()
{
    std::string own = m_callRoot->ownFullJid();
    for (const auto &entry : m_participations) {
        // True when any participation other than this client's exact full JID (compared with ==,
        // so case-sensitive) belongs to an online own resource.
        if (entry.first != own && m_callRoot->isOwnResourceOnline(resourceOf(entry.first)))
            return true;
    }
    return false;
}

uint32_t Call::enumerateOnlineParticipations(std::vector<std::string> *jids)
{
    // Counts online participations and, when jids is given, appends them in map order (by full
    // JID) without clearing it first.
    uint32_t count = 0;
    for (const auto &entry : m_participations) {
        if (!m_callRoot->isOwnResourceOnline(resourceOf(entry.first)))
            continue;
        ++count;
        if (jids != nullptr)
            jids->push_back(entry.first);
    }
    return count;
}

bool Call::hasOnlineMediaParticipation()
{
    for (const auto &entry : m_participations) {
        // Counts only entries that are phones, carry main audio and belong to an online resource.
        if (entry.second.phone && entry.second.mainAudio && m_callRoot->isOwnResourceOnline(resourceOf(entry.first)))
            return true;
    }
    return false;
}

// ---- Dump ----

void Call::writeDebug(TextWriter &writer)
{
    char name[CALL_NAME_SIZE];
    writeDisplayName(name, sizeof name);
    writer.printf("  %s\n", name);
    // Only one of active, should-be-active and on-hold is printed, in that priority.
    if (m_callRoot->isActiveCall(this))
        writer.printf("  Active call\n");
    else if (m_shouldBeActive)
        writer.printf("  Should be active call\n");
    else if (m_maintainingOnHold)
        writer.printf("  Maintaining on hold\n");
    if (m_creating)
        writer.printf("  Attempting to create\n");
    if (m_joiningConference)
        writer.printf("  Attempting to join\n");
    writer.printf("%s", callStateDebugText(m_state));
    writer.printf("  Server call\n");
    // A call in a roomlet shows the roomlet pointer; otherwise only the stored roomlet GUID is
    // shown.
    if (m_roomlet != nullptr)
        writer.printf("  Part of roomlet %p\n", static_cast<void *>(m_roomlet));
    else
        writer.printf("  Roomlet GUID %G\n", &m_roomletGuid);
    writer.printf("  Instance guid:   %G\n", &m_instanceGuid);
    ServerObject::writeDebug(writer);
    m_customInvite.writeDebug(writer);
    if (canRequestSeparatePresentation())
        writer.printf("Can request separate presentation\n");
    writer.printf(m_conferenceParameters.disconnectWillEndConference ? "  Leaving will end conference\n"
                                                                     : "  Conference will continue after leaving\n");
    if (m_conferenceParameters.ringing)
        writer.printf("  Alerting the user!\n");
    if (!m_pendingInvites.empty()) {
        writer.printf("  Waiting to invite:\n");
        for (const PendingInvite &invite : m_pendingInvites)
            writer.printf("    %p using participation %p\n", static_cast<void *>(invite.contact),
                          static_cast<void *>(invite.participation));
    }
    for (const auto &entry : m_participations) {
        const CallParticipationRecord &record = entry.second;
        // Offline participations are listed by JID only, without their media flags.
        if (!m_callRoot->isOwnResourceOnline(resourceOf(entry.first))) {
            writer.printf("  Offline participation %s\n", entry.first.c_str());
            continue;
        }
        writer.printf("  %s %sparticipating with ", entry.first.c_str(), record.phone ? "(phone) " : "");
        if (record.mainAudio)
            writer.printf("audio; ");
        if (record.mainVideo)
            writer.printf("video: %u; ", record.layout);
        if (record.presenting)
            writer.printf("presenting; ");
        if (record.viewingPresentation)
            writer.printf("receiving presentation; ");
        else if (!record.mainAudio && !record.mainVideo && !record.presenting)
            writer.printf("no media");
        writer.printf("\n");
    }
}

} // namespace Models
} // namespace ClientCore
