#pragma once

// The user's participations in calls as the client state publishes them
// and as the call models carry them: the same fields under two names.

#include "client_core/include/call_participation.h"
#include "client_core/wq_control/client_state/client_state_records.h"

namespace ClientCore {
namespace Models {

CallParticipationRecord callParticipationOf(const Xmpp::ParticipationRecord &record);
Xmpp::ParticipationRecord stateParticipationOf(const CallParticipationRecord &record);

} // namespace Models
} // namespace ClientCore
