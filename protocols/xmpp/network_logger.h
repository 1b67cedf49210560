#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Xmpp {

// The traffic log of a connection. Called from the connection's receive
// and send threads and from the engine; implementations must cope with
// concurrent calls.
class NetworkLogger {
public:
    virtual ~NetworkLogger() = default;
    // One line of text (no newline needed).
    virtual void log(const char *format, ...) = 0;
    // Text received: length bytes after inflating, wireLength bytes on the wire.
    virtual void socketRead(const char *data, uint32_t length, uint32_t wireLength) = 0;
    // Text sent: length bytes of text, wireLength bytes written.
    virtual void socketSend(const char *data, uint32_t length, uint32_t wireLength) = 0;
};

// Writes the traffic log records to the FILE that *file holds at the moment
// of each record (the variable may change, e.g. when logging is redirected;
// a null FILE drops the record). Owns neither. Each record is one formatted
// write followed by a flush, under a lock of its own. Secrets are masked in
// the text (see xmppRedactSecrets).
class FileNetworkLogger : public NetworkLogger {
public:
    explicit FileNetworkLogger(FILE **file);
    ~FileNetworkLogger() override;

    void log(const char *format, ...) override;
    void socketRead(const char *data, uint32_t length, uint32_t wireLength) override;
    void socketSend(const char *data, uint32_t length, uint32_t wireLength) override;

private:
    void writeRecord(const char *what, const char *data, uint32_t length, uint32_t wireLength);

    FILE **m_file;
    void *m_lock; // WqNativeMutex
};

// Opens (creating it with mode 0600, owner only) the traffic log file for
// appending; the log holds the user's conversations. Null on failure.
FILE *xmppOpenTrafficLog(const char *path);

// Copies text into out with secret values replaced by "***": the values of
// attributes named password, passcode, credential or secret (any case, any
// prefix such as rdpPassword), the username of TURN server elements, and the
// text of elements with those names. Everything else is copied unchanged.
void xmppRedactSecrets(const char *text, uint32_t length, std::string &out);

} // namespace Xmpp
