#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the crash-report upload does without touching the network:
// which files are crash files, how they group into crashes, and the bytes
// of the HTTP request that carries one crash.

namespace CrashReport {

// Kinds of crash files, by suffix.
enum CrashFileKind : int {
    CRASH_FILE_NONE = -1,
    CRASH_FILE_LOG = 0,         // "_log.txt"
    CRASH_FILE_XMPP_COPY = 1,   // "_a_xmpp.txt"
    CRASH_FILE_XMPP_STATE = 2,  // "_a_xmpp2.txt"
    CRASH_FILE_DESCRIPTION = 3, // "_a_xml.txt"
    CRASH_FILE_DUMP = 4,        // "_coredump.dmp"
};

// The kind of a file name (without folder) of the exact crash-file form
// <prefix>_<8 digits>_<6 digits><suffix>, where the prefix is made of
// letters, digits, ".", "_" and "-" and does not begin with "."; anything
// else (other files of the folder, "xmppLog.txt", "catalog.txt") is
// CRASH_FILE_NONE.
int crashFileKind(const std::string &fileName);

// Result of grouping a folder.
struct CrashGroups {
    // Each crash's files in the order log, XMPP copy, XMPP state,
    // description, dump.
    std::vector<std::vector<std::string>> groups;
    // Empty crash logs that belong to no crash (runs that ended without
    // one); safe to delete.
    std::vector<std::string> staleLogs;
};

// Groups paths (sorted by the caller, ordinal) into crashes: a log starts a
// new crash, the companions fill their slots, a dump closes the crash with
// the slots that are set; any other file clears the slots. keepLog (may be
// empty) is never reported as stale: the crash log of the running process.
// isEmpty tells whether a path is an empty file.
CrashGroups groupCrashFiles(const std::vector<std::string> &paths, const std::string &keepLog,
                            bool (*isEmpty)(const std::string &path));

// A fresh multipart boundary: 29 dashes and 24 random hex digits.
std::string makeBoundary();

// The multipart/form-data body of one crash's files, or false after
// printing "Error on opening <path>\n" when a file cannot be read. Each
// part is named by the file kind ("log", "xmppLog", "xmppLog2", "xml",
// "uploaded") and carries the file name without folder, with '"', CR and LF
// escaped as %22, %0D, %0A.
bool buildCrashBody(const std::vector<std::string> &files, const std::string &boundary, std::string *body);

// An "https" URL split into host, port (the text after ":" in the
// authority, "https" when there is none) and path (from the first "/" after
// the authority, "/" when there is none). IPv6 hosts are written in
// brackets and returned without them. False after printing
// "No protocol specified in the url\n", "Unsupported protocol in the
// url:<scheme>\n" or "Invalid host or port in the url\n".
struct UploadUrl {
    std::string host;
    std::string port;
    std::string path;
};
bool parseUploadUrl(const std::string &url, UploadUrl *parsed);

// The whole request: request line, Host (with the port when one was
// given), Content-Type with the boundary, Content-Length,
// "Connection: close", an empty line and the body.
std::string buildCrashRequest(const UploadUrl &url, const std::string &boundary, const std::string &body);

// Parses the status line (with its CR LF): ok for code 200 with message
// "Dump sent!"; else the message is the text after the code (with its
// leading blank and the CR), or "Invalid response" when the line is not
// "HTTP/<version> <code> ...". The printed form goes to printed.
void parseStatusLine(const std::string &line, bool *ok, std::string *message, std::string *printed);

} // namespace CrashReport
