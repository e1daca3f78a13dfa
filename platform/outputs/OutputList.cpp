#include "outputs/OutputList.h"

#include <algorithm>

#include "outputs/AudioServers.h"

namespace platform {

namespace {

// Every type the file output writes (outputs/FileFormat.h), with the
// sample formats it takes (--sample-format).
constexpr FileChoice kFileChoices[] = {
    {"wav:PATH", "WAV file (f32, s16, s24 or s32; RF64 past 4 GiB)"},
    {"rf64:PATH", "RF64 file (f32, s16, s24 or s32)"},
    {"flac:PATH", "FLAC file (s24 or s16)"},
    {"aiff:PATH", "AIFF file (f32, s16, s24 or s32)"},
    {"caf:PATH", "Core Audio file (f32, s16, s24 or s32)"},
    {"raw:PATH", "Headerless interleaved samples (f32, s16, s24 or s32, little-endian)"},
    {"-", "WAV stream on standard output (the nodes' trace goes to standard error)"},
};

// The audio servers' sinks, from the module that talks to them; a server
// that cannot be asked, or the module that cannot be loaded, is one line in
// `unreachable`.
void AddServerChoices(OutputListing* listing)
{
    auto servers = LoadAudioServers();
    if (!servers) {
        listing->unreachable.push_back(servers.GetError().message);
        return;
    }
    for (auto ask : {&AudioServers::PipeWireChoices, &AudioServers::PulseChoices}) {
        auto found = (servers.Value()->*ask)();
        if (!found) {
            listing->unreachable.push_back(found.GetError().message);
            continue;
        }
        for (OutputChoice& choice : found.Value())
            listing->choices.push_back(std::move(choice));
    }
}

}  // namespace

std::span<const FileChoice> FileChoices()
{
    return kFileChoices;
}

OutputListing ListOutputs()
{
    OutputListing listing;
    AddServerChoices(&listing);
    for (const FileChoice& file : FileChoices())
        listing.choices.push_back({file.name, file.description});
    listing.choices.push_back({"null", "Discards the audio"});
    return listing;
}

std::vector<std::string> FormatOutputLines(const std::vector<OutputChoice>& choices)
{
    size_t width = 0;
    for (const OutputChoice& choice : choices)
        width = std::max(width, choice.value.size());
    std::vector<std::string> lines;
    for (const OutputChoice& choice : choices) {
        std::string line = choice.value;
        if (!choice.description.empty())
            line += std::string(width - choice.value.size() + 2, ' ') + choice.description;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace platform
