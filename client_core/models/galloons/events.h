#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model_event_base.h"

namespace ClientCore {
namespace Models {

class Galloon;
class Model;
class PairingSession;

// The events queued on a galloon.
class GalloonEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_LOOKUP_RESPONSE = 0,
        EVENT_TYPE_LOOKUP_FAILED = 1,
        EVENT_TYPE_ADD_PAIRING_SESSION = 2,
    };

protected:
    explicit GalloonEvent(EVENT_TYPE type) : ModelEventBase(type) {}
};

// The lookup named the galloon. hasUid: it was a lookup by UID, whose UID
// the galloon keeps from then on.
class GalloonEventLookupResponse : public GalloonEvent {
public:
    GalloonEventLookupResponse(const std::string &name, const std::string &jid, bool hasUid, uint32_t uid)
        : GalloonEvent(EVENT_TYPE_LOOKUP_RESPONSE), name(name), jid(jid), hasUid(hasUid), uid(uid)
    {
    }
    const std::string name;
    const std::string jid;
    const bool hasUid;
    const uint32_t uid;
};

class GalloonEventLookupFailed : public GalloonEvent {
public:
    explicit GalloonEventLookupFailed(int32_t error) : GalloonEvent(EVENT_TYPE_LOOKUP_FAILED), error(error) {}
    const int32_t error; // the lookup request's status
};

// The galloon's pairing session changes; holds one reference on the
// session model for its life (none when null).
class GalloonEventAddPairingSession : public GalloonEvent {
public:
    // session and model are the same object (model its Model part), or
    // both null.
    GalloonEventAddPairingSession(PairingSession *session, Model *model);
    ~GalloonEventAddPairingSession() override;
    PairingSession *session() const { return m_session; }

private:
    PairingSession *const m_session;
    Model *const m_model;
};

// Queued on the galloon list: a galloon joins (0) or leaves (1) it. Holds
// one reference on the galloon, so that it outlives the event when its
// other holders let go before the pop.
class GalloonListEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_ADDED = 0,
        EVENT_TYPE_REMOVED = 1,
    };
    GalloonListEvent(EVENT_TYPE type, Galloon *galloon);
    ~GalloonListEvent() override;
    Galloon *galloon() const { return m_galloon; }

private:
    Galloon *const m_galloon;
};

} // namespace Models
} // namespace ClientCore
