#include "linux/AddOnImage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace platform {

namespace {

std::atomic<image_id> gNextImageID{1};

// The path of every image loaded now, for the control panels of the nodes
// their add-ons made.
std::mutex gPathsLock;
std::map<image_id, std::string> gPaths;

Error LoadError(status_t code, const std::string& path, const std::string& what)
{
    return Error{code, "cannot load add-on image " + path + ": " + what};
}

// True when the file starts with the ELF magic.
bool LooksLikeImage(int fd)
{
    unsigned char magic[4];
    return pread(fd, magic, sizeof(magic), 0) == 4 && magic[0] == 0x7f && magic[1] == 'E' &&
        magic[2] == 'L' && magic[3] == 'F';
}

// The absolute path, without links, of the file open on `fd`: the kernel's
// own name for it, read in one call where realpath would read every folder
// on the way. `path` where the kernel gives none.
std::string ResolvedPath(int fd, const std::string& path)
{
    char link[32];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    char resolved[PATH_MAX];
    ssize_t length = readlink(link, resolved, sizeof(resolved));
    if (length > 0 && length < static_cast<ssize_t>(sizeof(resolved)) && resolved[0] == '/') {
        std::string named(resolved, static_cast<size_t>(length));
        // A file renamed or removed since it was opened.
        if (named.find(" (deleted)") == std::string::npos)
            return named;
    }
    return realpath(path.c_str(), resolved) ? resolved : path;
}

}  // namespace

ErrorOr<std::unique_ptr<AddOnImage>> AddOnImage::Load(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        return LoadError(err == ENOENT ? B_ENTRY_NOT_FOUND : B_PERMISSION_DENIED, path,
                         std::strerror(err));
    }
    bool elf = LooksLikeImage(fd);
    std::string absolute = elf ? ResolvedPath(fd, path) : path;
    close(fd);
    if (!elf)
        return LoadError(B_NOT_AN_EXECUTABLE, path, "not an ELF image");

    void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return LoadError(B_NOT_AN_EXECUTABLE, path, why ? why : "dlopen failed");
    }
    dlerror();
    void* entry = dlsym(handle, "make_media_addon");
    if (entry == nullptr) {
        dlclose(handle);
        return LoadError(B_MISSING_SYMBOL, path, "no make_media_addon entry");
    }
    std::unique_ptr<AddOnImage> image(new AddOnImage(handle, gNextImageID++, absolute));
    auto make = reinterpret_cast<make_media_addon_func*>(entry);
    image->fAddOn = make(image->fID);
    if (image->fAddOn == nullptr)
        return LoadError(B_MEDIA_ADDON_FAILED, path, "make_media_addon returned no add-on");
    std::lock_guard guard(gPathsLock);
    gPaths[image->fID] = image->fPath;
    return image;
}

AddOnImage::AddOnImage(void* handle, image_id id, std::string path)
    : fHandle(handle), fID(id), fPath(std::move(path))
{
}

AddOnImage::~AddOnImage()
{
    {
        std::lock_guard guard(gPathsLock);
        gPaths.erase(fID);
    }
    delete fAddOn;
    if (!fKeepMapped)
        dlclose(fHandle);
}

std::string AddOnImage::PathOf(image_id id)
{
    std::lock_guard guard(gPathsLock);
    auto it = gPaths.find(id);
    return it != gPaths.end() ? it->second : std::string();
}

}  // namespace platform
