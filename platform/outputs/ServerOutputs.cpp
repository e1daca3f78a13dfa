/*
 * Builds the lists of playable outputs for two audio servers, pairing each output's selection
 * string with a text to show. Both list functions query their server on each call and turn a
 * failed query or an empty sink list into a one-line error. On success, a bare "pipewire" or
 * "pulse" entry for the default precedes the prefixed ones.
 */
#include "outputs/ServerOutputs.h"

#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>

#include "outputs/PipeWireClient.h"
#include "outputs/PipeWireProbe.h"
#include "outputs/PulseProbe.h"

namespace platform {

namespace {

Error PipeWireUnreachable(Error why)
{
    return ClientErrorLine(std::move(why), "pipewire: no daemon answers (", ")");
}

Error PulseUnreachable(const std::string& why)
{
    return Error{B_MEDIA_SYSTEM_FAILURE, "pulse: no server answers (" + why + ")"};
}

// A property lookup gives null for a missing key, from which a std::string must not be built.
std::string Text(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

ErrorOr<std::vector<OutputChoice>> PipeWireOutputs()
{
    std::vector<OutputChoice> sinks;
    auto node = [&](const spa_dict& props) {
        // The devices that PipeWireSink plays to without a target.
        const char* name = spa_dict_lookup(&props, PW_KEY_NODE_NAME);
        // A nameless node is skipped, as its entry would have nothing after the prefix.
        if (name == nullptr || !IsPipeWireDevice(spa_dict_lookup(&props, PW_KEY_MEDIA_CLASS)))
            return;
        sinks.push_back({std::string("pipewire:") + name,
                         Text(spa_dict_lookup(&props, PW_KEY_NODE_DESCRIPTION))});
    };
    if (ErrorOr<void> asked = AskPipeWire(node); asked.IsError())
        return PipeWireUnreachable(asked.ReleaseError());
    if (sinks.empty())
        return Error{B_MEDIA_SYSTEM_FAILURE, "pipewire: the daemon has no audio sink"};
    // Inserted only after the empty check, which this entry would otherwise defeat.
    sinks.insert(sinks.begin(), {"pipewire", "Default sink (the session manager's choice)"});
    return sinks;
}

ErrorOr<std::vector<OutputChoice>> PulseOutputs()
{
    PulseProbe probe;
    if (probe.Connect().IsError())
        return PulseUnreachable(pa_strerror(probe.ConnectError()));
    std::string defaultSink = probe.Info().defaultSink;
    auto listed = probe.Sinks();
    // Any failed listing is reported as a timeout.
    if (!listed)
        return PulseUnreachable(pa_strerror(PA_ERR_TIMEOUT));
    if (listed->empty())
        return Error{B_MEDIA_SYSTEM_FAILURE, "pulse: the server has no sink"};
    std::vector<OutputChoice> sinks;
    std::string description = "Default sink";
    // A default named "hdmi" gives "Default sink (now hdmi)".
    if (!defaultSink.empty())
        description += " (now " + defaultSink + ")";
    sinks.push_back({"pulse", description});
    for (auto& [name, text] : *listed)
        sinks.push_back({"pulse:" + name, std::move(text)});
    return sinks;
}

}  // namespace platform
