#include "PanelLauncher.h"

#include <dlfcn.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <typeinfo>

#include "AddOnImage.h"
#include "MediaAddOn.h"

extern char** environ;

namespace platform {

namespace {

status_t CheckExecutable(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return B_BAD_VALUE;
    if (access(path.c_str(), F_OK) != 0)
        return B_ENTRY_NOT_FOUND;
    if (access(path.c_str(), X_OK) != 0)
        return B_PERMISSION_DENIED;
    return B_OK;
}

std::string RealPath(const char* path)
{
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? resolved : "";
}

}  // namespace

status_t LaunchControlPanel(const std::string& imagePath, media_node_id node)
{
    status_t status = CheckExecutable(imagePath);
    if (status != B_OK)
        return status;
    std::string argument = "node=" + std::to_string(node);
    char* argv[] = {const_cast<char*>(imagePath.c_str()), argument.data(), nullptr};
    pid_t child = -1;
    int error = posix_spawn(&child, imagePath.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0)
        return error == ENOENT ? B_ENTRY_NOT_FOUND
            : error == EACCES  ? B_PERMISSION_DENIED
                               : B_ERROR;
    // The panel lives on by itself; this only keeps its exit from leaving a
    // zombie behind.
    std::thread([child] {
        int ignored;
        while (waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return B_OK;
}

std::string ImagePathOfAddOn(const BMediaAddOn* addOn)
{
    if (addOn == nullptr)
        return "";
    std::string loaded = AddOnImage::PathOf(addOn->ImageID());
    if (!loaded.empty())
        return loaded;
    // The class's type_info lives in the image that defines the class, so
    // its address names that image even when no AddOnImage loaded it.
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(&typeid(*addOn), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0)
        return "";
    // The program itself has an empty name in the link map; dladdr would
    // answer its argv[0], which may be relative to another directory.
    if (map != nullptr && map->l_name != nullptr && map->l_name[0] == '\0')
        return RealPath("/proc/self/exe");
    return info.dli_fname != nullptr ? RealPath(info.dli_fname) : "";
}

}  // namespace platform
