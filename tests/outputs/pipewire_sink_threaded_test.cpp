// The PipeWire output against a daemon of the test's own: what it plays to
// a null sink comes back from the sink's monitor frame for frame, with no
// gap, at each buffer size; a starved stream, and one whose process the
// graph had to run without, count their gaps and their silence exactly; a
// missing daemon or target, a lost daemon and a format it cannot play are
// each one clear line.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "Formats.h"
#include "PipeWireServer.h"
#include "SilentServer.h"
#include "Succeeded.h"
#include "kit/TimeSource.h"
#include "outputs/OutputNode.h"
#include "outputs/PipeWireSink.h"

namespace {

using platform::ErrorOr;
using platform::PipeWireSink;
using platform::SinkLosses;
using Clock = std::chrono::steady_clock;

constexpr int kRate = PipeWireServer::kRate;
constexpr float kGain = 0.5f;

media_raw_audio_format AudioFormat(float rate, uint32 channels, uint32 bufferBytes)
{
    return RawFloatFormat(rate, channels, bufferBytes).u.raw_audio;
}

// A 440 Hz square at ±kGain, the right channel the left's negative: never
// 0, so that any silent frame in a recording is a gap.
std::vector<float> Tone(size_t frames, uint32 channels = 2)
{
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < frames; i++) {
        double cycles = static_cast<double>(i) * 440.0 / kRate;
        float value = cycles - std::floor(cycles) < 0.5 ? kGain : -kGain;
        for (uint32 c = 0; c < channels; c++)
            samples[i * channels + c] = c % 2 == 0 ? value : -value;
    }
    return samples;
}

// Real-time scheduling for the calling thread while it lives, where the
// system grants it, as the media server asks for its output's thread: on
// a busy machine the writes then come when they are due.
class ScopedRealTime {
public:
    ScopedRealTime()
    {
        pthread_getschedparam(pthread_self(), &fPolicy, &fParam);
        sched_param realTime{};
        realTime.sched_priority = 10;
        fChanged = pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
    }
    ~ScopedRealTime()
    {
        if (fChanged)
            pthread_setschedparam(pthread_self(), fPolicy, &fParam);
    }
    ScopedRealTime(const ScopedRealTime&) = delete;
    ScopedRealTime& operator=(const ScopedRealTime&) = delete;

private:
    int fPolicy = SCHED_OTHER;
    sched_param fParam{};
    bool fChanged = false;
};

// Writes frames [from, to) of a stereo signal in buffers of `bufferFrames`
// at real-time pace, as the output node does: each buffer as it falls due,
// the producer working the output's thread allowance ahead.
ErrorOr<void> WriteAtPace(PipeWireSink& sink, const std::vector<float>& signal, size_t from,
                          size_t to, size_t bufferFrames)
{
    ScopedRealTime realTime;
    auto lead = std::chrono::microseconds(platform::OutputNode::kProcessingLatency);
    auto start = Clock::now();
    for (size_t frame = from; frame < to; frame += bufferFrames) {
        size_t count = std::min(bufferFrames, to - frame);
        auto due =
            start + std::chrono::microseconds(static_cast<int64_t>(frame - from) * 1000000 / kRate);
        std::this_thread::sleep_until(due - lead);
        TRY(sink.Write(signal.data() + frame * 2, count));
    }
    return {};
}

// What a recording of the monitor holds between the first and the last
// frame of sound.
struct Heard {
    size_t frames = 0;  // frames of sound
    size_t gaps = 0;  // runs of silence between them
    size_t silentFrames = 0;  // frames in those runs
    // The first frame of sound that differs from the signal, or -1.
    long firstMismatch = -1;
};

Heard Analyse(const std::vector<float>& recorded, const std::vector<float>& signal)
{
    Heard heard;
    size_t frames = recorded.size() / 2;
    size_t first = 0, last = frames;
    auto silent = [&](size_t f) { return recorded[2 * f] == 0.0f && recorded[2 * f + 1] == 0.0f; };
    while (first < last && silent(first))
        first++;
    while (last > first && silent(last - 1))
        last--;
    bool inGap = false;
    for (size_t f = first; f < last; f++) {
        if (silent(f)) {
            heard.gaps += inGap ? 0 : 1;
            heard.silentFrames++;
            inGap = true;
            continue;
        }
        inGap = false;
        size_t k = heard.frames++;
        bool same = 2 * k + 1 < signal.size() && recorded[2 * f] == signal[2 * k] &&
            recorded[2 * f + 1] == signal[2 * k + 1];
        if (!same && heard.firstMismatch < 0)
            heard.firstMismatch = static_cast<long>(k);
    }
    return heard;
}

class PipeWireSinkTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (PipeWireServer::Installed(&missing))
            server = PipeWireServer::Start(&whyNot).release();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!PipeWireServer::Installed(&missing))
            GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
        ASSERT_NE(server, nullptr) << whyNot;
    }
    void TearDown() override
    {
        if (HasFailure() && server != nullptr)
            std::cerr << "PipeWire session log:\n" << server->Log();
    }

    static PipeWireServer* server;
    static std::string whyNot;
    static std::string missing;
};

PipeWireServer* PipeWireSinkTest::server = nullptr;
std::string PipeWireSinkTest::whyNot;
std::string PipeWireSinkTest::missing;

struct BufferCase {
    const char* name;
    uint32 bufferBytes;
    const char* target;  // empty: the default sink
};

void PrintTo(const BufferCase& c, std::ostream* out)
{
    *out << c.bufferBytes << "-byte buffers to " << (*c.target ? c.target : "the default sink");
}

class PipeWireBufferTest : public PipeWireSinkTest,
                           public testing::WithParamInterface<BufferCase> {};

TEST_P(PipeWireBufferTest, EveryFrameWrittenIsHeardInOrderWithNoGap)
{
    const BufferCase& c = GetParam();
    constexpr size_t kFrames = kRate;  // a second
    std::vector<float> signal = Tone(kFrames);
    PipeWireMonitor monitor;
    std::string why;
    ASSERT_TRUE(monitor.Start(3.0, &why)) << why;

    PipeWireSink sink(c.target);
    ASSERT_TRUE(Succeeded(sink.Prepare()));
    ErrorOr<void> error = sink.Open(AudioFormat(kRate, 2, c.bufferBytes));
    ASSERT_TRUE(Succeeded(error));
    EXPECT_EQ(sink.Describe(),
              *c.target == '\0' ? std::string("pipewire") : std::string("pipewire:") + c.target);
    size_t bufferFrames = c.bufferBytes / 8;
    bigtime_t bufferLength = static_cast<bigtime_t>(bufferFrames) * 1000000 / kRate;
    EXPECT_GT(sink.Latency(), bufferLength);
    // A buffer, two graph cycles of at least 40 ms and the margin.
    EXPECT_LT(sink.Latency(), bufferLength * 3 + 150000);

    // The node says who plays what, and how much latency it wants.
    std::map<std::string, std::string> props = PipeWireNodeProperties("orvalin");
    EXPECT_EQ(props["application.name"], "Orvalin");
    EXPECT_EQ(props["media.type"], "Audio");
    EXPECT_EQ(props["media.category"], "Playback");
    EXPECT_EQ(props["media.role"], "Test");
    // The buffer's length, but no graph cycle shorter than 40 ms (2048
    // frames at 44.1 kHz): the graph need not wake faster for a listener.
    EXPECT_EQ(props["node.latency"],
              std::to_string(std::max<size_t>(bufferFrames, 2048)) + "/44100");
    EXPECT_EQ(props["target.object"], c.target);

    error = WriteAtPace(sink, signal, 0, kFrames / 2, bufferFrames);
    ASSERT_TRUE(Succeeded(error));
    bigtime_t real = 0;
    uint64 played = 0;
    ASSERT_TRUE(sink.Position(&real, &played));
    EXPECT_LE(played, kFrames / 2);
    EXPECT_GT(played, 0u);
    EXPECT_LE(real, system_time());
    EXPECT_GT(real, system_time() - 500000);
    {
        // The writer's side of the buffer path allocates nothing.
        CountedAllocations counted;
        error = WriteAtPace(sink, signal, kFrames / 2, kFrames, bufferFrames);
        sink.Position(&real, &played);
        EXPECT_EQ(counted.Count(), 0u);
    }
    ASSERT_TRUE(Succeeded(error));
    error = sink.Flush();
    ASSERT_TRUE(Succeeded(error));
    SinkLosses losses = sink.Losses();
    ASSERT_TRUE(Succeeded(sink.Close()));
    std::vector<float> recorded = monitor.Stop();
    ASSERT_FALSE(monitor.Overflowed());

    Heard heard = Analyse(recorded, signal);
    EXPECT_EQ(heard.frames, kFrames);
    EXPECT_EQ(heard.gaps, 0u) << heard.silentFrames << " silent frames";
    EXPECT_EQ(heard.firstMismatch, -1);
    EXPECT_EQ(losses.underruns, 0u);
    EXPECT_EQ(losses.silentFrames, 0u);
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, PipeWireBufferTest,
                         testing::Values(BufferCase{"Frames64", 64 * 8, ""},
                                         BufferCase{"Bytes2048", 2048, PipeWireServer::kSinkName},
                                         BufferCase{"Bytes65536", 65536, ""}),
                         [](const testing::TestParamInfo<BufferCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(PipeWireSinkTest, AStarvedStreamCountsEachGapAndItsSilence)
{
    // Three stretches written at once, each long enough to start playback,
    // with the ring left to run dry between them and after the last.
    constexpr size_t kStretch = kRate * 3 / 10;
    std::vector<float> signal = Tone(3 * kStretch);
    PipeWireMonitor monitor;
    std::string why;
    ASSERT_TRUE(monitor.Start(4.0, &why)) << why;
    PipeWireSink sink;
    ErrorOr<void> error = sink.Open(AudioFormat(kRate, 2, 2048));
    ASSERT_TRUE(Succeeded(error));
    auto starve = [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(sink.Latency()) +
                                    std::chrono::milliseconds(300 + 150));
    };
    for (int stretch = 0; stretch < 3; stretch++) {
        error = sink.Write(signal.data() + stretch * kStretch * 2, kStretch);
        ASSERT_TRUE(Succeeded(error));
        starve();
    }
    error = sink.Flush();
    ASSERT_TRUE(Succeeded(error));
    SinkLosses losses = sink.Losses();
    ASSERT_TRUE(Succeeded(sink.Close()));
    std::vector<float> recorded = monitor.Stop();

    Heard heard = Analyse(recorded, signal);
    EXPECT_EQ(heard.frames, 3 * kStretch);
    EXPECT_EQ(heard.firstMismatch, -1);
    ASSERT_EQ(heard.gaps, 2u);
    EXPECT_GT(heard.silentFrames, static_cast<size_t>(kRate / 10));
    // The silence after the last stretch follows every frame: no loss.
    EXPECT_EQ(losses.underruns, heard.gaps);
    EXPECT_EQ(losses.silentFrames, heard.silentFrames);
    // Losses stay readable after Close, and the next connection starts anew.
    EXPECT_EQ(sink.Losses().underruns, 2u);
    error = sink.Open(AudioFormat(kRate, 2, 2048));
    ASSERT_TRUE(Succeeded(error));
    EXPECT_EQ(sink.Losses().underruns, 0u);
    EXPECT_TRUE(Succeeded(sink.Close()));
}

// The threads of a test process that has started none: ThreadSanitizer
// runs one of its own.
#if defined(__SANITIZE_THREAD__)
constexpr long kOwnThreads = 2;
#else
constexpr long kOwnThreads = 1;
#endif

// What a child process that played through the sink reports.
struct ChildReport {
    bool ok = false;
    uint64 underruns = 0;
    uint64 silentFrames = 0;
    char message[256] = {};
};

TEST_F(PipeWireSinkTest, CyclesTheGraphRanWithoutTheStreamCountAsAGap)
{
    // The stream plays from a child process, which is stopped for a fifth
    // of a second, its data thread with it, while the graph goes on. The
    // fork comes first, while this process has one thread.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                            std::filesystem::directory_iterator{}),
              kOwnThreads)
        << "the fork needs a process of one thread";
    constexpr size_t kFrames = kRate * 3 / 2;
    std::vector<float> signal = Tone(kFrames);
    int go[2], report[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte;
        ChildReport result;
        if (read(go[0], &byte, 1) == 1) {
            PipeWireSink sink;
            ErrorOr<void> error = sink.Open(AudioFormat(kRate, 2, 2048));
            if (!error.IsError())
                error = WriteAtPace(sink, signal, 0, kFrames, 256);
            if (!error.IsError())
                error = sink.Flush();
            SinkLosses losses = sink.Losses();
            (void)sink.Close();
            result.ok = !error.IsError();
            result.underruns = losses.underruns;
            result.silentFrames = losses.silentFrames;
            if (error.IsError())
                std::snprintf(result.message, sizeof(result.message), "%s",
                              error.GetError().message.c_str());
        }
        ssize_t written = write(report[1], &result, sizeof(result));
        _exit(written == sizeof(result) ? 0 : 1);
    }
    close(go[0]);
    close(report[1]);
    PipeWireMonitor monitor;
    std::string why;
    bool recording = monitor.Start(4.0, &why);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    kill(child, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(child, SIGCONT);
    ChildReport result;
    ssize_t got = read(report[0], &result, sizeof(result));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(recording) << why;
    std::vector<float> recorded = monitor.Stop();
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(result)));
    ASSERT_TRUE(result.ok) << result.message;

    Heard heard = Analyse(recorded, signal);
    EXPECT_EQ(heard.frames, kFrames);
    EXPECT_EQ(heard.firstMismatch, -1);
    ASSERT_EQ(heard.gaps, 1u);
    EXPECT_GT(heard.silentFrames, static_cast<size_t>(kRate / 10));
    EXPECT_EQ(result.underruns, 1u);
    EXPECT_EQ(result.silentFrames, heard.silentFrames);
}

struct LayoutCase {
    const char* name;
    float rate;
    uint32 channels;
};

void PrintTo(const LayoutCase& c, std::ostream* out)
{
    *out << c.channels << (c.channels == 1 ? " channel" : " channels") << " at " << c.rate << " Hz";
}

class PipeWireLayoutTest : public PipeWireSinkTest,
                           public testing::WithParamInterface<LayoutCase> {};

TEST_P(PipeWireLayoutTest, PlaysToItsEnd)
{
    const LayoutCase& c = GetParam();
    size_t frames = static_cast<size_t>(c.rate) / 4;
    std::vector<float> signal = Tone(frames, c.channels);
    PipeWireMonitor monitor;
    std::string why;
    ASSERT_TRUE(monitor.Start(2.0, &why)) << why;
    PipeWireSink sink;
    ErrorOr<void> error = sink.Open(AudioFormat(c.rate, c.channels, 1024 * c.channels * 4));
    ASSERT_TRUE(Succeeded(error));
    ASSERT_TRUE(Succeeded(sink.Write(signal.data(), frames)));
    error = sink.Flush();
    ASSERT_TRUE(Succeeded(error));
    EXPECT_EQ(sink.Losses().underruns, 0u);
    ASSERT_TRUE(Succeeded(sink.Close()));
    std::vector<float> recorded = monitor.Stop();
    size_t sounding = 0;
    for (size_t f = 0; f < recorded.size() / 2; f++)
        sounding += recorded[2 * f] != 0.0f || recorded[2 * f + 1] != 0.0f;
    // Converted to the sink's rate and layout: about as long as written.
    EXPECT_NEAR(static_cast<double>(sounding) / kRate, 0.25, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PipeWireLayoutTest,
    testing::Values(LayoutCase{"Mono", 44100, 1}, LayoutCase{"Surround51At48k", 48000, 6},
                    LayoutCase{"Surround71", 44100, 8}, LayoutCase{"ThreeUnpositioned", 44100, 3}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.name); });

TEST_F(PipeWireSinkTest, AMissingTargetOrDaemonIsOneClearLine)
{
    EXPECT_EQ(platform::PipeWireServerVersion().rfind("PipeWire 0.3.", 0), 0u)
        << platform::PipeWireServerVersion();
    PipeWireSink noTarget("no_such_sink");
    ErrorOr<void> prepared = noTarget.Prepare();
    ErrorOr<void> opened = noTarget.Open(AudioFormat(kRate, 2, 2048));
    ASSERT_TRUE(prepared.IsError() && opened.IsError());
    EXPECT_EQ(prepared.GetError().message,
              "the PipeWire daemon has no audio sink named 'no_such_sink'");
    EXPECT_EQ(opened.GetError().message, prepared.GetError().message);

    std::string remote = getenv("PIPEWIRE_REMOTE");
    setenv("PIPEWIRE_REMOTE", "orvalin-no-daemon", 1);
    PipeWireSink absent;
    prepared = absent.Prepare();
    opened = absent.Open(AudioFormat(kRate, 2, 2048));
    bool answers = platform::PipeWireServerAnswers();
    std::string version = platform::PipeWireServerVersion();
    setenv("PIPEWIRE_REMOTE", remote.c_str(), 1);
    ASSERT_TRUE(prepared.IsError() && opened.IsError());
    EXPECT_EQ(prepared.GetError().message, "cannot connect to the PipeWire daemon: Host is down");
    EXPECT_EQ(opened.GetError().message, prepared.GetError().message);
    EXPECT_FALSE(answers);
    EXPECT_EQ(version, "");
    EXPECT_TRUE(platform::PipeWireServerAnswers());

    // A socket that takes the connection and never answers: the client's
    // wait for its first answer ends on its timeout, with a line that says so.
    {
        SilentServer silent(std::string(getenv("PIPEWIRE_RUNTIME_DIR")) + "/orvalin-silent");
        setenv("PIPEWIRE_REMOTE", "orvalin-silent", 1);
        PipeWireSink unanswered;
        prepared = unanswered.Prepare();
        setenv("PIPEWIRE_REMOTE", remote.c_str(), 1);
    }
    ASSERT_TRUE(prepared.IsError());
    EXPECT_EQ(prepared.GetError().message,
              "cannot connect to the PipeWire daemon: it did not answer within a second");
}

// Tests that break a daemon of their own.
class PipeWireSinkOwnDaemonTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string missing, why;
        if (!PipeWireServer::Installed(&missing))
            GTEST_SKIP() << missing << " is not installed (scripts/setup.sh installs it)";
        server = PipeWireServer::Start(&why);
        ASSERT_NE(server, nullptr) << why;
    }

    std::unique_ptr<PipeWireServer> server;
};

TEST_F(PipeWireSinkOwnDaemonTest, ALostDaemonFailsTheWriteWithOneClearLine)
{
    std::vector<float> signal = Tone(kRate * 4);
    PipeWireSink sink;
    ErrorOr<void> error = sink.Open(AudioFormat(kRate, 2, 2048));
    ASSERT_TRUE(Succeeded(error));
    ASSERT_TRUE(Succeeded(WriteAtPace(sink, signal, 0, kRate / 4, 256)));
    server->KillDaemon();
    auto started = Clock::now();
    error = WriteAtPace(sink, signal, kRate / 4, signal.size() / 2, 256);
    ASSERT_TRUE(error.IsError()) << "writes went on after the daemon died";
    EXPECT_LT(Clock::now() - started,
              std::chrono::microseconds(PipeWireSink::kStallTimeout) + std::chrono::seconds(1));
    EXPECT_EQ(error.GetError().message, "lost the PipeWire daemon");
    EXPECT_EQ(sink.Flush().GetError().message, "lost the PipeWire daemon");
    EXPECT_TRUE(Succeeded(sink.Close()));
}

// The sink that the stream plays to goes away in the middle of a run: the
// write says so at once, not once the ring has stayed full for the stall's
// timeout.
TEST_F(PipeWireSinkOwnDaemonTest, ARemovedTargetFailsTheWriteAtOnce)
{
    std::vector<float> signal = Tone(kRate * 4);
    PipeWireSink sink;
    ErrorOr<void> error = sink.Open(AudioFormat(kRate, 2, 2048));
    ASSERT_TRUE(Succeeded(error));
    ASSERT_TRUE(Succeeded(WriteAtPace(sink, signal, 0, kRate / 4, 256)));
    ASSERT_TRUE(server->RemoveNullSink());
    auto removed = Clock::now();
    error = WriteAtPace(sink, signal, kRate / 4, signal.size() / 2, 256);
    ASSERT_TRUE(error.IsError()) << "writes went on after the sink was removed";
    EXPECT_LT(Clock::now() - removed, std::chrono::milliseconds(500));
    EXPECT_EQ(error.GetError().message,
              "the PipeWire daemon stopped playing the stream: its sink is gone");
    EXPECT_EQ(sink.Flush().GetError().message, error.GetError().message);
    EXPECT_TRUE(Succeeded(sink.Close()));
}

TEST_F(PipeWireSinkOwnDaemonTest, ADaemonWithoutASinkIsNotOffered)
{
    ASSERT_TRUE(server->RemoveNullSink());
    PipeWireSink sink;
    ErrorOr<void> error = sink.Prepare();
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(error.GetError().message, "the PipeWire daemon has no audio sink");
    EXPECT_FALSE(platform::PipeWireServerAnswers());
    EXPECT_NE(platform::PipeWireServerVersion(), "");
}

TEST_F(PipeWireSinkOwnDaemonTest, NoSessionManagerToLinkTheStreamIsOneClearLine)
{
    server->StopSessionManager();
    PipeWireSink sink;
    ErrorOr<void> error = sink.Open(AudioFormat(kRate, 2, 2048));
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(error.GetError().message,
              "the PipeWire daemon did not start the stream within 3 s: is its "
              "session manager (WirePlumber) running?");
}

// No daemon is needed: the format is refused before any connection.
TEST(PipeWireSinkFormatTest, AFormatItCannotPlayIsOneClearLine)
{
    struct Case {
        float rate;
        uint32 channels;
        uint32 bufferBytes;
        const char* message;
    } cases[] = {
        {0, 2, 2048, "PipeWire cannot play 0 frames/s of 2 channels"},
        {44100.5f, 2, 2048, "PipeWire cannot play 44100.5 frames/s of 2 channels"},
        {1e9f, 2, 2048, "PipeWire cannot play 1e+09 frames/s of 2 channels"},
        {44100, 0, 2048, "PipeWire cannot play 44100 frames/s of 0 channels"},
        {44100, 65, 2048, "PipeWire cannot play 44100 frames/s of 65 channels"},
        {44100, 2, 1u << 30, "PipeWire cannot hold buffers of 1073741824 bytes of 2 channels"},
    };
    for (const Case& c : cases) {
        PipeWireSink sink;
        ErrorOr<void> error = sink.Open(AudioFormat(c.rate, c.channels, c.bufferBytes));
        ASSERT_TRUE(error.IsError()) << c.message;
        EXPECT_EQ(error.GetError().message, c.message);
        EXPECT_EQ(error.GetError().code, B_MEDIA_BAD_FORMAT);
    }
    PipeWireSink closed;
    EXPECT_EQ(closed.Write(nullptr, 0).GetError().message, "the PipeWire stream is not open");
    EXPECT_TRUE(Succeeded(closed.Flush()));
    EXPECT_TRUE(Succeeded(closed.Close()));
}

}  // namespace
