// The PulseAudio output against a real server of the test's own, heard
// through its null sink's monitor: every frame written comes back, in
// order, with no silence inside, from small buffers to large ones, written
// by a producer at its pace or by the built media server; a starved stream
// counts its underrun; the stream says who plays it; and a missing server,
// a missing sink or a lost connection is a clear error.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "Formats.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "Succeeded.h"
#include "TempDir.h"
#include "outputs/PulseSink.h"

namespace {

using platform::ErrorOr;
using platform::PlanPulseBuffer;
using platform::PulseBufferPlan;
using platform::PulseSink;
using Clock = std::chrono::steady_clock;

constexpr int kRate = PulseServer::kRate;
constexpr int kChannels = PulseServer::kChannels;
constexpr uint32 kFrameBytes = kChannels * sizeof(float);
// Frames of silence after the last sound that end a recording, and the
// longest a recording waits for them.
constexpr size_t kQuiet = kRate / 10;
constexpr auto kRecordingLimit = std::chrono::seconds(3);

media_raw_audio_format FormatWith(uint32 bufferBytes)
{
    return RawFloatFormat(kRate, kChannels, bufferBytes).u.raw_audio;
}

// Never 0, and different from one frame to the next, so that a recording
// matches it only frame for frame: a square at 441 Hz whose level steps
// through 101 values.
float SignalAt(uint64 frame, int channel)
{
    float level = 0.25f + static_cast<float>(frame % 101) / 404.0f;
    float sign = (frame / 50) % 2 == 0 ? 1.0f : -1.0f;
    return channel == 0 ? sign * level : -sign * level;
}

// Frames [from, from + frames) of the signal, interleaved.
std::vector<float> SignalBlock(uint64 from, size_t frames)
{
    std::vector<float> block(frames * kChannels);
    for (size_t i = 0; i < frames; i++) {
        for (int c = 0; c < kChannels; c++)
            block[i * kChannels + c] = SignalAt(from + i, c);
    }
    return block;
}

// The first frame of the recording, from `at` on, that is not the signal's
// frame `from` onwards; `frames` when all match.
size_t FirstMismatch(const std::vector<float>& recorded, size_t at, uint64 from, size_t frames)
{
    for (size_t i = 0; i < frames; i++) {
        for (int c = 0; c < kChannels; c++) {
            size_t index = (at + i) * kChannels + c;
            if (index >= recorded.size() || recorded[index] != SignalAt(from + i, c))
                return i;
        }
    }
    return frames;
}

// Writes `buffers` buffers of the signal from frame `from` on, each at its
// time: one buffer duration after the one before, the first at once, as a
// producer does that works ahead of the stream by its latency. Calls
// `afterEach` after each write. The writes, as a producer's buffer path
// makes them (Full, Write, Position), allocate nothing.
template <typename AfterEach>
void PlayPaced(PulseSink& sink, uint64 from, size_t buffers, size_t framesPerBuffer,
               AfterEach afterEach)
{
    auto start = Clock::now();
    auto duration = std::chrono::microseconds(framesPerBuffer * 1000000 / kRate);
    for (size_t k = 0; k < buffers; k++) {
        std::this_thread::sleep_until(start + k * duration);
        std::vector<float> block = SignalBlock(from + k * framesPerBuffer, framesPerBuffer);
        ErrorOr<void> error;
        uint64 allocations = 0;
        {
            CountedAllocations counted;
            EXPECT_FALSE(sink.Full(framesPerBuffer));
            error = sink.Write(block.data(), framesPerBuffer);
            bigtime_t at;
            uint64 frames;
            (void)sink.Position(&at, &frames);
            allocations = counted.Count();
        }
        ASSERT_TRUE(Succeeded(error));
        ASSERT_EQ(allocations, 0u) << "at buffer " << k;
        afterEach();
    }
}

void PlayPaced(PulseSink& sink, uint64 from, size_t buffers, size_t framesPerBuffer)
{
    PlayPaced(sink, from, buffers, framesPerBuffer, [] {});
}

// The frame count that begins the server's summary line; 0 without one.
size_t SummaryFrames(const std::string& err)
{
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long frames = 0;
        char space = 0;
        if (std::sscanf(line.c_str(), "media_server: %llu frames%c", &frames, &space) == 2 &&
            space == ' ')
            return frames;
    }
    return 0;
}

class PulseSinkTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!PulseServer::Installed())
            return;
        server = PulseServer::Start(&whyNot).release();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!PulseServer::Installed())
            GTEST_SKIP() << "pulseaudio is not installed (Debian package pulseaudio)";
        ASSERT_NE(server, nullptr) << whyNot;
    }

    static std::unique_ptr<MonitorRecorder> Record()
    {
        std::string why;
        auto recorder = MonitorRecorder::Start(std::string(PulseServer::kSinkName) + ".monitor",
                                               kRate, kChannels, &why);
        EXPECT_NE(recorder, nullptr) << why;
        return recorder;
    }

    static PulseServer* server;
    static std::string whyNot;
};

PulseServer* PulseSinkTest::server = nullptr;
std::string PulseSinkTest::whyNot;

// Buffers from the smallest a producer makes to the size at which the old
// stream fell silent after its second buffer.
const uint32 kBufferFrames[] = {64, 2048 / kFrameBytes, 65536 / kFrameBytes};

class PulseSinkBuffersTest : public PulseSinkTest, public testing::WithParamInterface<uint32> {};

std::string FramesName(const testing::TestParamInfo<uint32>& buffer)
{
    return std::to_string(buffer.param) + "Frames";
}

INSTANTIATE_TEST_SUITE_P(Buffers, PulseSinkBuffersTest, testing::ValuesIn(kBufferFrames),
                         FramesName);

// About a second, written buffer by buffer at the producer's pace, comes
// back whole: the same frames in the same order, nothing missing at the
// start or the end, no silence inside, no underrun; and the position the
// stream reports moves at the pace it plays.
TEST_P(PulseSinkBuffersTest, EveryFrameWrittenIsHeardInOrder)
{
    const uint32 framesPerBuffer = GetParam();
    auto recorder = Record();
    ASSERT_NE(recorder, nullptr);
    PulseSink sink(PulseServer::kSinkName);
    ASSERT_TRUE(Succeeded(sink.Prepare()));
    ErrorOr<void> error = sink.Open(FormatWith(framesPerBuffer * kFrameBytes));
    ASSERT_TRUE(Succeeded(error));
    EXPECT_EQ(sink.Describe(), std::string("pulse:") + PulseServer::kSinkName);
    bigtime_t bufferTime = static_cast<bigtime_t>(framesPerBuffer) * 1000000 / kRate;
    EXPECT_GE(sink.Latency(), bufferTime + PulseSink::kDeviceLatency);
    EXPECT_LT(sink.Latency(), bufferTime + 200000);

    // Where the stream says playback stands, after each write from its
    // start on.
    struct Heard {
        bigtime_t at;
        uint64 frames;
    };
    std::vector<Heard> positions;
    const size_t buffers = (kRate + framesPerBuffer - 1) / framesPerBuffer;
    PlayPaced(sink, 0, buffers, framesPerBuffer, [&] {
        Heard heard;
        if (sink.Position(&heard.at, &heard.frames))
            positions.push_back(heard);
    });
    ASSERT_TRUE(Succeeded(sink.Flush()));
    EXPECT_EQ(sink.Losses().underruns, 0u);
    ASSERT_TRUE(Succeeded(sink.Close()));
    std::vector<float> recorded = recorder->Stop(kQuiet, kRecordingLimit);
    EXPECT_EQ(recorder->LostBytes(), 0u);

    const size_t written = buffers * framesPerBuffer;
    ToneSpan span = FindTone(recorded, kChannels);
    EXPECT_EQ(span.frames, written);
    EXPECT_EQ(span.gaps, 0u) << span.silentFrames << " frames of silence, the first at "
                             << span.firstGap;
    EXPECT_EQ(FirstMismatch(recorded, span.first, 0, written), written);

    ASSERT_FALSE(positions.empty()) << "no position while the stream played";
    for (size_t i = 1; i < positions.size(); i++) {
        EXPECT_GE(positions[i].at, positions[i - 1].at);
        EXPECT_GE(positions[i].frames, positions[i - 1].frames);
    }
    EXPECT_LE(positions.back().frames, written);
    const Heard& first = positions.front();
    const Heard& last = positions.back();
    if (last.at > first.at + 200000) {
        double pace = static_cast<double>(last.frames - first.frames) * 1e6 / kRate /
            static_cast<double>(last.at - first.at);
        EXPECT_NEAR(pace, 1.0, 0.05);
    }
}

// The media server, run as a user runs it: the frame count of its summary
// is what the monitor heard, every frame a pulse wave's level, with no
// silence inside.
TEST_P(PulseSinkBuffersTest, ServerSummaryCountsWhatWasHeard)
{
    const uint32 bufferBytes = GetParam() * kFrameBytes;
    TempDir folder("orvalin-pulse-run");
    auto recorder = Record();
    ASSERT_NE(recorder, nullptr);
    Finished run =
        RunChild({std::string(ORVALIN_BIN_DIR) + "/media_server", "--output",
                  std::string("pulse:") + PulseServer::kSinkName, "--buffer-bytes",
                  std::to_string(bufferBytes), "--seconds", "2", "--socket", folder / "socket"});
    std::vector<float> recorded = recorder->Stop(kQuiet, kRecordingLimit);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const size_t frames = SummaryFrames(run.err);
    EXPECT_EQ(frames, 2u * kRate) << run.err;

    ToneSpan span = FindTone(recorded, kChannels);
    EXPECT_EQ(recorder->LostBytes(), 0u);
    EXPECT_EQ(span.frames, frames);
    EXPECT_EQ(span.gaps, 0u) << span.silentFrames << " frames of silence, the first at "
                             << span.firstGap;
    ASSERT_GT(span.frames, 0u);
    float level = std::fabs(recorded[span.first * kChannels]);
    size_t off = 0;
    for (size_t i = span.first * kChannels; i < (span.first + span.frames) * kChannels; i++)
        off += std::fabs(recorded[i]) != level;
    EXPECT_EQ(off, 0u) << "samples away from the wave's level " << level;
}

// A producer that stops for longer than the stream holds starves it: the
// server's underflow is counted once, and once the producer is back every
// frame still plays, after one stretch of silence.
TEST_F(PulseSinkTest, StarvedStreamCountsItsUnderrun)
{
    constexpr uint32 kFrames = 512;
    auto recorder = Record();
    ASSERT_NE(recorder, nullptr);
    PulseSink sink(PulseServer::kSinkName);
    ErrorOr<void> error = sink.Open(FormatWith(kFrames * kFrameBytes));
    ASSERT_TRUE(Succeeded(error));

    // Half a second: more than the stream waits for before it first plays.
    constexpr size_t kBuffers = kRate / 2 / kFrames;
    PlayPaced(sink, 0, kBuffers, kFrames);
    std::this_thread::sleep_for(std::chrono::microseconds(sink.Latency() + 300000));
    PlayPaced(sink, kBuffers * kFrames, kBuffers, kFrames);
    ASSERT_TRUE(Succeeded(sink.Flush()));
    EXPECT_EQ(sink.Losses().underruns, 1u);
    EXPECT_EQ(sink.Losses().silentFrames, 0u);
    ASSERT_TRUE(Succeeded(sink.Close()));
    std::vector<float> recorded = recorder->Stop(kQuiet, kRecordingLimit);

    ToneSpan span = FindTone(recorded, kChannels);
    EXPECT_EQ(span.gaps, 1u);
    EXPECT_EQ(span.frames - span.silentFrames, 2 * kBuffers * kFrames);
    size_t before = FirstMismatch(recorded, span.first, 0, 2 * kBuffers * kFrames);
    EXPECT_GE(before, kBuffers * kFrames) << "the stream lost frames before it starved";
    size_t resume = span.first + before + span.silentFrames;
    EXPECT_EQ(FirstMismatch(recorded, resume, before, 2 * kBuffers * kFrames - before),
              2 * kBuffers * kFrames - before);
}

// The server and its clients see who plays and what: the application's
// name, id and icon, the media's name, and the role of a test signal.
TEST_F(PulseSinkTest, StreamSaysWhoPlaysIt)
{
    PulseSink sink(PulseServer::kSinkName);
    ErrorOr<void> error = sink.Open(FormatWith(2048));
    ASSERT_TRUE(Succeeded(error));
    Finished list = RunChild({"/usr/bin/env", "pactl", "list", "sink-inputs"});
    ASSERT_TRUE(Succeeded(sink.Close()));
    ASSERT_EQ(list.exitCode, 0) << list.err;
    for (const char* line :
         {"application.name = \"Orvalin\"", "application.id = \"org.orvalin.Orvalin\"",
          "application.icon_name = \"audio-x-generic\"", "media.name = \"Orvalin output\"",
          "media.role = \"test\""})
        EXPECT_NE(list.out.find(line), std::string::npos) << line << " in\n" << list.out;
}

TEST_F(PulseSinkTest, MissingServerOrSinkIsAClearError)
{
    PulseSink noSink("no_such_sink");
    ErrorOr<void> error = noSink.Prepare();
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(error.GetError().message, "the PulseAudio server has no sink named 'no_such_sink'");
    ErrorOr<void> open = noSink.Open(FormatWith(2048));
    ASSERT_TRUE(open.IsError());
    EXPECT_EQ(open.GetError().message, "the PulseAudio server has no sink named 'no_such_sink'");

    const std::string& address = server->Address();
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    PulseSink absent;
    ErrorOr<void> probe = absent.Prepare();
    open = absent.Open(FormatWith(2048));
    bool answers = platform::PulseServerAnswers();
    setenv("PULSE_SERVER", address.c_str(), 1);
    ASSERT_TRUE(probe.IsError() && open.IsError());
    EXPECT_EQ(probe.GetError().message,
              "cannot connect to the PulseAudio server: Connection refused");
    EXPECT_EQ(open.GetError().message,
              "cannot connect to the PulseAudio server: Connection refused");
    EXPECT_FALSE(answers);
    EXPECT_TRUE(platform::PulseServerAnswers());
}

// A server that goes away mid-stream fails the next writes with one line,
// and the sink closes cleanly after it.
TEST_F(PulseSinkTest, LostServerIsAWriteError)
{
    std::string why;
    std::unique_ptr<PulseServer> doomed = PulseServer::Start(&why);
    ASSERT_NE(doomed, nullptr) << why;
    PulseSink sink(PulseServer::kSinkName);
    ErrorOr<void> error = sink.Open(FormatWith(2048));
    ASSERT_TRUE(Succeeded(error));
    PlayPaced(sink, 0, 10, 256);
    doomed->Kill();

    std::vector<float> block = SignalBlock(0, 256);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (!error.IsError() && Clock::now() < deadline) {
        error = sink.Write(block.data(), 256);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(error.IsError()) << "writes went on after the server died";
    EXPECT_EQ(error.GetError().message,
              "cannot write to the PulseAudio server: Connection terminated");
    ErrorOr<void> flushed = sink.Flush();
    ASSERT_TRUE(flushed.IsError());
    EXPECT_EQ(flushed.GetError().message,
              "cannot drain the PulseAudio stream: Connection terminated");
    EXPECT_TRUE(Succeeded(sink.Close()));
}

// The plan for buffers from a frame to a mebibyte, at rates and channel
// counts from the smallest to the largest a server takes: the target holds
// a device request and the margin, and the stream restarts only on all of
// it; the latency is the target's, the device's and a buffer; the ring
// holds the first feed and what a producer hands out beyond the target,
// all in whole frames and within what a server queues for one stream.
TEST(PulseBufferPlanTest, TheStreamHoldsARequestAndTheRingWhatAProducerSendsAhead)
{
    constexpr uint64 kMaxQueue = 4 * 1024 * 1024;
    constexpr uint64 kMaxRing = 64u << 20;
    struct Case {
        uint32 rate;
        uint32 channels;
        uint64 bufferBytes;
    } cases[] = {
        {44100, 2, 0},     {44100, 2, 8},         {44100, 2, 512},        {44100, 2, 2048},
        {44100, 2, 65536}, {44100, 2, 1 << 20},   {8000, 1, 4},           {8000, 1, 1 << 20},
        {48000, 8, 12},    {384000, 32, 1 << 20}, {44100, 2, UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " frames/s, " << c.channels << " channels, "
                                        << c.bufferBytes << " bytes a buffer");
        const uint32 frameBytes = c.channels * sizeof(float);
        PulseBufferPlan plan =
            PlanPulseBuffer(c.rate, frameBytes, c.bufferBytes, PulseSink::kDeviceLatency);
        auto bytesOf = [&](bigtime_t usec) {
            return (static_cast<uint64>(usec) * c.rate + 999999) / 1000000 * frameBytes;
        };
        const uint64 limit = kMaxQueue / frameBytes * frameBytes;
        uint64 buffer = std::max<uint64>(c.bufferBytes / frameBytes, 1) * frameBytes;
        buffer = std::min(c.bufferBytes == 0 ? bytesOf(PulseSink::kAssumedBuffer) : buffer, limit);
        EXPECT_EQ(plan.buffer, buffer);
        bigtime_t bufferTime = static_cast<bigtime_t>(buffer / frameBytes * 1000000 / c.rate);
        bigtime_t latency =
            2 * PulseSink::kDeviceLatency + PulseSink::kSchedulingMargin + bufferTime;
        EXPECT_GE(plan.latency, latency);
        EXPECT_LE(plan.latency, latency + 1);
        for (uint32 size : {plan.tlength, plan.prebuf, plan.minreq, plan.maxlength, plan.start}) {
            EXPECT_EQ(size % frameBytes, 0u);
            EXPECT_GT(size, 0u);
        }
        EXPECT_EQ(plan.prebuf, plan.tlength);
        EXPECT_EQ(plan.minreq, bytesOf(PulseSink::kDeviceLatency));
        EXPECT_EQ(plan.tlength,
                  std::min(limit, plan.minreq + bytesOf(PulseSink::kSchedulingMargin)));
        EXPECT_LE(plan.tlength, plan.maxlength);
        EXPECT_LE(plan.maxlength, kMaxQueue);

        // The first feed waits for a producer's second wake: the target and
        // more than a wake hands out (its look-ahead, the latency and the
        // output's margin or 100 ms, and a buffer). The ring holds that, one
        // wake's more, and two buffers that come together.
        uint64 ahead = bytesOf(std::max<bigtime_t>(plan.latency + 20000, 100000));
        uint64 start = plan.tlength + ahead + buffer;
        uint64 needed = start + ahead + 2 * buffer;
        if (needed > kMaxRing) {
            EXPECT_EQ(plan.ring, 0u);
            continue;
        }
        ASSERT_NE(plan.ring, 0u);
        EXPECT_EQ(plan.ring & (plan.ring - 1), 0u) << plan.ring << " is not a power of two";
        EXPECT_GE(plan.ring, needed);
        EXPECT_LT(plan.ring, std::max<uint64>(2 * needed, 4096));
        EXPECT_EQ(plan.start, start);
    }

    // A device that says it holds for ever makes the stream as long as a
    // server keeps one, and its ring more than the sink allocates.
    PulseBufferPlan forever = PlanPulseBuffer(44100, 8, 2048, INT64_MAX);
    EXPECT_GT(forever.latency, 0);
    EXPECT_EQ(forever.tlength, kMaxQueue);
    EXPECT_EQ(forever.maxlength, kMaxQueue);
    EXPECT_EQ(forever.ring, 0u);
}

// A server that stops taking audio fills the ring: the writer is told the
// sink is full before a write would wait, writes up to then go straight
// into the ring, and once the server goes on the stream drains whole.
TEST_F(PulseSinkTest, AStalledServerFillsTheRingAndFullSaysSo)
{
    std::string why;
    std::unique_ptr<PulseServer> stalling = PulseServer::Start(&why);
    ASSERT_NE(stalling, nullptr) << why;
    constexpr uint32 kFrames = 256;
    PulseSink sink(PulseServer::kSinkName);
    ErrorOr<void> error = sink.Open(FormatWith(kFrames * kFrameBytes));
    ASSERT_TRUE(Succeeded(error));
    PlayPaced(sink, 0, kRate / 2 / kFrames, kFrames);
    stalling->Freeze();

    PulseBufferPlan plan =
        PlanPulseBuffer(kRate, kFrameBytes, kFrames * kFrameBytes, PulseSink::kDeviceLatency);
    std::vector<float> block = SignalBlock(0, kFrames);
    size_t written = 0;
    const size_t most = plan.ring / kFrameBytes / kFrames + 1;
    while (!sink.Full(kFrames) && written < most) {
        error = sink.Write(block.data(), kFrames);
        ASSERT_TRUE(Succeeded(error));
        written++;
    }
    EXPECT_TRUE(sink.Full(kFrames)) << written << " buffers written to a stalled server";
    stalling->Thaw();
    EXPECT_TRUE(Succeeded(sink.Flush()));
    EXPECT_TRUE(Succeeded(sink.Close()));
}

}  // namespace
