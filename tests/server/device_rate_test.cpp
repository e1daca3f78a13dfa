// The built media server through a private PulseAudio server and a private
// PipeWire daemon whose devices run at 48,000 frames per second, recorded
// from the sink's monitor: with no --rate the stream runs at the device's
// rate, so that what the monitor hears is the node's wave itself, every
// sounding sample exactly +gain or -gain (a resampler in between leaves
// neither the levels nor the periods); --rate still forces its own rate.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MonitorRecorder.h"
#include "PipeWireServer.h"
#include "PulseServer.h"
#include "TempDir.h"

namespace {

const std::string kServer = ORVALIN_BIN_DIR "/media_server";
constexpr int kDeviceRate = 48000;
constexpr float kGain = 0.1f;  // the node's default

// Sounding samples of an interleaved recording that are not exactly ±kGain.
size_t OffLevel(const std::vector<float>& samples)
{
    size_t off = 0;
    for (float sample : samples) {
        if (sample != 0.0f && std::fabs(sample) != kGain)
            off++;
    }
    return off;
}

std::vector<std::string> Command(const TempDir& temp, std::vector<std::string> args)
{
    args.insert(args.begin(), {kServer, "--socket", temp / "socket", "--seconds", "1"});
    return args;
}

void ExpectRate(const Finished& run, int rate)
{
    EXPECT_NE(run.err.find(" at " + std::to_string(rate) + " frames/s\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("media_server: " + std::to_string(rate) + " frames in "),
              std::string::npos)
        << run.err;
}

TEST(DeviceRate, PulseAudioSinkAt48kHzGetsTheToneUnresampled)
{
    if (!PulseServer::Installed())
        GTEST_SKIP() << "no pulseaudio program";
    TempDir temp{"orvalin-rate-pulse"};
    std::string whyNot;
    std::unique_ptr<PulseServer> pulse = PulseServer::Start(&whyNot, kDeviceRate);
    ASSERT_NE(pulse, nullptr) << whyNot;

    auto recorder = MonitorRecorder::Start(std::string(PulseServer::kSinkName) + ".monitor",
                                           kDeviceRate, PulseServer::kChannels, &whyNot);
    ASSERT_NE(recorder, nullptr) << whyNot;
    Finished run = RunChild(Command(temp, {"--output", "pulse"}));
    std::vector<float> samples = recorder->Stop(kDeviceRate / 10, std::chrono::seconds(3));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ExpectRate(run, kDeviceRate);
    EXPECT_NE(run.err.find("nothing lost"), std::string::npos) << run.err;
    ToneSpan tone = FindTone(samples, PulseServer::kChannels);
    EXPECT_EQ(tone.gaps, 0u);
    EXPECT_EQ(tone.frames, static_cast<size_t>(kDeviceRate));
    EXPECT_EQ(OffLevel(samples), 0u);

    Finished forced = RunChild(Command(temp, {"--output", "pulse", "--rate", "44100"}));
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    ExpectRate(forced, 44100);
}

TEST(DeviceRate, PipeWireGraphAt48kHzGetsTheToneUnresampled)
{
    std::string missing;
    if (!PipeWireServer::Installed(&missing))
        GTEST_SKIP() << "no " << missing;
    TempDir temp{"orvalin-rate-pw"};
    std::string whyNot;
    std::unique_ptr<PipeWireServer> daemon = PipeWireServer::Start(&whyNot, kDeviceRate);
    ASSERT_NE(daemon, nullptr) << whyNot;

    // To the named sink, and to the default one.
    for (const char* output : {"pipewire:orvalin_test", "pipewire"}) {
        SCOPED_TRACE(output);
        PipeWireMonitor monitor;
        ASSERT_TRUE(monitor.Start(4.0, &whyNot, kDeviceRate)) << whyNot;
        Finished run = RunChild(Command(temp, {"--output", output}));
        std::vector<float> samples = monitor.Stop(0.3);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        ExpectRate(run, kDeviceRate);
        EXPECT_NE(run.err.find("nothing lost"), std::string::npos) << run.err;
        ToneSpan tone = FindTone(samples, PipeWireServer::kChannels);
        EXPECT_EQ(tone.gaps, 0u);
        EXPECT_EQ(tone.frames, static_cast<size_t>(kDeviceRate));
        EXPECT_EQ(OffLevel(samples), 0u);
    }

    Finished forced =
        RunChild(Command(temp, {"--output", "pipewire:orvalin_test", "--rate", "44100"}));
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    ExpectRate(forced, 44100);
}

}  // namespace
