/*
 * Builds per-user paths in a private runtime folder and uses them for a lock-file guard and a
 * SOCK_SEQPACKET channel. acquire takes a non-blocking flock on the file and keeps the descriptor
 * open on success, so the lock lasts as long as the process. The guard holder then calls listen
 * and accept, while later instances call connect and exchange messages with send and receive.
 * Every path goes through pathInRuntimeFolder, which refuses names containing a slash so files
 * stay inside the folder.
 */
#include "platform/single_instance/single_instance.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kLockFileMode = 0600;
constexpr int kListenBacklog = 8;

// lstat is used rather than stat, so a symlink fails S_ISDIR. The folder must belong to the real
// uid and grant no group or other permission bits.
bool folderIsPrivate(const char *path)
{
    struct stat info;
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

bool pathInRuntimeFolder(const char *name, char *buffer, size_t size)
{
    char folder[256];
    if (name == nullptr || std::strchr(name, '/') != nullptr || !single_instance_runtime_folder(folder, sizeof folder))
        return false;
    const int length = std::snprintf(buffer, size, "%s/%s", folder, name);
    // snprintf returns the length it needed, so a value equal to or above size means the path was
    // cut, and it is refused.
    return length > 0 && static_cast<size_t>(length) < size;
}

bool socketAddress(const char *name, sockaddr_un *address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    return pathInRuntimeFolder(name, address->sun_path, sizeof address->sun_path);
}

} // namespace

bool single_instance_runtime_folder(char *buffer, size_t size)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only if it is absolute and private. Otherwise a per-uid folder under
    // /tmp is made or reused.
    if (runtime != nullptr && runtime[0] == '/' && folderIsPrivate(runtime)) {
        const int length = std::snprintf(buffer, size, "%s", runtime);
        return length > 0 && static_cast<size_t>(length) < size;
    }
    const int length = std::snprintf(buffer, size, "/tmp/halyard-%u", static_cast<unsigned>(getuid()));
    if (length <= 0 || static_cast<size_t>(length) >= size)
        return false;
    // EEXIST is accepted here, and the privacy check below decides whether the existing entry may
    // be used.
    if (mkdir(buffer, kPrivateFolderMode) != 0 && errno != EEXIST)
        return false;
    // An existing folder must be ours and closed, or anybody could listen there.
    return folderIsPrivate(buffer);
}

int single_instance_acquire(const char *name)
{
    char path[512];
    if (!pathInRuntimeFolder(name, path, sizeof path))
        return SINGLE_INSTANCE_UNGUARDED;
    // O_NOFOLLOW makes open fail when the lock path is a symlink.
    const int descriptor = open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kLockFileMode);
    if (descriptor < 0)
        return SINGLE_INSTANCE_UNGUARDED;
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        return SINGLE_INSTANCE_FIRST; // descriptor kept open: it holds the guard
    const int error = errno;
    close(descriptor);
    // EWOULDBLOCK means another process holds the lock. Any other flock error leaves this instance
    // unguarded.
    return error == EWOULDBLOCK ? SINGLE_INSTANCE_LATER : SINGLE_INSTANCE_UNGUARDED;
}

int single_instance_listen(const char *name)
{
    sockaddr_un address;
    if (!socketAddress(name, &address))
        return -1;
    const int descriptor = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    // A leftover socket file would make bind fail with EADDRINUSE. unlink's own result is ignored
    // because the file may not exist.
    unlink(address.sun_path);
    // bind creates the socket file, and chmod to 0600 then limits connecting to the owner on top
    // of the folder's mode.
    if (bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        chmod(address.sun_path, kLockFileMode) != 0 || listen(descriptor, kListenBacklog) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

int single_instance_accept(int listener, uint32_t timeoutMs)
{
    for (;;) {
        const int descriptor = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor < 0) {
            // A connection that was aborted before accept says nothing about the listener, so
            // waiting continues.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return -1;
        }
        ucred credentials;
        socklen_t length = sizeof credentials;
        // SO_PEERCRED reports the peer's credentials from connect time. A different uid is closed,
        // and accept is repeated.
        if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != getuid()) {
            std::printf("halyard run_once: refused a hand-over from another user\n");
            close(descriptor);
            continue;
        }
        timeval timeout;
        // For example, timeoutMs 2500 gives 2 s and 500000 us. A timeoutMs of 0 sets a zero
        // SO_RCVTIMEO, which means reads never time out.
        timeout.tv_sec = timeoutMs / 1000;
        timeout.tv_usec = (timeoutMs % 1000) * 1000;
        setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return descriptor;
    }
}

int single_instance_connect(const char *name)
{
    sockaddr_un address;
    if (!socketAddress(name, &address))
        return -1;
    const int descriptor = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    if (connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

long single_instance_receive(int descriptor, void *buffer, size_t size)
{
    iovec part{buffer, size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t received;
    do {
        received = recvmsg(descriptor, &message, 0);
    } while (received < 0 && errno == EINTR);
    // MSG_TRUNC in msg_flags reports a message longer than the buffer whose tail was dropped, so
    // the call fails rather than return partial data.
    if (received < 0 || (message.msg_flags & MSG_TRUNC) != 0)
        return -1;
    return static_cast<long>(received);
}

bool single_instance_send(int descriptor, const void *data, size_t length)
{
    ssize_t sent;
    do {
        sent = send(descriptor, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    // A short count is treated as failure, the same as an error.
    return sent >= 0 && static_cast<size_t>(sent) == length;
}

void single_instance_close(int descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
}
