#pragma once
// One-off questions to the PipeWire daemon, asked on the caller's thread:
// the PipeWire output's check of its target and the listing of sinks.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct spa_dict;

namespace platform {

// libpipewire's global state, held for as long as one of ours uses it.
// libpipewire counts its users: the last pw_deinit frees what pw_init set
// up, so that nothing stays behind at exit.
class PipeWireLibraryUse {
public:
    PipeWireLibraryUse();
    ~PipeWireLibraryUse();
    PipeWireLibraryUse(const PipeWireLibraryUse&) = delete;
    PipeWireLibraryUse& operator=(const PipeWireLibraryUse&) = delete;
};

// Connects to the daemon and turns a loop of its own until the daemon has
// told everything it knows, calling `node` with the properties of each
// node in its registry, setting `*version` ("PipeWire 0.3.65") when the
// daemon says it, and `*graphRate` to the frames per second its graphs run
// at (its settings' clock.force-rate when set, else their clock.rate, else
// the configured default.clock.rate; 0 when it says none). Waits at most a
// second. Why the daemon could not be asked (an errno's text, the daemon's
// error, or that it did not answer), or nothing.
std::optional<std::string> AskPipeWire(const std::function<void(const spa_dict& props)>& node,
                                       std::string* version = nullptr,
                                       uint32_t* graphRate = nullptr);

// True for a device, or a virtual one, that plays audio: the media class
// of an Audio/Sink or Audio/Duplex node.
bool IsPipeWireDevice(const char* mediaClass);

}  // namespace platform
