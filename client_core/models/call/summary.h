#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ClientCore {
namespace Models {

// The name of a call without a name of its own: the other participants'
// names joined with ", " ("..." stands for a name that no longer fits),
// else "Invitation from <inviter>", else "Empty call". names are the
// display names of the participations other than the user's own, in the
// list's order (empty names are skipped; each is cut to 255 bytes).
// inviterName may be null. Writes at most size - 1 bytes and a terminator;
// returns the bytes written. Nothing is written when size is 0.
uint32_t writeParticipantSummary(char *buffer, uint32_t size, const std::vector<std::string> &names,
                                 const char *inviterName);

} // namespace Models
} // namespace ClientCore
