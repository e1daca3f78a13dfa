// The audio servers' module: its one visible symbol answers the object
// through which the media server reaches PipeWireSink, PulseSink and the
// servers' lists of sinks (outputs/AudioServers.h).

#include "outputs/AudioServers.h"
#include "outputs/PipeWireSink.h"
#include "outputs/PulseSink.h"
#include "outputs/ServerOutputs.h"

namespace platform {

namespace {

class ServerSinks final : public AudioServers {
public:
    std::unique_ptr<AudioSink> MakePipeWireSink(const std::string& target) override
    {
        return std::make_unique<PipeWireSink>(target);
    }
    std::unique_ptr<AudioSink> MakePulseSink(const std::string& sinkName) override
    {
        return std::make_unique<PulseSink>(sinkName);
    }
    std::string PipeWireVersion() override { return PipeWireServerVersion(); }
    std::string PulseName() override { return PulseServerName(); }
    ErrorOr<std::vector<OutputChoice>> PipeWireChoices() override { return PipeWireOutputs(); }
    ErrorOr<std::vector<OutputChoice>> PulseChoices() override { return PulseOutputs(); }
};

}  // namespace

}  // namespace platform

extern "C" __attribute__((visibility("default"))) platform::AudioServers*
orvalin_audio_servers(uint32 version)
{
    static platform::ServerSinks servers;
    return version == platform::kAudioServersVersion ? &servers : nullptr;
}
