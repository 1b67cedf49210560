#pragma once

// What an invitation template can name: the conference's details as the
// call model copies them out, each a terminated text of fixed capacity.

#include <cstdint>

namespace ClientCore {
namespace Invites {

struct InvitationValues {
    char name[100] = {};
    char owner_display_name[100] = {};
    char owner_jid[100] = {};
    char uri[100] = {};
    char numeric_id[100] = {};
    char pstn_dial_in[100] = {};
    char webbridge_url[200] = {};
    char hyperlink[200] = {};
    char passcode[201] = {};
};

} // namespace Invites
} // namespace ClientCore
