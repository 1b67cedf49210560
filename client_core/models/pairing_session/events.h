/*
 * Defines the events a pairing session queues. They cover the create answer with pairing and
 * roomlet GUIDs and galloon JID, a create failure code, and participant arrivals and departures
 * keyed by JID. The base constructor is protected, so only these subclasses are made. Every
 * payload field is const once built, and popEvent casts to the subclass by the type code.
 */
#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model_event_base.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Contact;

// The events queued on a pairing session.
class PairingSessionEvent : public ModelEventBase {
public:
    // Values start at 1; popEvent switches on them to choose the subclass to cast to.
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_RESPONSE = 1,
        EVENT_TYPE_CREATE_FAILED = 2,
        EVENT_TYPE_ADD = 3,
        EVENT_TYPE_REMOVE = 4,
    };

protected:
    explicit PairingSessionEvent(EVENT_TYPE type) : ModelEventBase(type) {}
};

// The answer to the pair request: the session is known.
class PairingSessionEventResponse : public PairingSessionEvent {
public:
    PairingSessionEventResponse(const WqGuid &pairing, const WqGuid &roomlet, const std::string &galloonJid)
        : PairingSessionEvent(EVENT_TYPE_RESPONSE), pairing(pairing), roomlet(roomlet), galloonJid(galloonJid)
    {
    }
    const WqGuid pairing;
    const WqGuid roomlet;
    const std::string galloonJid;
};

class PairingSessionEventCreateFailed : public PairingSessionEvent {
public:
    explicit PairingSessionEventCreateFailed(int32_t error) : PairingSessionEvent(EVENT_TYPE_CREATE_FAILED), error(error)
    {
    }
    // The request's failure status, converted from unsigned.
    const int32_t error;
};

// A participant joins; holds one reference on its contact (may be null).
class PairingSessionEventAdd : public PairingSessionEvent {
public:
    PairingSessionEventAdd(const std::string &jid, const std::string &name, Contact *contact);
    ~PairingSessionEventAdd() override;
    const std::string jid;
    const std::string name;
    Contact *contact() const { return m_contact; }

private:
    // The reference on it belongs to the event, independent of the caller's.
    Contact *const m_contact;
};

class PairingSessionEventRemove : public PairingSessionEvent {
public:
    explicit PairingSessionEventRemove(const std::string &jid) : PairingSessionEvent(EVENT_TYPE_REMOVE), jid(jid) {}
    const std::string jid;
};

} // namespace Models
} // namespace ClientCore
