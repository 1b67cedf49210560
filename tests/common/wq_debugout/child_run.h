#pragma once

// Runs a test scenario in a forked child, for state that is process-wide and
// one-way (trace rings are never freed, a dump happens once per process,
// the media logs freeze). The child's standard output and error and the
// crash log handed to the scenario are captured into files the parent reads
// back after the child has ended.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ChildResult {
    bool exited = false;   // ended through exit/_exit
    int exitCode = -1;     // when exited
    bool signalled = false;
    int signal = 0;        // when signalled
    std::string crashLog;  // what the scenario wrote to its crash log
    std::string out;       // standard output
    std::string err;       // standard error
};

// Forks; the child runs scenario(crashLog) and ends with _exit(0) unless the
// scenario ends the process itself. The parent waits and returns what was
// captured.
ChildResult runInChild(const std::function<void(FILE *crashLog)> &scenario);

// A print callback of the dumps in the crash handler's manner: formats with
// the program's printf engine into 512 bytes, writes the text to file and,
// when echo is set, to standard output.
void childPrint(FILE *file, int echo, const char *format, ...);

// Splits a text into its lines (without the line feeds).
std::vector<std::string> splitLines(const std::string &text);
