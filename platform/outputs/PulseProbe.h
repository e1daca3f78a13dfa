#pragma once
// One-off questions to the PulseAudio server, each awaited on the caller's
// thread: the PulseAudio output's check of its sink and the listing of
// sinks.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pulse/pulseaudio.h>

#include "linux/ErrorOr.h"
#include "outputs/PulseClient.h"

namespace platform {

// A connection of its own (PulseClient); freed with it. The connection and
// each question wait at most a second, and end on a stop.
class PulseProbe {
public:
    // `properties` describe the client to the server; null: only its name.
    explicit PulseProbe(const pa_proplist* properties = nullptr);

    // Connects; the error is the line to show (PulseClient::Connect), and
    // ConnectError() the PA_ERR_ code of why.
    ErrorOr<void> Connect();
    int ConnectError() const { return fClient.ConnectError(); }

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
    // Waits, the lock held, until `done` holds, a second has passed or a
    // stop is asked for; true when `done` held. Then lets the operation
    // go, cancelled first when it has not ended.
    template <typename Done>
    bool Await(pa_operation* operation, Done done);

    PulseClient fClient;
};

}  // namespace platform
