/*
 * Builds one shell line from the environment prefix and the quoted program and arguments, with
 * stderr dropped. It runs the line through popen and collects stdout up to end of file.
 */
#include "tests/kit/peer/run_program.h"

#include <sys/wait.h>

#include <cstdio>

namespace PeerKit {

ProgramRun runProgram(const std::string &program, const std::vector<std::string> &arguments,
                      const std::string &environment)
{
    // Example: environment X='1', program tool and argument a b give X='1' 'tool' 'a b'
    // 2>/dev/null.
    std::string command = environment.empty() ? std::string() : environment + " ";
    command += "'" + program + "'";
    for (const std::string &argument : arguments)
        command += " '" + argument + "'";
    command += " 2>/dev/null";
    ProgramRun run{-1, std::string()};
    FILE *pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    // A shell that ended on a signal gives -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace PeerKit
