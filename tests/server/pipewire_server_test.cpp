// The built media server playing through a private PipeWire daemon's null
// sink, recorded from its monitor: every frame that the summary counts is
// heard, with no gap, at any buffer size; and with no output given, the
// server chooses PipeWire and says so.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PipeWireServer.h"
#include "StallRun.h"
#include "TempDir.h"

namespace {

const std::string kServer = ORVALIN_BIN_DIR "/media_server";
constexpr float kGain = 0.1f;  // the node's default

// What a recording of the tone holds: its frames from the first sample that
// is not silent to the last, and how many of those frames are not the
// tone's level (silence inside the tone is a gap).
struct Heard {
    size_t frames = 0;
    size_t wrong = 0;
};

Heard Hear(const std::vector<float>& samples, int channels)
{
    Heard heard;
    size_t frames = samples.size() / static_cast<size_t>(channels);
    size_t first = frames, last = 0;
    for (size_t f = 0; f < frames; f++) {
        if (samples[f * channels] != 0.0f) {
            first = std::min(first, f);
            last = f;
        }
    }
    if (first == frames)
        return heard;
    heard.frames = last - first + 1;
    for (size_t f = first; f <= last; f++) {
        for (int c = 0; c < channels; c++) {
            if (std::fabs(std::fabs(samples[f * channels + c]) - kGain) > 1e-6f)
                heard.wrong++;
        }
    }
    return heard;
}

// The frame count at the start of the summary line, or -1.
long long SummaryFrames(const std::string& err)
{
    size_t at = err.rfind("media_server: ");
    long long frames = -1;
    if (at == std::string::npos ||
        std::sscanf(err.c_str() + at, "media_server: %lld frames in ", &frames) != 1)
        return -1;
    return frames;
}

class PipeWireServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string missing;
        if (!PipeWireServer::Installed(&missing))
            GTEST_SKIP() << "no " << missing;
        std::string whyNot;
        daemon = PipeWireServer::Start(&whyNot);
        ASSERT_NE(daemon, nullptr) << whyNot;
    }

    std::vector<std::string> Command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {kServer, "--socket", temp / "socket"});
        return args;
    }

    TempDir temp{"orvalin-pw-server"};
    std::unique_ptr<PipeWireServer> daemon;
};

TEST_F(PipeWireServerTest, EveryFrameCountedIsHeardAtEveryBufferSize)
{
    for (const char* bytes : {"512", "2048", "65536"}) {
        SCOPED_TRACE(std::string(bytes) + " bytes a buffer");
        PipeWireMonitor monitor;
        std::string whyNot;
        ASSERT_TRUE(monitor.Start(6.0, &whyNot)) << whyNot;
        Finished run =
            RunChild(Command({"--output", std::string("pipewire:") + PipeWireServer::kSinkName,
                              "--buffer-bytes", bytes, "--seconds", "1.5"}));
        std::vector<float> samples = monitor.Stop(0.3);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_FALSE(monitor.Overflowed());
        EXPECT_NE(run.err.find(" late, nothing lost, to pipewire:"), std::string::npos) << run.err;
        Heard heard = Hear(samples, PipeWireServer::kChannels);
        EXPECT_EQ(static_cast<long long>(heard.frames), SummaryFrames(run.err)) << run.err;
        EXPECT_EQ(heard.frames, 66150u);
        EXPECT_EQ(heard.wrong, 0u);
    }
}

// The PipeWire daemon stops for a moment in the middle of a run in the
// default run mode: the run costs its producer one late notice, keeps its
// pace, ends on time, loses at most the stall (the monitor, stopped with the
// daemon, records nothing of the stall itself), and a change timed for later
// lands at its time; written and lost make up the duration, the underruns
// of the stall not counted on top of its gap.
TEST_F(PipeWireServerTest, ARunSurvivesAStalledDaemon)
{
    for (double stall : {0.2, 0.5, 1.5}) {
        SCOPED_TRACE(std::to_string(stall) + " s stall");
        PipeWireMonitor monitor;
        std::string whyNot;
        ASSERT_TRUE(monitor.Start(stall_test::kDuration + 6, &whyNot)) << whyNot;
        stall_test::StallRun stalled = stall_test::RunThroughAStall(
            Command({"--output", "pipewire"}), temp / "socket", stall,
            [&](bool stop) { stop ? daemon->FreezeDaemon() : daemon->ThawDaemon(); });
        std::vector<float> samples = monitor.Stop(0.3);
        EXPECT_FALSE(monitor.Overflowed());
        std::vector<float> left;
        for (size_t i = 0; i < samples.size(); i += PipeWireServer::kChannels)
            left.push_back(samples[i]);
        stall_test::ExpectSurvived(stalled, stall_test::Hear(left), stall);
    }
}

// The sink goes away in the middle of a run: the run ends at once, with the
// summary of what was written and then the line that says why.
TEST_F(PipeWireServerTest, ARemovedSinkEndsTheRunAtOnceAfterItsSummary)
{
    ChildProcess server(Command({"--output", "pipewire", "--seconds", "10"}));
    ASSERT_NE(server.WaitForErrorLine("streaming from performance time "), "");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(daemon->RemoveNullSink());
    auto removed = std::chrono::steady_clock::now();
    Finished run = server.Finish();
    EXPECT_LT(std::chrono::steady_clock::now() - removed, std::chrono::seconds(1));
    EXPECT_EQ(run.exitCode, 1);
    const std::string why =
        "\nmedia_server: the PipeWire daemon stopped playing the stream: its sink is gone\n";
    size_t summary = run.err.find(" buffers, ");
    size_t error = run.err.find(why);
    ASSERT_NE(error, std::string::npos) << run.err;
    ASSERT_NE(summary, std::string::npos) << run.err;
    EXPECT_LT(summary, error) << run.err;
    EXPECT_EQ(error + why.size(), run.err.size()) << run.err;
}

TEST_F(PipeWireServerTest, WithNoOutputGivenTheServerPlaysThroughPipeWire)
{
    Finished run = RunChild(Command({"--seconds", "0.3"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.rfind("media_server: no --output given: playing through the PipeWire "
                            "daemon (PipeWire ",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find(", to pipewire\n"), std::string::npos) << run.err;
}

}  // namespace
