#pragma once
// One-off questions to the PulseAudio server, asked on the caller's thread:
// the PulseAudio output's check of its sink and the listing of sinks.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pulse/pulseaudio.h>

namespace platform {

// A context on a mainloop of its own; freed with it. Each question waits
// at most a second.
class PulseProbe {
public:
    // `properties` describe the client to the server; null: only its name.
    explicit PulseProbe(const pa_proplist* properties = nullptr);
    ~PulseProbe();
    PulseProbe(const PulseProbe&) = delete;
    PulseProbe& operator=(const PulseProbe&) = delete;

    // 0 once the context is ready, else the PA_ERR_ code of why not.
    int Connect();

    // True when the server knows a sink of this name.
    bool HasSink(const std::string& name);
    // The frames per second of the sink of this name (the default sink's
    // for an empty one); nothing when there is no such sink or no answer.
    std::optional<uint32_t> SinkRate(const std::string& name);

    struct ServerInfo {
        // The server's name and version, e.g. "pulseaudio 16.1" or
        // "PulseAudio (on PipeWire 0.3.65) 15.0.0"; empty when it does not
        // say.
        std::string name;
        std::string defaultSink;  // empty when it has none
    };
    ServerInfo Info();

    // Every sink's name and description; nothing when the list did not come
    // within the wait.
    std::optional<std::vector<std::pair<std::string, std::string>>> Sinks();

private:
    // Turns the loop until `done` holds or a second has passed; true when
    // `done` held.
    template <typename Done>
    bool RunUntil(Done done);

    pa_mainloop* fLoop;
    pa_context* fContext = nullptr;
};

}  // namespace platform
