#pragma once
// The outputs that the media server can reach now, for --list-outputs: the
// sinks of the PipeWire daemon and of the PulseAudio server that libpipewire
// and libpulse find (the ones PipeWireSink and PulseSink would play to; see
// outputs/ServerOutputs.h, asked through the audio servers' module), the
// file types the output writes, and null. Each is given as the text that
// --output takes, with a description for people.

#include <span>
#include <string>
#include <vector>

namespace platform {

struct OutputChoice {
    // As --output takes it, e.g. "pulse:alsa_output.pci-0000_00_1f.3.analog-stereo".
    std::string value;
    // What the server calls it, e.g. "Built-in Audio Analog Stereo"; may be
    // empty.
    std::string description;
};

// A kind of file the output writes, as --output names it (TYPE:PATH, or -).
struct FileChoice {
    const char* name;
    const char* description;
};

std::span<const FileChoice> FileChoices();

struct OutputListing {
    std::vector<OutputChoice> choices;
    // One line for each audio server that could not be asked, saying why,
    // e.g. "pipewire: no daemon answers (Host is down)".
    std::vector<std::string> unreachable;
};

// Every output reachable now: PipeWire's, PulseAudio's, the file types and
// null, in that order. A server that cannot be asked, or the audio servers'
// module when it cannot be loaded, leaves a line in `unreachable`, and the
// rest are listed all the same.
OutputListing ListOutputs();

// One line per choice: its value, then its description in a column after
// the longest value, at least two spaces on: the text before the first two
// spaces is what --output takes. No newlines.
std::vector<std::string> FormatOutputLines(const std::vector<OutputChoice>& choices);

}  // namespace platform
