/*
 * Loads an add-on's shared object, calls its entry point and ties the lifetimes of both to one
 * object. Load goes from cheap checks to dlopen, the symbol and the call, giving each failure its
 * own status. A table under a mutex maps the IDs of loaded images to paths, so PathOf works from
 * any thread.
 */
#include "linux/AddOnImage.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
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

}  // namespace

ErrorOr<std::unique_ptr<AddOnImage>> AddOnImage::Load(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied before later calls can change it. Every failure but a missing file
        // shares one status; the text keeps the real cause.
        int err = errno;
        return LoadError(err == ENOENT ? B_ENTRY_NOT_FOUND : B_PERMISSION_DENIED, path,
                         std::strerror(err));
    }
    bool elf = LooksLikeImage(fd);
    close(fd);
    if (!elf)
        return LoadError(B_NOT_AN_EXECUTABLE, path, "not an ELF image");

    char resolved[PATH_MAX];
    // An absolute path also keeps dlopen from searching the library directories, as it does for a
    // name without a slash.
    std::string absolute = realpath(path.c_str(), resolved) ? resolved : path;
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call.
    void* handle = dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return LoadError(B_NOT_AN_EXECUTABLE, path, why ? why : "dlopen failed");
    }
    dlerror();
    void* entry = dlsym(handle, "make_media_addon");
    if (entry == nullptr) {
        // No AddOnImage owns the handle yet; from the next step on, its destructor closes it.
        dlclose(handle);
        return LoadError(B_MISSING_SYMBOL, path, "no make_media_addon entry");
    }
    std::unique_ptr<AddOnImage> image(new AddOnImage(handle, gNextImageID++, absolute));
    auto make = reinterpret_cast<make_media_addon_func*>(entry);
    image->fAddOn = make(image->fID);
    if (image->fAddOn == nullptr)
        return LoadError(B_MEDIA_ADDON_FAILED, path, "make_media_addon returned no add-on");
    // The lock is taken after the last failing return, because the destructor that runs there
    // takes it too.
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
        // The lock is released before the add-on's destructor runs, so that code may call PathOf
        // without deadlock.
        std::lock_guard guard(gPathsLock);
        gPaths.erase(fID);
    }
    delete fAddOn;
    dlclose(fHandle);
}

std::string AddOnImage::PathOf(image_id id)
{
    std::lock_guard guard(gPathsLock);
    auto it = gPaths.find(id);
    return it != gPaths.end() ? it->second : std::string();
}

}  // namespace platform
