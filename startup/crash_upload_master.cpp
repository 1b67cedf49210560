/*
 * Finds crash files in a folder, sends each group of related files through a SlaveSender, and
 * deletes a group's files once its upload is reported as successful. The constructor does the
 * setup. It lists and sorts the folder, removes stale logs, registers each group under a numbered
 * entry in m_entries and asks the slave to send it. It then starts the slave and a thread running
 * run(). pushResult queues outcomes into m_results, and run() consumes them, both under m_mutex
 * and m_condition. Every ending goes through close, which deletes the slave and this object, so a
 * MasterSender must be heap-allocated and never touched after close.
 */
#include "startup/crash_upload.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/threads/platform_thread.h"
#include "startup/crash_report.h"
#include "startup/crash_upload_form.h"

namespace CrashReport {
namespace {

// Any filesystem error makes this false, so a file that cannot be inspected is never treated as
// stale and removed.
bool isEmptyFile(const std::string &path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0 && !error;
}

} // namespace

SlaveSender::~SlaveSender()
{
    std::printf("Slave sender object destroyed\n");
}

MasterSender::MasterSender(SlaveSender *slave, const std::string &folder, const std::string &url,
                           UploadEndCallback endCallback)
    : m_endCallback(endCallback), m_slave(slave)
{
    // The back link is set before any send, so a result the slave reports can reach this master.
    m_slave->m_master = this;
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (error || !fs::exists(status)) {
        std::printf("The Log folder doesn't exist\n");
        close(false);
        return;
    }
    if (!fs::is_directory(status)) {
        std::printf("Log Folder Error: A file was passed instead of an directory\n");
        close(false);
        return;
    }
    std::printf("Looking for dump files!\n");
    std::vector<std::string> paths;
    // Iteration stops at the first error, which is reported below; the paths gathered so far are
    // discarded.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path().string());
    if (error) {
        std::printf("Error:%s\nClosing the sender\n", error.message().c_str());
        close(false);
        return;
    }
    // Sorting gives groupCrashFiles a fixed order that does not depend on how the directory lists
    // its entries.
    std::sort(paths.begin(), paths.end());

    char ownLog[1000] = "";
    getCrashLogName(ownLog, sizeof ownLog);
    const CrashGroups found = groupCrashFiles(paths, ownLog, isEmptyFile);
    // A stale log that cannot be removed is left in place without a message.
    for (const std::string &stale : found.staleLogs) {
        if (std::remove(stale.c_str()) == 0)
            std::printf("Removed empty crash log:%s\n", stale.c_str());
    }
    if (found.groups.empty()) {
        std::printf("No files to send! Closing the sender\n");
        close(true);
        return;
    }
    std::printf("\n");
    for (const std::vector<std::string> &group : found.groups) {
        for (const std::string &file : group)
            std::printf("File to send:%s\n", file.c_str());
        // Numbers come from the current count of entries. After entries "1" and "2" are
        // registered, the next group gets "3". A failed send erases its entry, so the next group
        // reuses that number.
        const unsigned long number = static_cast<unsigned long>(m_entries.size()) + 1;
        const std::string entry = std::to_string(number);
        // Registered before sending: the result may arrive at once.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries[entry] = group;
        }
        if (m_slave->send(url, group, entry)) {
            std::printf("Sent crash as entry %lu\n", number);
        } else {
            std::printf("Error on sending crash!\n");
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries.erase(entry);
        }
        std::printf("\n");
    }
    // When every send failed, no result is awaited and the thread would have nothing to do.
    if (m_entries.empty()) {
        std::printf("Couldn't send any files! Closing the sender\n");
        close(false);
        return;
    }
    if (!m_slave->start()) {
        std::printf("Couldn't start the slave sender! Closing both\n");
        close(false);
        return;
    }
    // Through the platform thread layer, which gives the thread its
    // alternate signal stack for the crash handler.
    if (!platform_thread_start([](void *self) { static_cast<MasterSender *>(self)->run(); }, this)) {
        // close has already deleted this object, so nothing may follow it here.
        std::printf("Couldn't start the sender thread! Closing the sender\n");
        close(false);
    }
}

MasterSender::~MasterSender() = default;

// Callable from any thread; notify_one wakes run() if it is waiting for a result.
void MasterSender::pushResult(bool ok, const std::string &entry, const std::string &message)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.push_back(Result{ok, entry, message});
    m_condition.notify_one();
}

// Loops until no entry is outstanding. Results are taken from the back, so the newest is handled
// first. A result whose entry is unknown or already handled is dropped. On failure the group's
// files stay on disk.
void MasterSender::run()
{
    for (;;) {
        Result result;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Checked before waiting, so once the last entry is handled the loop ends instead of
            // waiting for another result.
            if (m_entries.empty())
                break;
            m_condition.wait(lock, [this] { return !m_results.empty(); });
            result = m_results.back();
            m_results.pop_back();
        }
        std::cout << "Working on entry " << result.entry << " response\n";
        std::vector<std::string> files;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_entries.find(result.entry);
            if (found == m_entries.end()) {
                std::cerr << "Out of Range error: unknown entry " << result.entry << "\n";
                continue;
            }
            files = found->second;
            m_entries.erase(found);
        }
        if (result.ok) {
            std::cout << "File sent! " << result.message << "\n";
            for (const std::string &file : files) {
                std::error_code error;
                // A file that is already gone counts as removed. A real error stops deletion,
                // leaving the rest of the group on disk.
                if (!std::filesystem::remove(file, error) && error) {
                    std::cout << "Error uppon deleting dump files!\n";
                    break;
                }
                std::printf("Removed:%s\n", file.c_str());
            }
            std::cout << "end deleting files for entry " << result.entry << "\n\n";
        } else {
            std::cout << "Error! " << result.message << "\n";
        }
        std::cout.flush();
    }
    std::printf("Finished sending the dumps! Closing the sender\n");
    close(true);
}

// The callback runs before the object deletes itself, so it must not use this MasterSender.
void MasterSender::close(bool ok)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }
    delete m_slave;
    m_slave = nullptr;
    if (m_endCallback != nullptr)
        m_endCallback(ok);
    std::printf("Master sender object destroyed\n");
    std::fflush(stdout);
    delete this;
}

} // namespace CrashReport
