#pragma once
// Where the media server's socket lives. The socket is only as private as
// its directory, so a directory is used only when it is a real directory
// (not a symbolic link), owned by the user, and closed to group and others.
//
// Order of choice: an explicit path (--socket PATH), then the environment
// variable ORVALIN_MEDIA_SOCKET, then $XDG_RUNTIME_DIR/orvalin-media.sock
// when that directory passes the checks, else /tmp/orvalin-UID/media.sock,
// the directory made with mode 0700 when missing and checked in any case.

#include <sys/types.h>

#include <string>

#include "kit/SupportDefs.h"
#include "linux/ErrorOr.h"

namespace platform::ipc {

constexpr const char* kSocketPathVariable = "ORVALIN_MEDIA_SOCKET";

struct SocketPathInputs {
    std::string explicitPath;  // empty when none was given
    std::string environmentPath;  // $ORVALIN_MEDIA_SOCKET, or empty
    std::string runtimeDir;  // $XDG_RUNTIME_DIR, or empty
    std::string tmpRoot = "/tmp";
    uid_t uid = 0;
};

// The inputs of this process: its environment and effective uid.
SocketPathInputs SocketPathInputsFromEnvironment(const char* explicitPath = nullptr);

// The socket path for `inputs`. Fails only when the fallback directory
// under tmpRoot cannot be made or fails its checks; the message names the
// directory and the fault.
ORVALIN_EXPORT ErrorOr<std::string> ResolveSocketPath(const SocketPathInputs& inputs);

// The socket path of this process, as ResolveSocketPath gives it.
ORVALIN_EXPORT ErrorOr<std::string> DefaultSocketPath(const char* explicitPath = nullptr);

// `path` when it is a directory, not a symbolic link, owned by `uid`, usable
// by its owner and closed to group and others.
ORVALIN_EXPORT ErrorOr<std::string> CheckPrivateDirectory(const std::string& path, uid_t uid);

// Makes `path` with mode 0700 unless it exists, then checks it as above.
ErrorOr<std::string> MakePrivateDirectory(const std::string& path, uid_t uid);

}  // namespace platform::ipc
