#pragma once

// Runs a program of the build (a tool under test) the way a user's shell
// would, for the peer tests that check its output and exit code.

#include <string>
#include <vector>

namespace PeerKit {

struct ProgramRun {
    int exitCode;        // -1 when it did not start or did not exit normally
    std::string output;  // all it wrote to stdout (stderr is discarded)
};

// Runs program with the arguments, each single-quoted (none may hold a
// single quote), through the shell. environment, when not empty, goes in
// front as it stands ("NAME='value'").
ProgramRun runProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const std::string &environment = std::string());

} // namespace PeerKit
