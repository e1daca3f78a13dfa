#pragma once
// The PipeWire and PulseAudio outputs, in a module of their own
// (libmedia_audio_servers.so, beside libmedia.so),
// so that a process that plays to neither server maps neither libpipewire
// nor libpulse and the libraries they pull in (dbus, X11, systemd, gcrypt:
// about 2 MiB resident). The media server loads it only when a PipeWire or
// PulseAudio output is asked for, when the default output is chosen in real
// time, and for --list-outputs; an offline render and a file or null output
// never do.
//
// The module has one visible symbol, kAudioServersSymbol, an AudioServersEntry
// that answers the module's one AudioServers object.

#include <memory>
#include <string>
#include <vector>

#include "linux/ErrorOr.h"
#include "outputs/AudioSink.h"
#include "outputs/OutputList.h"

namespace platform {

class AudioServers {
public:
    // Sinks of PipeWireSink and PulseSink; see there.
    virtual std::unique_ptr<AudioSink> MakePipeWireSink(const std::string& target) = 0;
    virtual std::unique_ptr<AudioSink> MakePulseSink(const std::string& sinkName) = 0;
    // The answering server's name and version, empty when none answers:
    // PipeWireServerVersion() and PulseServerName().
    virtual std::string PipeWireVersion() = 0;
    virtual std::string PulseName() = 0;
    // The servers' sinks for --list-outputs: PipeWireOutputs() and
    // PulseOutputs().
    virtual ErrorOr<std::vector<OutputChoice>> PipeWireChoices() = 0;
    virtual ErrorOr<std::vector<OutputChoice>> PulseChoices() = 0;

protected:
    // The module owns its one object, for the life of the process.
    virtual ~AudioServers() = default;
};

// The interface's version: the entry answers null for any other.
constexpr uint32 kAudioServersVersion = 1;
constexpr const char* kAudioServersSymbol = "orvalin_audio_servers";
using AudioServersEntry = AudioServers* (*)(uint32 version);

// Loads the module the first time (the path in $ORVALIN_AUDIO_SERVERS_MODULE,
// else libmedia_audio_servers.so beside libmedia.so), and
// answers its object; the module stays loaded for the life of the process.
// An error, its message one line saying which file and why, when the module
// is missing or broken; asked again, the same error. Any thread.
ErrorOr<AudioServers*> LoadAudioServers();

// A sink that fails at Prepare with `error`: what a PipeWire or PulseAudio
// output becomes when the module cannot be loaded.
std::unique_ptr<AudioSink> MakeFailedSink(Error error);

}  // namespace platform
