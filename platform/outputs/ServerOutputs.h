#pragma once
// The audio servers' sinks, as --list-outputs shows them. Part of the audio
// servers' module (outputs/AudioServers.h), like the sinks that play to them.

#include <vector>

#include "linux/ErrorOr.h"
#include "outputs/OutputList.h"

namespace platform {

// The PipeWire daemon's audio sinks (its Audio/Sink and Audio/Duplex nodes,
// by node.name and node.description) in the registry's order, after the
// session manager's default. An error when no daemon answers within about a
// second, or when it has no audio sink. Never starts a daemon.
ErrorOr<std::vector<OutputChoice>> PipeWireOutputs();

// The PulseAudio server's sinks by name and description in the server's
// order, after the server's default. An error when no server answers within
// about a second, or when it has no sink. Never starts a server.
ErrorOr<std::vector<OutputChoice>> PulseOutputs();

}  // namespace platform
