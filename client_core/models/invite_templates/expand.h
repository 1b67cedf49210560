#pragma once

// Expands a call's custom invitation template with the conference's
// details: "%name%"-style placeholders become values ("%%" is one "%",
// an unknown name "%BAD TOKEN%"), and lines between "#if <condition>",
// "#else" and "#endif" appear only when their condition holds. Conditions
// are integer expressions over the value names (1 for a value that is not
// empty, else 0; unknown names are 0).
//
// The caller expands the call's template when it has one and builds its
// standard text instead when a ParseError (or one derived from it) is
// thrown. Any thread; nothing is kept between calls.

#include <string>

#include "client_core/models/invite_templates/errors.h"
#include "client_core/models/invite_templates/values.h"

namespace ClientCore {
namespace Invites {

// The expanded text. Throws ParseError (a placeholder without its closing
// "%" on its line, a condition the evaluator rejects), BadCommand,
// ElseWithoutIf or EndifWithoutIf; nothing of the output is returned then.
std::string expandTemplate(const std::string &text, const InvitationValues &values);

} // namespace Invites
} // namespace ClientCore
