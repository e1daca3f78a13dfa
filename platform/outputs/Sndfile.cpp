/*
 * Opens libsndfile with dlopen and looks up each function in Sndfile by name. LoadSndfile runs
 * Load once, keeps the outcome in a static, and answers either a pointer into it or an error with
 * the text of the step that failed.
 */
#include "outputs/Sndfile.h"

#include <dlfcn.h>

#include <optional>

namespace platform {
namespace {

struct Loaded {
    std::optional<Sndfile> calls;
    std::string why;
};

template <class Call>
bool Find(void* library, const char* name, Call& call, std::string& why)
{
    call = reinterpret_cast<Call>(dlsym(library, name));
    if (call == nullptr)
        why = std::string("libsndfile has no ") + name;
    return call != nullptr;
}

Loaded Load()
{
    Loaded loaded;
    // The name the library's package installs (Debian: libsndfile1); the
    // handle stays open for the life of the process.
    void* library = dlopen("libsndfile.so.1", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        loaded.why = why != nullptr ? why : "cannot load libsndfile.so.1";
        return loaded;
    }
    Sndfile s{};
    // The chain stops at the first missing symbol, so why names that one, and calls is set only
    // when every pointer was found.
    if (Find(library, "sf_open", s.open, loaded.why) &&
        Find(library, "sf_open_fd", s.openFd, loaded.why) &&
        Find(library, "sf_open_virtual", s.openVirtual, loaded.why) &&
        Find(library, "sf_format_check", s.formatCheck, loaded.why) &&
        Find(library, "sf_strerror", s.errorText, loaded.why) &&
        Find(library, "sf_error_number", s.errorNumberText, loaded.why) &&
        Find(library, "sf_command", s.command, loaded.why) &&
        Find(library, "sf_writef_float", s.writeFloats, loaded.why) &&
        Find(library, "sf_writef_int", s.writeInts, loaded.why) &&
        Find(library, "sf_close", s.close, loaded.why))
        loaded.calls = s;
    return loaded;
}

}  // namespace

ErrorOr<const Sndfile*> LoadSndfile()
{
    // Initialised once even if threads race here. A failure is kept too: later calls answer the
    // same error without another try.
    static const Loaded loaded = Load();
    if (!loaded.calls)
        return Error{B_ERROR, loaded.why};
    return &*loaded.calls;
}

}  // namespace platform
