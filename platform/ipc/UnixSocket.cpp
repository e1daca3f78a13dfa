/*
 * Builds Unix-domain addresses, connects stream sockets to them, and closes owned descriptors.
 */
#include "ipc/UnixSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::ipc {

ErrorOr<sockaddr_un> UnixAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too, hence >=: with Linux's 108-byte sun_path, a path of 107
    // bytes is the longest accepted.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return Error{B_BAD_VALUE,
                     "socket path is empty or longer than a socket address holds: " + path};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

ErrorOr<int> ConnectUnix(const std::string& path)
{
    sockaddr_un address = TRY(UnixAddress(path));
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.IsValid())
        return Error{B_ERROR, std::string("socket: ") + std::strerror(errno)};
    int result;
    do {
        result =
            connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // No socket file, or one that nobody listens on, gets its own code, so a caller can tell
        // an absent server from other failures.
        status_t code = errno == ENOENT || errno == ECONNREFUSED ? B_MEDIA_SYSTEM_FAILURE : B_ERROR;
        return Error{code,
                     "cannot reach the media server at " + path + ": " + std::strerror(errno)};
    }
    // Ownership passes to the caller here; on the error returns above, fd's destructor closes the
    // socket.
    return fd.Release();
}

void FileDescriptor::Reset()
{
    if (fFD >= 0)
        close(fFD);
    // Makes a repeated Reset harmless: the number may already belong to another open file.
    fFD = -1;
}

}  // namespace platform::ipc
