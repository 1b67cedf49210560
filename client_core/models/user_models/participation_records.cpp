#include "client_core/models/user_models/participation_records.h"

namespace ClientCore {
namespace Models {

CallParticipationRecord callParticipationOf(const Xmpp::ParticipationRecord &record)
{
    CallParticipationRecord out;
    out.jid = record.jid;
    out.phone = record.phone;
    out.conference = record.conference;
    out.mainAudio = record.mainAudio;
    out.mainVideo = record.mainVideo;
    out.layout = record.layout;
    out.viewingPresentation = record.viewingPresentation;
    out.presenting = record.presenting;
    out.spare1 = record.spareA;
    out.spare2 = record.spareB;
    return out;
}

Xmpp::ParticipationRecord stateParticipationOf(const CallParticipationRecord &record)
{
    Xmpp::ParticipationRecord out;
    out.jid = record.jid;
    out.phone = record.phone;
    out.conference = record.conference;
    out.mainAudio = record.mainAudio;
    out.mainVideo = record.mainVideo;
    out.layout = record.layout;
    out.viewingPresentation = record.viewingPresentation;
    out.presenting = record.presenting;
    out.spareA = record.spare1;
    out.spareB = record.spare2;
    return out;
}

} // namespace Models
} // namespace ClientCore
