#pragma once

#include <string>

#include "client_core/branding/config_records.h"

namespace ClientCore {
namespace Branding {

// Longest text the rules rewrite, in bytes. Rules are meant for single
// addresses; a longer text is returned unchanged, which bounds the work a
// hostile or careless pattern can cause.
constexpr size_t MANGLE_MAX_INPUT_LENGTH = 1024;
// Longest rule text a brand may carry; a longer rule is malformed.
constexpr size_t MANGLE_MAX_RULE_LENGTH = 1024;

// An address as the service has it becomes the address shown: the reverse
// rules of data, in list order. Pure; any thread.
std::string mangleForward(const std::string &text, const BrandingData &data);

// What the user typed becomes the service's form: the forward rules of
// data in list order, all of them, or with partialOnly only those marked
// partial (search text). Pure; any thread.
std::string mangleReverse(const std::string &text, const BrandingData &data, bool partialOnly);

// The common worker: every usable rule in order (with partialOnly only the
// partial ones) replaces every non-overlapping match of its pattern in the
// running result with its replacement (Perl-style format: "$&", "$1",
// "$$"). A rule whose match gives up (too complex, out of stack) leaves the
// result as it was before that rule and is logged. Never throws.
std::string applyMangling(const std::string &text, const MangleRules &rules, bool partialOnly);

} // namespace Branding
} // namespace ClientCore
