/*
 * Keeps a conference's participant table keyed by active GUID, fed by two receivers the list owns.
 * The main receiver, for the participants node, adds, updates and retracts records. The extras
 * receiver sets speaker, presenter and focus flags and may add entries known only by their GUID.
 * Every entry leaves through remove, which erases it before telling the handler. Resubscribing
 * sets a renewal flag; the next callback from either receiver applies it by clearing the
 * seenInList marks, so itemsComplete then prunes the entries the renewed subscription did not name
 * again.
 */
#include "client_core/wq_control/participants/participant_list.h"

#include <cstring>
#include <iterator>

#include "client_core/wq_control/participants/extras_receiver.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore
{
namespace WqControl
{

namespace
{

// Indexed by participant state; writeDebug maps any state of 5 or more to index 0.
const char *const STATE_WORDS[] = {" Unknown", " Initial", " Ringing", " Connected", " On hold"};

// Copies text into buffer, cut to length - 1 bytes and NUL-terminated, so "alice" with length 4
// gives "ali"; a null buffer or zero length copies nothing. Either way it returns whether text is
// non-empty, so a caller can ask without a buffer. text must be a NUL-terminated string.
bool copyText(const char *text, char *buffer, uint32_t length)
{
    if (buffer == nullptr || length == 0)
        return text[0] != '\0';
    size_t size = std::strlen(text);
    if (size >= length)
        size = length - 1;
    std::memcpy(buffer, text, size);
    buffer[size] = '\0';
    return text[0] != '\0';
}

} // namespace

// The participants node: one participant per item, handed to the list.
class ParticipantListMainReceiver : public WqManagementClientMessages::ConferenceParticipantListReceiver
{
public:
    ParticipantListMainReceiver(ParticipantList *list, const WqGuid &conference, Xmpp::CommonInterface *xmpp,
                                const char *pubsubServer)
        // Never subscribed from the base's constructor: the list does it
        // once both receivers exist.
        : ConferenceParticipantListReceiver(conference, xmpp, pubsubServer, true), m_list(list)
    {
    }

    void participantReceived(const WqManagementClientMessages::ConferenceParticipantListEntry &entry) override
    {
        m_list->entryReceived(entry);
    }
    void participantRetracted(const WqGuid &activeGuid) override { m_list->entryRetracted(activeGuid); }
    void participantsComplete() override { m_list->itemsComplete(); }

private:
    ParticipantList *const m_list;
};

// ---- entry

ParticipantListEntry::ParticipantListEntry(const WqManagementClientMessages::ConferenceParticipantListEntry &record)
    : m_record(record)
{
}

void ParticipantListEntry::getName(char *buffer, uint32_t length) const
{
    // The non-empty result is dropped; getName only fills the buffer.
    copyText(m_record.name, buffer, length);
}

bool ParticipantListEntry::getUri(char *buffer, uint32_t length) const
{
    return copyText(m_record.uri, buffer, length);
}

bool ParticipantListEntry::getJid(char *buffer, uint32_t length) const
{
    return copyText(m_record.jid, buffer, length);
}

// unencrypted takes precedence: with both flags set the result is 1, and with neither it is 0.
uint32_t ParticipantListEntry::getEncryption() const
{
    if (m_record.unencrypted)
        return 1;
    return m_record.encrypted ? 2 : 0;
}

// ---- list

ParticipantListInterface *ParticipantListInterface::create(ParticipantListEventHandler *handler,
                                                           const WqGuid &conference, Xmpp::CommonInterface *xmpp,
                                                           const char *pubsubServer, bool startUnsubscribed)
{
    // A null or empty server is rejected along with null pointers.
    if (handler == nullptr || xmpp == nullptr || pubsubServer == nullptr || pubsubServer[0] == '\0')
        return nullptr;
    return new ParticipantList(handler, conference, xmpp, pubsubServer, startUnsubscribed);
}

ParticipantList::ParticipantList(ParticipantListEventHandler *handler, const WqGuid &conference,
                                 Xmpp::CommonInterface *xmpp, const char *pubsubServer, bool startUnsubscribed)
    : m_handler(handler), m_conference(conference), m_unsubscribed(startUnsubscribed), m_renewalPending(false),
      m_fullNoted(false), m_main(new ParticipantListMainReceiver(this, conference, xmpp, pubsubServer)),
      m_extras(new WqParticipantListExtrasReceiver(this, conference, xmpp, pubsubServer, startUnsubscribed))
{
    // Only the main node subscribes here; the extras receiver waits for setExtrasWanted(true).
    if (!startUnsubscribed)
        m_main->updateSubscription(false);
}

// Extras first, then main; the extras receiver returns early when it is already unsubscribed.
ParticipantList::~ParticipantList()
{
    // Normally close has ended every subscription already.
    m_extras->updateSubscription(true);
    m_main->updateSubscription(true);
    m_extras.reset();
    m_main.reset();
}

void ParticipantList::close()
{
    updateSubscription(true);
    // The object is gone after this, and the caller must not use its pointer again.
    delete this;
}

void ParticipantList::updateSubscription(bool unsubscribed)
{
    if (unsubscribed != m_unsubscribed) {
        m_unsubscribed = unsubscribed;
        // Marked before the new subscription exists, so it is applied
        // before the first of its items.
        if (!unsubscribed)
            m_renewalPending.store(true);
    }
    // Both receivers are told even when the state has not changed; the extras receiver returns
    // early in that case.
    m_main->updateSubscription(unsubscribed);
    m_extras->updateSubscription(unsubscribed);
}

void ParticipantList::setExtrasWanted(bool wanted)
{
    m_extras->setExtrasWanted(wanted);
}

void ParticipantList::applyRenewal()
{
    // exchange clears the flag, so only the first callback after a resubscription clears the
    // marks. Example: A and B are marked, the list resubscribes and the first item names A: the
    // marks are cleared, A is marked again and itemsComplete removes B.
    if (!m_renewalPending.exchange(false))
        return;
    for (auto &entry : m_entries)
        entry.second->seenInList = false;
}

bool ParticipantList::roomForAnother()
{
    if (m_entries.size() < PARTICIPANT_LIST_MAX_ENTRIES)
        return true;
    // m_fullNoted stops the message after its first print, so later drops are silent.
    if (!m_fullNoted)
        wq_printf("Participant list for %G: more than %u participants, the rest dropped\n", &m_conference,
                  PARTICIPANT_LIST_MAX_ENTRIES);
    m_fullNoted = true;
    return false;
}

void ParticipantList::entryReceived(const WqManagementClientMessages::ConferenceParticipantListEntry &record)
{
    // Applied first so that this record's own mark survives the clearing.
    applyRenewal();
    // Without its active GUID a record has no key: kept under the nil GUID,
    // every such participant would merge into one.
    if (wq_guid_null(&record.activeGuid)) {
        wq_printf("Participant list for %G: participant without activeGuid, skipped\n", &m_conference);
        return;
    }
    auto known = m_entries.find(record.activeGuid);
    if (known != m_entries.end()) {
        ParticipantListEntry *entry = known->second.get();
        entry->seenInList = true;
        // knownFromList keeps ExtrasRemover from removing the entry when its last extras flag
        // goes.
        entry->knownFromList = true;
        entry->setRecord(record);
        m_handler->participantModified(entry);
        return;
    }
    if (!roomForAnother())
        return;
    std::unique_ptr<ParticipantListEntry> created(new ParticipantListEntry(record));
    created->knownFromList = true;
    ParticipantListEntry *entry = created.get();
    m_entries.emplace(record.activeGuid, std::move(created));
    writeDebug();
    m_handler->participantAdded(entry);
}

void ParticipantList::remove(Entries::iterator entry)
{
    // Erased before the handler runs, so the handler sees the table without the entry; gone frees
    // it on return.
    std::unique_ptr<ParticipantListEntry> gone = std::move(entry->second);
    m_entries.erase(entry);
    m_handler->participantRemoved(gone.get());
}

void ParticipantList::entryRetracted(const WqGuid &activeGuid)
{
    applyRenewal();
    auto known = m_entries.find(activeGuid);
    if (known != m_entries.end())
        remove(known);
}

void ParticipantList::itemsComplete()
{
    applyRenewal();
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        // next is taken first because remove invalidates entry.
        auto next = std::next(entry);
        // Only entryReceived sets seenInList here, so any entry it has not marked since the last
        // renewal is removed.
        if (!entry->second->seenInList)
            remove(entry);
        entry = next;
    }
}

void ParticipantList::extrasNamed(uint32_t node, const WqGuid &guid)
{
    applyRenewal();
    auto known = m_entries.find(guid);
    if (known != m_entries.end()) {
        ParticipantListEntry *entry = known->second.get();
        // extrasSeen keeps the flag through this node's item-end prune; extras is the flag itself.
        entry->extrasSeen[node] = true;
        entry->extras[node] = true;
        m_handler->participantModified(entry);
        return;
    }
    if (!roomForAnother())
        return;
    // Known only from the extras: a record with nothing but its GUID.
    WqManagementClientMessages::ConferenceParticipantListEntry record;
    // knownFromList is not set here, so ExtrasRemover may remove this entry with its last flag.
    record.activeGuid = guid;
    std::unique_ptr<ParticipantListEntry> created(new ParticipantListEntry(record));
    created->extras[node] = true;
    ParticipantListEntry *entry = created.get();
    m_entries.emplace(guid, std::move(created));
    writeDebug();
    m_handler->participantAdded(entry);
    // Marked after participantAdded, so the prune at this item's end keeps the flag.
    entry->extrasSeen[node] = true;
}

void ParticipantList::enumerate(ParticipantListEnumeratorModifier &modifier)
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        auto next = std::next(entry);
        bool removeIt = false;
        // A requested removal wins over changed, so a removed entry gets only participantRemoved.
        bool changed = modifier.modify(entry->second.get(), removeIt);
        if (removeIt)
            remove(entry);
        else if (changed)
            m_handler->participantModified(entry->second.get());
        entry = next;
    }
}

void ParticipantList::writeDebug() const
{
    if (!controlVerbose())
        return;
    wq_printf("=== Participant list for %G ==================\n", &m_conference);
    for (const auto &item : m_entries) {
        const ParticipantListEntry &entry = *item.second;
        // Appends s, p and f for the speaker, presenter and focus flags, then the state word.
        wq_printf("%G: %s (%s)%s%s%s%s\n", &item.first, entry.record().name, entry.record().uri,
                  entry.isActiveSpeaker() ? " s" : "", entry.isActivePresenter() ? " p" : "",
                  entry.isFocused() ? " f" : "",
                  STATE_WORDS[entry.getState() < 5 ? entry.getState() : 0]);
    }
    wq_printf("==============================================\n");
}

Xmpp::PubSubReceiverHandler *ParticipantList::mainReceiver()
{
    return m_main.get();
}

Xmpp::PubSubReceiverHandler *ParticipantList::extrasReceiver()
{
    return m_extras.get();
}

const ParticipantListEntry *ParticipantList::find(const WqGuid &guid) const
{
    // Null when the GUID is absent; the pointer stays valid until remove frees the entry.
    auto known = m_entries.find(guid);
    return known != m_entries.end() ? known->second.get() : nullptr;
}

} // namespace WqControl
} // namespace ClientCore
