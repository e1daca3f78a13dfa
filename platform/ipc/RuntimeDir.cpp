/*
 * Picks the path of the media server's socket and checks or makes the directory when the choice
 * falls to one. SocketPathInputsFromEnvironment gathers what the choice depends on, and
 * ResolveSocketPath decides from that struct without reading the environment itself;
 * DefaultSocketPath joins the two.
 */
#include "ipc/RuntimeDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::ipc {
namespace {

// An unset variable and an empty one come out alike, so both fall through to the next choice in
// ResolveSocketPath.
std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

Error Refused(const std::string& path, const std::string& why)
{
    return Error{B_PERMISSION_DENIED, path + ": " + why};
}

}  // namespace

SocketPathInputs SocketPathInputsFromEnvironment(const char* explicitPath)
{
    SocketPathInputs inputs;
    if (explicitPath != nullptr)
        inputs.explicitPath = explicitPath;
    inputs.environmentPath = FromEnvironment(kSocketPathVariable);
    inputs.runtimeDir = FromEnvironment("XDG_RUNTIME_DIR");
    inputs.uid = geteuid();
    return inputs;
}

ErrorOr<std::string> CheckPrivateDirectory(const std::string& path, uid_t uid)
{
    // lstat does not follow a link at the end of the path, so a link shows up as itself; stat
    // would describe its target.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return Error{B_ENTRY_NOT_FOUND, path + ": " + std::strerror(errno)};
    if (S_ISLNK(info.st_mode))
        return Refused(path, "is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        return Refused(path, "is not a directory");
    if (info.st_uid != uid) {
        return Refused(path,
                       "is owned by uid " + std::to_string(info.st_uid) + ", not " +
                           std::to_string(uid));
    }
    mode_t mode = info.st_mode & 07777;
    // No bit for group or others, and all three for the owner: 0750 fails by its 0050, and 0500
    // fails for want of 0200.
    if ((mode & 077) != 0 || (mode & 0700) != 0700) {
        char octal[8];
        std::snprintf(octal, sizeof(octal), "%04o", static_cast<unsigned>(mode));
        return Refused(path, std::string("has mode ") + octal + ", not 0700");
    }
    return path;
}

ErrorOr<std::string> MakePrivateDirectory(const std::string& path, uid_t uid)
{
    // Trying to make it first leaves no gap between a test for the directory and its creation.
    if (mkdir(path.c_str(), 0700) == 0) {
        // The umask may have taken bits the owner needs.
        chmod(path.c_str(), 0700);
    } else if (errno != EEXIST) {
        return Error{B_PERMISSION_DENIED, path + ": cannot make: " + std::strerror(errno)};
    }
    return CheckPrivateDirectory(path, uid);
}

ErrorOr<std::string> ResolveSocketPath(const SocketPathInputs& inputs)
{
    if (!inputs.explicitPath.empty())
        return inputs.explicitPath;
    if (!inputs.environmentPath.empty())
        return inputs.environmentPath;
    // A runtime directory that fails the check is passed over without an error, and the choice
    // moves on to tmpRoot.
    if (!inputs.runtimeDir.empty() && CheckPrivateDirectory(inputs.runtimeDir, inputs.uid))
        return inputs.runtimeDir + "/orvalin-media.sock";
    std::string dir = inputs.tmpRoot + "/orvalin-" + std::to_string(inputs.uid);
    TRY(MakePrivateDirectory(dir, inputs.uid));
    return dir + "/media.sock";
}

ErrorOr<std::string> DefaultSocketPath(const char* explicitPath)
{
    return ResolveSocketPath(SocketPathInputsFromEnvironment(explicitPath));
}

}  // namespace platform::ipc
