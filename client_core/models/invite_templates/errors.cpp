/*
 * Each constructor builds its message from the kind of fault and the offset and passes both to the
 * protected ParseError constructor; BadCommand also keeps the offending line.
 */
#include "client_core/models/invite_templates/errors.h"

namespace ClientCore {
namespace Invites {

ParseError::ParseError(size_t position) : ParseError(position, "Parse error at " + std::to_string(position)) {}

BadCommand::BadCommand(const std::string &line, size_t position)
    : ParseError(position, "Bad command " + line + " at " + std::to_string(position)), m_line(line)
{
}

ElseWithoutIf::ElseWithoutIf(size_t position) : ParseError(position, "Else without if at " + std::to_string(position))
{
}

EndifWithoutIf::EndifWithoutIf(size_t position)
    : ParseError(position, "Endif without if at " + std::to_string(position))
{
}

} // namespace Invites
} // namespace ClientCore
