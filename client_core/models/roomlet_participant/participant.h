#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"
#include "client_core/models/contacts/contact.h"
#include "common/wq_random/wq_guid.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class RoomletParticipant;

// What a participant needs of its roomlet; the roomlet model implements it.
class RoomletParticipantOwner {
public:
    virtual ~RoomletParticipantOwner() = default;
    // The roomlet's model, which the participant references.
    virtual Model *roomletModel() = 0;
    // Events mutex held: the participant enters and leaves the roomlet's
    // set of members with its construction and destruction.
    virtual void participantCreated(RoomletParticipant *participant) = 0;
    virtual void participantDestroyed(RoomletParticipant *participant) = 0;
    // The roomlet's GUID; false while it is nil (being created).
    virtual bool roomletGuid(WqGuid *guid) = 0;
    // Asks the server to take jid off the roomlet (no answer wanted).
    virtual void sendRemoveMember(const WqGuid &roomlet, const char *jid) = 0;
};

// Member list data of a participant, as an entry or an event carries it.
constexpr uint32_t ROOMLET_PARTICIPANT_NAME_SIZE = 256;

class RoomletParticipantEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t { EVENT_TYPE_INFO_CHANGED = 0 };
    RoomletParticipantEvent(bool member, bool administrator, const char *name);
    int32_t getType() const { return type; }
    const bool member;
    const bool administrator;
    char name[ROOMLET_PARTICIPANT_NAME_SIZE];
};

// One member of a roomlet, or a contact invited to it: ties the contact to
// the roomlet. Holds one reference on each; is in the roomlet's member set
// and in the contact's memberships from construction to destruction (both
// with the events mutex held).
class RoomletParticipant : public Model, public ContactLinkInterface {
public:
    RoomletParticipant(UserModelsBase *user, RoomletParticipantOwner *roomlet, Contact *contact);
    ~RoomletParticipant() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;
    const Model *linkOwner() const override { return m_roomlet->roomletModel(); }

    Contact *getContact() const { return m_contact; }
    RoomletParticipantOwner *getRoomlet() const { return m_roomlet; }
    // The member list's name, else the contact's display name.
    std::string getName() const;
    uint32_t getName(char *buffer, uint32_t size) const;
    bool hasMemberFlag() const { return m_member; }
    bool isAdministrator() const { return m_administrator; }
    bool isSelf() const { return m_contact->isLocalContact(); }
    // Set from the member list entry that made the participant (events
    // mutex held, before anyone else knows it).
    void setFromEntry(bool member, bool administrator, const char *name);
    // Asks the server to remove the member; nothing for a contact without
    // an XMPP address.
    void remove();
    // Events mutex held.
    void queueInfoChanged(bool member, bool administrator, const char *name);
    // GUI thread: the next change that shows (a new name or member flag);
    // an administrator change alone is stored without a signal.
    RoomletParticipantEvent *popEvent();

private:
    RoomletParticipantOwner *const m_roomlet;
    Contact *const m_contact;
    std::string m_name;
    bool m_member;
    bool m_administrator;
};

} // namespace Models
} // namespace ClientCore
