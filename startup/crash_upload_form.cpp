/*
 * Decides which folder entries are crash files and turns one crash into an HTTPS request, with no
 * I/O besides reading the files. suffixOf is the single name check. crashFileKind uses it for
 * grouping, and buildCrashBody uses it again to pick each part's field and type, so every grouped
 * file finds its part. groupCrashFiles walks ordinally sorted paths with four pending slots. The
 * request is built from a random boundary, the body and the parsed URL, and parseStatusLine reads
 * the server's first line.
 */
#include "startup/crash_upload_form.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <openssl/rand.h>

namespace CrashReport {
namespace {

// text is the name ending and kind is the CrashFileKind, which doubles as a pending-slot index.
// field is the form part's name and type is its Content-Type.
struct Suffix {
    const char *text;
    int kind;
    const char *field;
    const char *type;
};

// Longest suffixes first where one ends another ("_a_xmpp2.txt" is not
// "_a_xmpp.txt", but both end in ".txt").
const Suffix kSuffixes[] = {
    {"_log.txt", CRASH_FILE_LOG, "log", "text/plain"},
    {"_a_xmpp.txt", CRASH_FILE_XMPP_COPY, "xmppLog", "text/plain"},
    {"_a_xmpp2.txt", CRASH_FILE_XMPP_STATE, "xmppLog2", "text/plain"},
    {"_a_xml.txt", CRASH_FILE_DESCRIPTION, "xml", "text/plain"},
    {"_coredump.dmp", CRASH_FILE_DUMP, "uploaded", "application/octet-stream"},
};

// Sixteen characters: the stamp between the prefix and the suffix.
constexpr size_t kStampLength = 1 + 8 + 1 + 6; // "_YYYYMMDD_HHMMSS"
constexpr size_t kBoundaryRandomBytes = 12;
constexpr char kBoundaryDashes[] = "-----------------------------";

std::string baseName(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Has no bounds check; the length test in suffixOf keeps from + count inside text.
bool isDigits(const std::string &text, size_t from, size_t count)
{
    for (size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

// Rejects an empty prefix and a leading ".", so hidden files are never crash files.
bool isPrefix(const std::string &text, size_t length)
{
    if (length == 0 || text[0] == '.')
        return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

// Example: "p_12345678_123456_log.txt" has 25 characters, and "_log.txt" gives stamp = 25 - 8 - 16
// = 1. That puts "_" at 1, digits at 2 to 9, "_" at 10 and digits at 11 to 16, leaving the prefix
// "p".
const Suffix *suffixOf(const std::string &fileName)
{
    for (const Suffix &suffix : kSuffixes) {
        const size_t suffixLength = std::strlen(suffix.text);
        // Using "<=" requires at least one prefix character and keeps stamp from going negative.
        if (fileName.size() <= suffixLength + kStampLength)
            continue;
        const size_t stamp = fileName.size() - suffixLength - kStampLength;
        // Only the exact ending matches, so "_a_xmpp.txt" does not match a name ending in
        // "_a_xmpp2.txt".
        if (fileName.compare(fileName.size() - suffixLength, suffixLength, suffix.text) != 0)
            continue;
        if (fileName[stamp] != '_' || !isDigits(fileName, stamp + 1, 8) || fileName[stamp + 9] != '_' ||
            !isDigits(fileName, stamp + 10, 6) || !isPrefix(fileName, stamp))
            continue;
        return &suffix;
    }
    return nullptr;
}

// Keeps the quoted filename parameter intact: a"b becomes a%22b, and all other bytes pass
// unchanged.
std::string escapeFileName(const std::string &name)
{
    std::string escaped;
    for (char c : name) {
        if (c == '"')
            escaped += "%22";
        else if (c == '\r')
            escaped += "%0D";
        else if (c == '\n')
            escaped += "%0A";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

int crashFileKind(const std::string &fileName)
{
    const Suffix *suffix = suffixOf(fileName);
    return suffix != nullptr ? suffix->kind : CRASH_FILE_NONE;
}

CrashGroups groupCrashFiles(const std::vector<std::string> &paths, const std::string &keepLog,
                            bool (*isEmpty)(const std::string &path))
{
    CrashGroups result;
    // Indexed by kinds 0 to 3. The dump, kind 4, is never stored, so a group lists the set slots
    // in index order and then the dump.
    std::string pending[CRASH_FILE_DUMP]; // log, XMPP copy, XMPP state, description
    // A pending log is stale only when no dump claimed it, it is not keepLog, and isEmpty says so.
    // A non-empty orphan log appears in neither list.
    auto dropPendingLog = [&]() {
        if (!pending[CRASH_FILE_LOG].empty() && pending[CRASH_FILE_LOG] != keepLog &&
            isEmpty(pending[CRASH_FILE_LOG]))
            result.staleLogs.push_back(pending[CRASH_FILE_LOG]);
    };
    auto clear = [&]() {
        for (std::string &slot : pending)
            slot.clear();
    };
    for (const std::string &path : paths) {
        const int kind = crashFileKind(baseName(path));
        // A new log ends any unfinished crash: the previous pending log is checked, and companions
        // that had no dump are dropped.
        if (kind == CRASH_FILE_LOG) {
            dropPendingLog();
            clear();
            pending[CRASH_FILE_LOG] = path;
        } else if (kind == CRASH_FILE_DUMP) {
            std::vector<std::string> group;
            for (const std::string &slot : pending) {
                if (!slot.empty())
                    group.push_back(slot);
            }
            group.push_back(path);
            result.groups.push_back(group);
            clear();
        } else if (kind != CRASH_FILE_NONE) {
            // A second companion of the same kind replaces the first, and the pending log is kept.
            pending[kind] = path;
        } else {
            // Any other file breaks the run, so companions never join a dump across an unrelated
            // name.
            dropPendingLog();
            clear();
        }
    }
    // After the last path only a trailing log can still be stale; trailing companions are ignored.
    dropPendingLog();
    return result;
}

std::string makeBoundary()
{
    unsigned char random[kBoundaryRandomBytes] = {};
    // Each of the 12 bytes becomes two lowercase hex digits; hex has room for the two digits and
    // the terminator.
    RAND_bytes(random, sizeof random);
    std::string boundary = kBoundaryDashes;
    char hex[3];
    for (unsigned char byte : random) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        boundary += hex;
    }
    return boundary;
}

// Layout: "--boundary", then for each file a CRLF, the part headers, an empty line, the file's
// bytes and CRLF "--boundary". The closing "--" CRLF follows the last part. Each file is read
// whole into memory.
bool buildCrashBody(const std::vector<std::string> &files, const std::string &boundary, std::string *body)
{
    std::string out = "--" + boundary;
    for (const std::string &path : files) {
        const Suffix *suffix = suffixOf(baseName(path));
        std::ifstream file(path, std::ios::binary);
        // A path whose name is not a crash file is refused with the same message as an unreadable
        // one.
        if (suffix == nullptr || !file) {
            std::printf("Error on opening %s\n", path.c_str());
            return false;
        }
        out += "\r\nContent-Disposition: form-data; name=\"";
        out += suffix->field;
        out += "\"; filename=\"" + escapeFileName(baseName(path)) + "\"\r\nContent-Type: ";
        out += suffix->type;
        out += "\r\n\r\n";
        out.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        out += "\r\n--" + boundary;
    }
    out += "--\r\n";
    *body = std::move(out);
    return true;
}

bool parseUploadUrl(const std::string &url, UploadUrl *parsed)
{
    const size_t separator = url.find("://");
    if (separator == std::string::npos) {
        std::printf("No protocol specified in the url\n");
        return false;
    }
    const std::string scheme = url.substr(0, separator);
    if (scheme != "https") {
        std::printf("Unsupported protocol in the url:%s\n", scheme.c_str());
        return false;
    }
    const std::string rest = url.substr(separator + 3);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    parsed->path = slash == std::string::npos ? "/" : rest.substr(slash);
    // "https" is a service name that the resolver maps to the default port, and buildCrashRequest
    // reads it as "no port given".
    parsed->port = "https";
    std::string hostPart = authority;
    std::string portPart;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            std::printf("Invalid host or port in the url\n");
            return false;
        }
        hostPart = authority.substr(1, close - 1);
        // "[::1]x" is refused here; "[::1]:" leaves an empty port, which is refused below.
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                std::printf("Invalid host or port in the url\n");
                return false;
            }
            portPart = authority.substr(close + 2);
            hasPort = true;
        }
    } else {
        // Without brackets the first colon splits. "::1" leaves an empty host and "h:1:2" a
        // non-numeric port, and both are refused.
        const size_t colon = authority.find(':');
        if (colon != std::string::npos) {
            hostPart = authority.substr(0, colon);
            portPart = authority.substr(colon + 1);
            hasPort = true;
        }
    }
    // At most five digits keeps strtol in range; "0" and "70000" then fail the 1 to 65535 check.
    bool portValid = !hasPort || (!portPart.empty() && portPart.size() <= 5);
    for (char c : portPart)
        portValid = portValid && std::isdigit(static_cast<unsigned char>(c));
    if (portValid && hasPort) {
        const long number = std::strtol(portPart.c_str(), nullptr, 10);
        portValid = number >= 1 && number <= 65535;
    }
    // A "@" means user information, which is refused rather than taken as part of the host.
    if (hostPart.empty() || !portValid || hostPart.find('@') != std::string::npos) {
        std::printf("Invalid host or port in the url\n");
        return false;
    }
    parsed->host = hostPart;
    if (hasPort)
        parsed->port = portPart;
    return true;
}

std::string buildCrashRequest(const UploadUrl &url, const std::string &boundary, const std::string &body)
{
    // A host that contains ":" is an IPv6 address and gets its brackets back; the port is appended
    // only when one was given.
    std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
    if (url.port != "https")
        host += ":" + url.port;
    std::ostringstream request;
    request << "POST " << url.path << " HTTP/1.1\r\n"
            << "Host:" << host << "\r\n"
            << "Content-Type: multipart/form-data; boundary=" << boundary << "\r\n"
            << "Content-Length: " << body.size() << "\r\n"
            << "Connection: close\r\n\r\n";
    return request.str() + body;
}

// Example "HTTP/1.1 200 OK\r\n": the LF is dropped, blank is 8 and codeEnd stops at 12. That gives
// version "HTTP/1.1", code "200", rest " OK\r" and printed "HTTP/1.1 200  OK\r", with ok set.
void parseStatusLine(const std::string &line, bool *ok, std::string *message, std::string *printed)
{
    // "<version> <code><message>\r\n"; the message keeps its leading blank and the CR.
    std::string text = line;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t blank = text.find(' ');
    size_t codeEnd = blank == std::string::npos ? blank : blank + 1;
    while (codeEnd != std::string::npos && codeEnd < text.size() && std::isdigit(static_cast<unsigned char>(text[codeEnd])))
        ++codeEnd;
    // Requires a blank that is not the first character and at least one digit right after it.
    const bool parsed = blank != std::string::npos && blank > 0 && codeEnd != blank + 1;
    const std::string version = parsed ? text.substr(0, blank) : "";
    const std::string code = parsed ? text.substr(blank + 1, codeEnd - blank - 1) : "";
    const std::string rest = parsed ? text.substr(codeEnd) : "";
    *printed = version + " " + code + " " + rest;
    // A code longer than nine digits is never taken as 200, and that limit keeps strtoul within
    // the range of unsigned long.
    if (!parsed || version.compare(0, 5, "HTTP/") != 0) {
        *ok = false;
        *message = "Invalid response";
    } else if (code.size() <= 9 && std::strtoul(code.c_str(), nullptr, 10) == 200) {
        *ok = true;
        *message = "Dump sent!";
    } else {
        *ok = false;
        *message = rest;
    }
}

} // namespace CrashReport
