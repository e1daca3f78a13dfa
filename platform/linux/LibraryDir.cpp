/*
 * Finds folders at run time by asking the loader which image holds PlatformLibraryDir itself, and
 * the kernel which program this process runs.
 */
#include "linux/LibraryDir.h"

#include <dlfcn.h>

#include <filesystem>

namespace platform {

std::string PlatformLibraryDir()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PlatformLibraryDir), &info) == 0 ||
        info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    // For example, "/opt/lib/libx.so" gives "/opt/lib".
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string ProgramDir()
{
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return self.parent_path().string();
}

}  // namespace platform
