#include "outputs/AudioServers.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "linux/LibraryDir.h"

namespace platform {

namespace {

constexpr const char* kModuleName = "libmedia_audio_servers.so";
constexpr const char* kCannotLoad = "the PipeWire and PulseAudio outputs cannot be loaded";

// Beside libmedia.so, where the program's run path found it.
std::string ModulePath()
{
    const char* override = std::getenv("ORVALIN_AUDIO_SERVERS_MODULE");
    if (override != nullptr && override[0] != '\0')
        return override;
    return PlatformLibraryDir() + "/" + kModuleName;
}

Error ModuleError(const std::string& path, const std::string& why)
{
    return Error{B_MEDIA_SYSTEM_FAILURE, std::string(kCannotLoad) + " from " + path + ": " + why};
}

ErrorOr<AudioServers*> Load()
{
    std::string path = ModulePath();
    // RTLD_LOCAL: the module's libraries stay out of the process's global
    // scope, where an image's symbols would be looked up.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        // dlerror's text names the file.
        const char* why = dlerror();
        return Error{B_MEDIA_SYSTEM_FAILURE,
                     std::string(kCannotLoad) + ": " +
                         (why != nullptr ? why : path + ": dlopen failed")};
    }
    auto entry = reinterpret_cast<AudioServersEntry>(dlsym(module, kAudioServersSymbol));
    if (entry == nullptr) {
        dlclose(module);
        return ModuleError(path, std::string("it has no ") + kAudioServersSymbol);
    }
    AudioServers* servers = entry(kAudioServersVersion);
    if (servers == nullptr) {
        dlclose(module);
        return ModuleError(path, "it was built for another version of the media server");
    }
    return servers;
}

class FailedSink final : public AudioSink {
public:
    explicit FailedSink(Error error) : fError(std::move(error)) {}

    ErrorOr<void> Prepare() override { return fError; }
    ErrorOr<void> Open(const media_raw_audio_format&) override { return fError; }
    ErrorOr<void> Write(const float*, size_t) override { return fError; }
    ErrorOr<void> Flush() override { return {}; }
    ErrorOr<void> Close() override { return {}; }
    std::string Describe() const override { return "none"; }

private:
    Error fError;
};

}  // namespace

ErrorOr<AudioServers*> LoadAudioServers()
{
    // Loaded at most once: the sinks it made run its code until the process
    // ends, so it is never unloaded.
    static std::once_flag once;
    static std::optional<ErrorOr<AudioServers*>> loaded;
    std::call_once(once, [] { loaded.emplace(Load()); });
    return *loaded;
}

std::unique_ptr<AudioSink> MakeFailedSink(Error error)
{
    return std::make_unique<FailedSink>(std::move(error));
}

}  // namespace platform
