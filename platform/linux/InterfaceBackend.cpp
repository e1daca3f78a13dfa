/*
 * Loads the shared module behind the interface kit and asks its factory function for a backend.
 * LoadInterfaceBackend gets the factory from LoadFactory, which takes a path from ModulePath,
 * opens it and caches the symbol under a lock. The caller owns the backend that comes back, or
 * gets null and a status.
 */
#include "kit/InterfaceBackend.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "linux/LibraryDir.h"

namespace platform {

namespace {

constexpr const char* kModuleName = "libmedia_qt.so";

std::string ModulePath()
{
    const char* override = std::getenv("ORVALIN_INTERFACE_MODULE");
    if (override != nullptr && override[0] != '\0')
        return override;
    return PlatformLibraryDir() + "/" + kModuleName;
}

// A module stays loaded for the life of the process once it was loaded:
// toolkits do not survive being unloaded.
MakeInterfaceBackendFunc LoadFactory(status_t* outError)
{
    static std::mutex lock;
    static std::string loadedPath;
    static MakeInterfaceBackendFunc factory = nullptr;
    std::lock_guard guard(lock);
    std::string path = ModulePath();
    // The path is worked out anew on each call, so a changed environment variable loads another
    // module instead of answering from the cache.
    if (factory != nullptr && path == loadedPath)
        return factory;
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "interface kit: cannot load %s: %s\n", path.c_str(), dlerror());
        *outError = B_ENTRY_NOT_FOUND;
        return nullptr;
    }
    void* symbol = dlsym(module, kMakeInterfaceBackendSymbol);
    if (symbol == nullptr) {
        std::fprintf(stderr, "interface kit: %s has no %s\n", path.c_str(),
                     kMakeInterfaceBackendSymbol);
        dlclose(module);
        *outError = B_MISSING_SYMBOL;
        return nullptr;
    }
    factory = reinterpret_cast<MakeInterfaceBackendFunc>(symbol);
    loadedPath = path;
    return factory;
}

}  // namespace

std::unique_ptr<InterfaceBackend> LoadInterfaceBackend(const char* signature, status_t* outError)
{
    // Starts as a failure, so a factory that returns null without setting a status is still
    // reported as B_ERROR.
    status_t status = B_ERROR;
    std::unique_ptr<InterfaceBackend> backend;
    // A module that refuses says why itself.
    if (MakeInterfaceBackendFunc factory = LoadFactory(&status))
        backend.reset(factory(kInterfaceBackendVersion, signature, &status));
    if (outError != nullptr)
        *outError = backend ? B_OK : status;
    return backend;
}

}  // namespace platform
