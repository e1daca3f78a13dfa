#pragma once
// Small helpers over Unix-domain stream sockets, shared by both ends.

#include <sys/un.h>

#include <string>

#include "kit/SupportDefs.h"
#include "linux/ErrorOr.h"

namespace platform::ipc {

// The address of `path`; fails when the path does not fit sun_path.
ORVALIN_EXPORT ErrorOr<sockaddr_un> UnixAddress(const std::string& path);

// A connected stream socket to `path` (close-on-exec, blocking).
ORVALIN_EXPORT ErrorOr<int> ConnectUnix(const std::string& path);

// An owned file descriptor, closed when it goes.
class ORVALIN_EXPORT FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fFD(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fFD(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            Reset();
            fFD = other.Release();
        }
        return *this;
    }

    int Get() const { return fFD; }
    bool IsValid() const { return fFD >= 0; }
    int Release()
    {
        int fd = fFD;
        fFD = -1;
        return fd;
    }
    void Reset();

private:
    int fFD = -1;
};

}  // namespace platform::ipc
