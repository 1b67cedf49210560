// What the favourites list, the roster and the directory say about a
// contact, and how the contact writes itself back.
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_creator.h"
#include "client_core/models/contacts/contact_root.h"
#include "common/text_utils/wq_string_utils.h"

#include <cstring>

namespace ClientCore {
namespace Models {

namespace {

// Label given to the XMPP method that a directory entry adds; the directory's other addresses get
// the fixed labels in the table below.
const char XMPP_LABEL[] = "Zelto";

// Case-insensitive equality of a with the terminated string b. Lengths are compared first, so
// "Bob@x" matches "bob@X" but "bob" never matches "bobby"; only then are the bytes compared
// without case.
bool equalNoCase(const std::string &a, const char *b)
{
    uint32_t length = static_cast<uint32_t>(wq_string_length(b));
    return a.size() == length && wq_string_compare_nocase_n(a.data(), length, b, length) == 0;
}

} // namespace

// Merges one favourites-list record into the contact: its GUID joins the contact's set, its
// methods are matched or added, its names replace the current ones, and methods the record no
// longer lists lose the favourites source.
void Contact::applyFavouriteRecord(const FavouriteRecord &record)
{
    // Every record seen for this contact keeps its GUID, so save can later modify the first and
    // remove the others.
    m_favouriteGuids.insert(record.guid);
    if (wq_guid_equal(&m_serverGuid, &record.guid))
        wq_guid_clear(&m_serverGuid);
    const WqManagementClientMessages::Contact &contact = record.contact;
    // methodCount comes off the network and may exceed the array; clamping keeps the loop inside
    // methods[].
    uint32_t count = contact.methodCount < WqManagementClientMessages::CONTACT_METHODS_MAX
                         ? contact.methodCount
                         : WqManagementClientMessages::CONTACT_METHODS_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        const WqManagementClientMessages::ContactMethodEntry &entry = contact.methods[i];
        // The record's fixed fields are terminated by its reader; bound them
        // anyway, since they arrive from the network.
        std::string label(entry.label, strnlen(entry.label, sizeof entry.label));
        std::string value(entry.value, strnlen(entry.value, sizeof entry.value));
        // Protocol types outside 1 to 4 become 0, so such methods are matched and stored as
        // untyped.
        uint32_t type = contactMethodTypeFromProtocol(entry.type);
        ContactMethod *existing = nullptr;
        // A method matches on type plus case-insensitive URI, the same rule the directory path
        // uses, so one address reported by two sources stays one method.
        for (const auto &method : m_methods) {
            if (method->getType() == type && equalNoCase(method->getUri(), value.c_str())) {
                existing = method.get();
                break;
            }
        }
        if (existing != nullptr) {
            // A method first reported by another source keeps its flags.
            existing->setLabel(label);
            // m_seen marks the method as present in this record, for the sweep below.
            existing->m_seen = true;
        } else {
            m_methods.push_back(std::make_unique<ContactMethod>(CONTACT_SOURCE_FAVOURITES, label, type, value));
            m_methods.back()->m_seen = true;
        }
    }
    // Names are replaced outright, even by empty fields; each is bounded by its array, since the
    // record may lack a terminator.
    m_firstName.assign(contact.first, strnlen(contact.first, sizeof contact.first));
    m_lastName.assign(contact.last, strnlen(contact.last, sizeof contact.last));
    m_displayName.assign(contact.display, strnlen(contact.display, sizeof contact.display));
    m_jobTitle.assign(contact.jobTitle, strnlen(contact.jobTitle, sizeof contact.jobTitle));
    m_organisation.assign(contact.organisation, strnlen(contact.organisation, sizeof contact.organisation));
    // Sweep: methods the record listed have m_seen reset for the next record; the rest lose the
    // favourites bit. For example, an address removed from the favourites but still in the
    // directory keeps only CONTACT_SOURCE_DIRECTORY and survives.
    for (const auto &method : m_methods) {
        if (method->m_seen)
            method->m_seen = false;
        else
            method->clearSourceFlags(CONTACT_SOURCE_FAVOURITES);
    }
    // Methods left with no source bits are dropped here; then the initials are recomputed from the
    // new names.
    deleteMethodsWithoutSources();
    updateInitials();
}

// Replaces the directory's view of the contact: names are overwritten, and every directory-sourced
// method is cleared and rebuilt from the entry's addresses and meetings.
void Contact::setFromDirectoryEntry(const WqManagementClientMessages::DirectoryRecord &entry)
{
    assertEventsLocked();
    m_directoryKey = entry.key;
    m_firstName = entry.first;
    m_lastName = entry.last;
    m_displayName = entry.display;
    // Clearing and deleting before re-adding makes an address the directory no longer returns
    // disappear, unless another source, such as the roster or the favourites, still holds it.
    for (const auto &method : m_methods)
        method->clearSourceFlags(CONTACT_SOURCE_DIRECTORY);
    deleteMethodsWithoutSources();
    struct Address {
        const char *text;
        uint32_t type;
        const char *label;
    } addresses[] = {
        {entry.jid, CONTACT_METHOD_TYPE_XMPP, XMPP_LABEL},   {entry.phone, CONTACT_METHOD_TYPE_PHONE, "Phone"},
        {entry.mobile, CONTACT_METHOD_TYPE_PHONE, "Mobile"}, {entry.email, CONTACT_METHOD_TYPE_MAILTO, "Email"},
        {entry.sip, CONTACT_METHOD_TYPE_SIP, "Sip"},
    };
    // Empty fields are skipped. Duplicates collapse: phone and mobile both "123" give one phone
    // method labelled "Phone", and the mobile entry only adds the directory bit to it.
    for (const Address &address : addresses) {
        if (address.text[0] == '\0')
            continue;
        ContactMethod *existing = nullptr;
        for (const auto &method : m_methods) {
            if (method->getType() == address.type && equalNoCase(method->getUri(), address.text)) {
                existing = method.get();
                break;
            }
        }
        if (existing != nullptr)
            existing->addSourceFlags(CONTACT_SOURCE_DIRECTORY);
        else
            appendMethod(CONTACT_SOURCE_DIRECTORY, address.label, address.type, address.text, 0);
    }
    // Meetings are clamped to the array like favourite methods and matched by meeting GUID, not
    // URI, so a meeting whose URI changed is kept as the same method.
    uint32_t meetings = entry.conferenceCount < WqManagementClientMessages::DIRECTORY_MAX_CONFERENCES
                            ? entry.conferenceCount
                            : WqManagementClientMessages::DIRECTORY_MAX_CONFERENCES;
    for (uint32_t i = 0; i < meetings; ++i) {
        const WqManagementClientMessages::DirectoryConference &meeting = entry.conferences[i];
        ContactMethod *existing = nullptr;
        for (const auto &method : m_methods) {
            if (method->getType() == CONTACT_METHOD_TYPE_MEETING && wq_guid_equal(&method->getMeetingGuid(), &meeting.guid)) {
                existing = method.get();
                break;
            }
        }
        if (existing != nullptr) {
            existing->addSourceFlags(CONTACT_SOURCE_DIRECTORY);
        } else {
            // A new meeting method gets its GUID right after it is appended, and the GUID match
            // above relies on it next time.
            ContactMethod *method =
                appendMethod(CONTACT_SOURCE_DIRECTORY, "Meeting", CONTACT_METHOD_TYPE_MEETING, meeting.uri, 0);
            method->setMeetingGuid(meeting.guid);
        }
    }
    updateInitials();
}

// Writes the contact back to the favourites list and the roster. The state is copied under the
// events mutex, and the root's senders are called only after unlocking, since they may block on
// the network.
void Contact::save(bool force)
{
    // Nothing is written while an edit is in progress or for a local contact.
    if (m_editing || m_localContact)
        return;
    FavouriteRecord record;
    clearFavouriteRecord(&record);
    std::string xmpp;
    std::vector<WqGuid> guids;
    lockEvents(__FILE__, __LINE__);
    // A contact counts as listed when it belongs to any contact list or force is set; an unlisted
    // one is taken off the favourites and the roster below.
    bool listed = !m_lists.empty() || force;
    bool onRoster = m_onRoster;
    if (ContactMethod *method = findMethodOfType(CONTACT_METHOD_TYPE_XMPP))
        xmpp = method->getUri();
    // A contact without methods writes no favourite either, and so loses all its records below.
    bool writeFavourite = !m_methods.empty() && listed;
    if (writeFavourite) {
        WqManagementClientMessages::Contact &contact = record.contact;
        for (const auto &method : m_methods) {
            // The check counts written entries, so skipped meeting methods take no slot; methods
            // beyond CONTACT_METHODS_MAX are left out.
            if (contact.methodCount == WqManagementClientMessages::CONTACT_METHODS_MAX)
                break;
            uint32_t protocol = 0;
            // The favourites list has no meeting type: those addresses come
            // from the directory and are not the user's to write back.
            if (!contactMethodTypeToProtocol(method->getType(), &protocol))
                continue;
            WqManagementClientMessages::ContactMethodEntry &entry = contact.methods[contact.methodCount++];
            entry.type = protocol;
            wq_string_copy(entry.label, sizeof entry.label, method->getLabel().c_str());
            wq_string_copy(entry.value, sizeof entry.value, method->getUri().c_str());
        }
        // Each field is copied with its destination's size as the bound.
        wq_string_copy(contact.first, sizeof contact.first, m_firstName.c_str());
        wq_string_copy(contact.last, sizeof contact.last, m_lastName.c_str());
        wq_string_copy(contact.display, sizeof contact.display, m_displayName.c_str());
        wq_string_copy(contact.jobTitle, sizeof contact.jobTitle, m_jobTitle.c_str());
        wq_string_copy(contact.organisation, sizeof contact.organisation, m_organisation.c_str());
    }
    // The GUIDs and the display name are copied so that nothing of the contact is read after the
    // mutex is released.
    guids.assign(m_favouriteGuids.begin(), m_favouriteGuids.end());
    std::string displayName = m_displayName;
    unlockEvents(__FILE__, __LINE__);

    // The roster follows the XMPP address: added when listed but not on the roster, removed when
    // on it but no longer listed. A roster contact whose XMPP method is gone is left alone, since
    // there is no JID to remove.
    bool belongsOnRoster = !xmpp.empty() && listed;
    if (belongsOnRoster && !onRoster)
        m_root->rosterAdd(xmpp.c_str(), displayName.c_str());
    else if (!belongsOnRoster && onRoster && !xmpp.empty())
        m_root->rosterRemove(xmpp.c_str());

    // Not writing a favourite means deleting every record the contact has.
    if (!writeFavourite) {
        for (const WqGuid &guid : guids)
            m_root->removeFavourite(guid);
        return;
    }
    // No record yet: a ContactCreator takes the answer. When addFavourite returns false the
    // request never left, so this code still owns the creator and deletes it.
    if (guids.empty()) {
        auto *creator = new ContactCreator(this);
        if (!m_root->addFavourite(record, creator))
            delete creator;
        return;
    }
    // With several records, for example GUIDs {A, B} in set order, A is rewritten with the new
    // fields and B is removed, which leaves one record.
    record.guid = guids.front();
    m_root->modifyFavourite(record);
    for (size_t i = 1; i < guids.size(); ++i)
        m_root->removeFavourite(guids[i]);
}

} // namespace Models
} // namespace ClientCore
