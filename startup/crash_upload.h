#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Upload of the crash files earlier runs left in the crash folder: one
// multipart/form-data POST per crash over HTTPS, the files deleted once the
// server answered 200. The master sender finds and groups the files and
// waits for the results; the slave sender runs the connections. Both
// destroy themselves when done; the caller keeps no pointer.

namespace CrashReport {

class MasterSender;

// Carries uploads for a master.
class SlaveSender {
public:
    virtual ~SlaveSender();
    // Starts the upload of one crash's files to url under entry; true when
    // it was started (exactly one pushResult follows then). Caller's thread.
    virtual bool send(const std::string &url, const std::vector<std::string> &files, const std::string &entry) = 0;
    // True when the sender can deliver results.
    virtual bool start() = 0;

    MasterSender *m_master = nullptr;
};

// Uploads over Boost.Asio with OpenSSL on an I/O thread of its own. Server
// certificates are verified against the default trust (OpenSSL's default
// paths, so $SSL_CERT_FILE / $SSL_CERT_DIR apply) and must match the URL's
// host name.
class BoostHttpsSlaveSender : public SlaveSender {
public:
    BoostHttpsSlaveSender();
    ~BoostHttpsSlaveSender() override;
    bool send(const std::string &url, const std::vector<std::string> &files, const std::string &entry) override;
    bool start() override { return true; }

private:
    struct Io;
    std::unique_ptr<Io> m_io;
};

// Called once with the overall outcome when the master is done (from the
// master's thread, or from the constructor's caller when nothing was sent).
typedef void (*UploadEndCallback)(bool ok);

class MasterSender {
public:
    // Takes ownership of slave, scans folder and starts the uploads to url
    // (see the start-up's shell for when). Allocate with new; it deletes
    // itself, and the slave, through close. endCallback may be null.
    MasterSender(SlaveSender *slave, const std::string &folder, const std::string &url,
                 UploadEndCallback endCallback);

    // One result per started upload. Slave's thread.
    void pushResult(bool ok, const std::string &entry, const std::string &message);

private:
    struct Result {
        bool ok;
        std::string entry;
        std::string message;
    };

    ~MasterSender();
    void run();
    // The single way out: drops the entries, destroys the slave, tells the
    // end callback and deletes this.
    void close(bool ok);

    UploadEndCallback m_endCallback;
    SlaveSender *m_slave;
    std::map<std::string, std::vector<std::string>> m_entries;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::vector<Result> m_results;
};

} // namespace CrashReport
