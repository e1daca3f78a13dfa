#pragma once
// One-off questions to the PipeWire daemon, the caller waiting for answers:
// the PipeWire output's check of its target and the listing of sinks.

#include <cstdint>
#include <functional>
#include <string>

#include "linux/ErrorOr.h"

struct spa_dict;

namespace platform {

// Connects to the daemon and waits until it has told everything it knows,
// calling `node` with the properties of each node in its registry (on the
// client's loop thread, while the caller waits), setting `*version`
// ("PipeWire 0.3.65") when the daemon says it, and `*graphRate` to the
// frames per second its graphs run at (its settings' clock.force-rate when
// set, else their clock.rate, else the configured default.clock.rate; 0
// when it says none). Waits at most a second for each answer. The error is
// PipeWireClient's: why the daemon could not be asked, for the caller's
// sentence, or a stop's whole line.
ErrorOr<void> AskPipeWire(const std::function<void(const spa_dict& props)>& node,
                          std::string* version = nullptr, uint32_t* graphRate = nullptr);

// True for a device, or a virtual one, that plays audio: the media class
// of an Audio/Sink or Audio/Duplex node.
bool IsPipeWireDevice(const char* mediaClass);

}  // namespace platform
