#include "client_core/models/user_models/participation_records.h"

namespace ClientCore {
namespace Models {

namespace {

// The fields both records name alike, in one list for both directions so
// the two conversions cannot drift apart; only the spare words differ in
// name.
template <typename To, typename From> void copySharedFields(To &out, const From &in)
{
    out.jid = in.jid;
    out.phone = in.phone;
    out.conference = in.conference;
    out.mainAudio = in.mainAudio;
    out.mainVideo = in.mainVideo;
    out.layout = in.layout;
    out.viewingPresentation = in.viewingPresentation;
    out.presenting = in.presenting;
}

} // namespace

CallParticipationRecord callParticipationOf(const Xmpp::ParticipationRecord &record)
{
    CallParticipationRecord out;
    copySharedFields(out, record);
    out.spare1 = record.spareA;
    out.spare2 = record.spareB;
    return out;
}

Xmpp::ParticipationRecord stateParticipationOf(const CallParticipationRecord &record)
{
    Xmpp::ParticipationRecord out;
    copySharedFields(out, record);
    out.spareA = record.spare1;
    out.spareB = record.spare2;
    return out;
}

} // namespace Models
} // namespace ClientCore
