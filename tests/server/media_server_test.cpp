// The built media server end to end: what it streams to a WAV file and to a
// PulseAudio server, the trace of the connection, the parameter settings it
// takes by name, and what a signal or a kill in the middle of a real-time
// run leaves behind.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ChildProcess.h"
#include "Eventually.h"
#include "PulseServer.h"
#include "ReferenceSynth.h"
#include "StallRun.h"
#include "TempDir.h"
#include "linux/ParameterText.h"

namespace {

namespace fs = std::filesystem;

const std::string kServer = ORVALIN_BIN_DIR "/media_server";

struct WavContents {
    bool opened = false;
    std::string error;
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> samples;  // interleaved, as in the file
};

WavContents ReadWav(const fs::path& path)
{
    WavContents wav;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        wav.error = sf_strerror(nullptr);
        return wav;
    }
    wav.opened = true;
    wav.rate = info.samplerate;
    wav.channels = info.channels;
    wav.format = info.format;
    wav.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(file, wav.samples.data(), info.frames);
    wav.samples.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    sf_close(file);
    return wav;
}

// The first `count` floats that the node sends. The connection's timing pass
// has already used up one buffer's worth of phase, so the stream starts with
// the second buffer ever filled.
std::vector<float> ExpectedStream(const SynthInputs& in, size_t count)
{
    const size_t perBuffer = in.bufferSize / 4;
    std::vector<float> buffer(perBuffer);
    double phase = 0;
    ReferenceFill(in, buffer.data(), &phase);
    std::vector<float> stream;
    stream.reserve(count + perBuffer);
    while (stream.size() < count) {
        ReferenceFill(in, buffer.data(), &phase);
        stream.insert(stream.end(), buffer.begin(), buffer.end());
    }
    stream.resize(count);
    return stream;
}

// Index of the first float whose bits differ, or -1 when all agree.
long FirstDifference(const std::vector<float>& got, const std::vector<float>& want)
{
    for (size_t i = 0; i < got.size() && i < want.size(); i++) {
        // Bit for bit, on purpose.
        // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    }
    return got.size() == want.size() ? -1 : static_cast<long>(std::min(got.size(), want.size()));
}

uintmax_t SizeOf(const fs::path& path)
{
    std::error_code error;
    uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

class MediaServerTest : public testing::Test {
protected:
    void SetUp() override { folder = temp.Path(); }

    // The server's command line: its own socket, then `args`.
    std::vector<std::string> Command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {kServer, "--socket", (folder / "socket").string()});
        return args;
    }

    TempDir temp{"orvalin-e2e"};
    fs::path folder;
};

// Two seconds rendered offline, read back and compared bit for bit with the
// synthesis, for the default connection and for one that the output fixes.
TEST_F(MediaServerTest, OfflineWavHoldsTheExactSynthesis)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        SynthInputs synth;  // what the stream must have been made with
        int channels;
        // The connection's trace; the two numbers are the measured time of
        // the timing pass and the buffer count.
        const char* connectTrace;
    };
    const Case cases[] = {
        {"defaults",
         {},
         {},
         2,
         "OrvalinNode::Connect()\n"
         "\tdownstream latency = 0usec\n"
         "\tbuffer-filling took %ld usec on this machine\n"
         "\tbufferlength: 2048\n\tframesPerBuffer: 256\n"
         "OrvalinNode::AllocateBuffers\n"
         "\tlatency = 0usec, buffer duration = 5804usec\n"
         "\tcreating group of %ld buffers, size = 2048\n"},
        {"48k mono 4096-byte buffers, gain and pulse width",
         {"--rate", "48000", "--channels", "1", "--buffer-bytes", "4096", "--set", "gain=0.5",
          "--set", "pulse-width=25"},
         {.frameRate = 48000,
          .bufferSize = 4096,
          .channelCount = 1,
          .gain = 0.5f,
          .pulseWidth = 25},
         1,
         "OrvalinNode::Connect()\n"
         "\tdownstream latency = 0usec\n"
         "\tbuffer-filling took %ld usec on this machine\n"
         "\tbufferlength: 4096\n\tframesPerBuffer: 1024\n"
         "OrvalinNode::AllocateBuffers\n"
         "\tlatency = 0usec, buffer duration = 21333usec\n"
         "\tcreating group of %ld buffers, size = 4096\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path wavPath = folder / "render.wav";
        std::vector<std::string> args = {"--offline", "--seconds", "2", "--output",
                                         "wav:" + wavPath.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished run = RunChild(Command(args));
        ASSERT_EQ(run.exitCode, 0) << run.err;

        WavContents wav = ReadWav(wavPath);
        ASSERT_TRUE(wav.opened) << wav.error;
        EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(wav.rate, static_cast<int>(c.synth.frameRate));
        EXPECT_EQ(wav.channels, c.channels);
        size_t frames = 2 * static_cast<size_t>(c.synth.frameRate);
        ASSERT_EQ(wav.samples.size(), frames * static_cast<size_t>(c.channels));
        EXPECT_EQ(FirstDifference(wav.samples, ExpectedStream(c.synth, wav.samples.size())), -1);

        // The connection's trace, in order; the group covers the measured
        // latency in whole buffer durations, plus two.
        size_t at = run.out.find("OrvalinNode::Connect()\n");
        size_t tookAt = run.out.find("\tbuffer-filling took ", at);
        ASSERT_NE(tookAt, std::string::npos) << run.out;
        long took = -1;
        ASSERT_EQ(std::sscanf(run.out.c_str() + tookAt, "\tbuffer-filling took %ld", &took), 1);
        long duration = c.synth.bufferSize / 4 / static_cast<long>(c.synth.channelCount) *
            1000000L / static_cast<long>(c.synth.frameRate);
        char expected[512];
        std::snprintf(expected, sizeof(expected), c.connectTrace, took, took / duration + 2);
        EXPECT_EQ(run.out.substr(at, std::strlen(expected)), expected);
        EXPECT_NE(run.err.find("media_server: " + std::to_string(frames) + " frames in "),
                  std::string::npos)
            << run.err;
        fs::remove(wavPath);
    }
}

// Each form of duration ends an offline render on its exact frame, a frame
// count at whatever rate the connection has; a buffer size in frames
// becomes bytes at the connection's channel count.
TEST_F(MediaServerTest, DurationsAndBufferFramesAreExactInTheFile)
{
    struct Case {
        std::vector<std::string> args;
        size_t frames;
        int channels;
        const char* bufferTrace;  // the connection's buffer size, in the trace
    };
    const Case cases[] = {
        {{"--duration", "44100f", "--rate", "48000"}, 44100, 2, "\tbufferlength: 2048\n"},
        {{"--duration", "0:01.5"}, 66150, 2, "\tbufferlength: 2048\n"},
        // 2.40975 s at 48000 frames per second are 115668 frames, which a
        // product of doubles makes 115667.
        {{"--seconds", "2.40975", "--rate", "48000"}, 115668, 2, "\tbufferlength: 2048\n"},
        {{"--seconds", "2409750us", "--rate", "48000"}, 115668, 2, "\tbufferlength: 2048\n"},
        {{"--duration", "1000f", "--buffer-frames", "100"},
         1000,
         2,
         "\tbufferlength: 800\n\tframesPerBuffer: 100\n"},
        {{"--duration", "1000f", "--buffer-frames", "100", "--channels", "1"},
         1000,
         1,
         "\tbufferlength: 400\n\tframesPerBuffer: 100\n"},
    };
    fs::path wavPath = folder / "exact.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"--offline", "--output", "wav:" + wavPath.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished run = RunChild(Command(args));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.bufferTrace), std::string::npos) << run.out;
        WavContents wav = ReadWav(wavPath);
        ASSERT_TRUE(wav.opened) << wav.error;
        EXPECT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.samples.size(), c.frames * static_cast<size_t>(c.channels));
        fs::remove(wavPath);
    }
}

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        count++;
    return count;
}

// Settings by the names the node's web gives, however they are spelled,
// reach the node before its first buffer, offline and in real time: the
// file holds the exact synthesis at the values set, the last of a repeated
// one among them, and the node takes one change per parameter.
TEST_F(MediaServerTest, SettingsByNameReachTheNodeBeforeItsFirstBuffer)
{
    const SynthInputs synth{.gain = 0.25f, .pulseWidth = 12.5f};
    for (const char* mode : {"--offline", "--run-mode=increase-latency"}) {
        SCOPED_TRACE(mode);
        fs::path wavPath = folder / "set.wav";
        Finished run = RunChild(
            Command({mode, "--seconds", "0.5", "--output", "wav:" + wavPath.string(), "--set",
                     "gain=0.9", "--set", "PULSE_WIDTH=12.5", "--set", "midi-channel=16", "--set",
                     // 0.25 as a level, "-12.0412 dB".
                     "Gain=" + platform::FormatLevel(0.25f)}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(CountOf(run.out, "OrvalinNode::SetParameterValue()\n"), 3u) << run.out;

        WavContents wav = ReadWav(wavPath);
        ASSERT_TRUE(wav.opened) << wav.error;
        ASSERT_EQ(wav.samples.size(), 22050u * 2);
        EXPECT_EQ(FirstDifference(wav.samples, ExpectedStream(synth, wav.samples.size())), -1);
        fs::remove(wavPath);
    }
}

// A name that the node's web does not have, or a value that it refuses, is
// one line and exit 1 once the nodes are made: nothing is connected or
// streamed, and no file is left.
TEST_F(MediaServerTest, AnUnknownNameOrARefusedValueEndsTheRunWithOneLine)
{
    struct Case {
        const char* setting;
        std::string line;
    };
    const Case cases[] = {
        {"volume=0.5",
         "media_server: --set volume=0.5: no node has a parameter named "
         "\"volume\" (they have Gain, Pulse Width, MIDI Channel)\n"},
        {"pulse-width=2",
         "media_server: --set pulse-width=2: Pulse Width takes a value from 5 to 95, not 2\n"},
        {"gain=loud",
         "media_server: --set gain=loud: \"loud\" is no value for Gain: a number, or a level "
         "such as -6dB or -inf dB, is expected\n"},
        {"gain=+3dB",
         "media_server: --set gain=+3dB: Gain takes a value from 0 to 1 (-inf to 0 dB), not "
         "+3dB (1.4125376)\n"},
        {"MIDI_Channel=17",
         "media_server: --set MIDI_Channel=17: MIDI Channel takes one of its "
         "items 1 to 16, not 17\n"},
    };
    fs::path wavPath = folder / "never.wav";
    for (const char* mode : {"--offline", "--run-mode=increase-latency"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.setting);
            Finished run =
                RunChild(Command({mode, "--seconds", "1", "--output", "wav:" + wavPath.string(),
                                  "--set", "gain=0.5", "--set", c.setting}));
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_EQ(run.err, c.line);
            EXPECT_EQ(run.out.find("OrvalinNode::Connect()"), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("SetParameterValue"), std::string::npos) << run.out;
            EXPECT_FALSE(fs::exists(wavPath));
            EXPECT_FALSE(fs::exists(folder / "socket"));
        }
    }
}

// A real-time WAV run with no end, stopped in the middle: SIGTERM ends it
// cleanly, SIGKILL still leaves a file that reads back. Either way the file
// holds the start of the exact stream.
TEST_F(MediaServerTest, SignalInTheMiddleOfARealTimeRunLeavesAReadableFile)
{
    // Header plus a tenth of a second of stereo float frames.
    constexpr uintmax_t kSomeAudio = 44 + 4410 * 8;
    struct Case {
        int signal;
        int exitCode;  // -1: killed
    };
    for (Case c : {Case{SIGTERM, 0}, Case{SIGKILL, -1}}) {
        SCOPED_TRACE(strsignal(c.signal));
        fs::path wavPath = folder / "live.wav";
        ChildProcess server(Command({"--output", "wav:" + wavPath.string()}));
        ASSERT_TRUE(Eventually([&] { return SizeOf(wavPath) > kSomeAudio; }))
            << "no audio reached " << wavPath;
        kill(server.Pid(), c.signal);
        Finished run = server.Finish();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.signal == SIGTERM) {
            EXPECT_NE(run.err.find(" late, "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(", to wav:"), std::string::npos) << run.err;
            EXPECT_NE(run.out.find("OrvalinNode::Disconnect()\n"), std::string::npos);
        }

        WavContents wav = ReadWav(wavPath);
        ASSERT_TRUE(wav.opened) << wav.error;
        EXPECT_EQ(wav.rate, 44100);
        EXPECT_EQ(wav.channels, 2);
        EXPECT_GE(wav.samples.size(), 4410u * 2);
        EXPECT_EQ(FirstDifference(wav.samples, ExpectedStream({}, wav.samples.size())), -1);
        fs::remove(wavPath);
    }
}

// Rising edges of a recorded channel, as sample indices.
std::vector<size_t> RisingEdges(const std::vector<float>& channel)
{
    std::vector<size_t> edges;
    for (size_t i = 1; i < channel.size(); i++) {
        if (channel[i - 1] < 0 && channel[i] > 0)
            edges.push_back(i);
    }
    return edges;
}

// Records the null sink's monitor of a private PulseAudio server into a file
// while it runs; raw stereo float frames at the server's rate.
class MonitorRecording {
public:
    MonitorRecording(const std::string& server, const fs::path& file)
        : fFile(file),
          fParec({"parec", "--raw", std::string("--device=") + PulseServer::kSinkName + ".monitor",
                  "--format=float32le", "--rate=" + std::to_string(PulseServer::kRate),
                  "--channels=" + std::to_string(PulseServer::kChannels), "--latency-msec=20"},
                 {.env = {"PULSE_SERVER=" + server}, .stdoutPath = file.string()})
    {
    }
    ~MonitorRecording() { Stop(); }

    bool Started() const { return fParec.Pid() > 0; }

    // Ends the recording; answers the samples of the left channel.
    std::vector<float> Stop()
    {
        if (fParec.Pid() > 0) {
            fParec.Signal(SIGINT);
            fParec.Finish();
        }
        std::ifstream in(fFile, std::ios::binary);
        std::string bytes(std::istreambuf_iterator<char>(in), {});
        size_t frames = bytes.size() / (sizeof(float) * PulseServer::kChannels);
        std::vector<float> left(frames);
        for (size_t i = 0; i < frames; i++)
            std::memcpy(&left[i], bytes.data() + i * sizeof(float) * PulseServer::kChannels,
                        sizeof(float));
        return left;
    }

private:
    fs::path fFile;
    ChildProcess fParec;
};

// One second played in real time to a private PulseAudio server, recorded
// from its monitor: a 440 Hz pulse wave at the gain that was set.
TEST_F(MediaServerTest, RealTimePulseRunSoundsAt440HzAtTheSetGain)
{
    if (!PulseServer::Installed())
        GTEST_SKIP() << "no pulseaudio program";
    std::string whyNot;
    std::unique_ptr<PulseServer> pulse = PulseServer::Start(&whyNot);
    ASSERT_NE(pulse, nullptr) << whyNot;

    fs::path recorded = folder / "monitor.raw";
    MonitorRecording recording(pulse->Address(), recorded);
    ASSERT_TRUE(recording.Started());
    // The monitor delivers silence from the moment the recorder is in.
    ASSERT_TRUE(Eventually([&] { return SizeOf(recorded) > 0; })) << "parec recorded nothing";

    constexpr float kGain = 0.3f;
    Finished run = RunChild(Command(
        {"--output", "pulse", "--seconds", "1", "--set", "Gain=0.3", "--set", "Pulse Width=50"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("media_server: 44100 frames in "), std::string::npos) << run.err;
    // The monitor hands over what was played a little later: the recording
    // goes on for a tenth of a second more, so that the tone's tail is in.
    uintmax_t played = SizeOf(recorded);
    ASSERT_TRUE(Eventually([&] { return SizeOf(recorded) > played + 4410 * 8; }));
    std::vector<float> left = recording.Stop();

    // The tone is where the samples are not silent. At the server's rate of
    // 44,100 frames per second it lasts one second, less what the monitor
    // misses when the server rewinds its sink for the new stream (a few
    // milliseconds at its start).
    size_t first = 0, last = 0, loud = 0;
    for (size_t i = 0; i < left.size(); i++) {
        if (left[i] == 0.0f)
            continue;
        if (loud++ == 0)
            first = i;
        last = i;
        EXPECT_EQ(std::fabs(left[i]), kGain) << "at " << i;
        if (std::fabs(left[i]) != kGain)
            break;
    }
    ASSERT_GT(loud, 0u) << "the monitor heard nothing in " << left.size() << " frames";
    EXPECT_EQ(last + 1 - first, loud) << "silence inside the tone";
    EXPECT_LE(loud, 44100u);
    EXPECT_GE(loud, 44100u * 9 / 10);

    std::vector<size_t> edges = RisingEdges(std::vector<float>(
        left.begin() + static_cast<long>(first), left.begin() + static_cast<long>(last) + 1));
    ASSERT_GE(edges.size(), 400u);
    double period =
        static_cast<double>(edges.back() - edges.front()) / static_cast<double>(edges.size() - 1);
    EXPECT_NEAR(PulseServer::kRate / period, 440.0, 0.5);
}

// Two seconds to a PulseAudio server that takes frames at its own pace: every
// buffer in time, none missing for want of a free one, in a run mode that
// keeps the latency and in one that skips.
TEST_F(MediaServerTest, RealTimePulseRunKeepsUpWithTheServer)
{
    if (!PulseServer::Installed())
        GTEST_SKIP() << "no pulseaudio program";
    std::string whyNot;
    std::unique_ptr<PulseServer> pulse = PulseServer::Start(&whyNot);
    ASSERT_NE(pulse, nullptr) << whyNot;

    for (const char* mode : {"increase-latency", "drop-data"}) {
        SCOPED_TRACE(mode);
        Finished run =
            RunChild(Command({"--output", "pulse", "--seconds", "2", "--run-mode", mode}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Every frame reached the device and no buffer was missing: a stream
        // that lost pace with the device runs dry of buffers and falls
        // short. Late buffers are the benchmark's to count, not a test's.
        EXPECT_NE(run.err.find("media_server: 88200 frames in 345 buffers, "), std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.find("Failed to get buffer."), std::string::npos);
    }
}

// The PulseAudio server stops for a moment in the middle of a run in the
// default run mode: the run costs its producer one late notice, keeps its
// pace, ends on time, loses at most the stall, and a change timed for later
// lands at its time.
TEST_F(MediaServerTest, RealTimePulseRunSurvivesAStalledServer)
{
    if (!PulseServer::Installed())
        GTEST_SKIP() << "no pulseaudio program";
    for (double stall : {0.2, 0.5, 1.5}) {
        SCOPED_TRACE(std::to_string(stall) + " s stall");
        std::string whyNot;
        std::unique_ptr<PulseServer> pulse = PulseServer::Start(&whyNot);
        ASSERT_NE(pulse, nullptr) << whyNot;
        fs::path recorded = folder / "stalled.raw";
        MonitorRecording recording(pulse->Address(), recorded);
        ASSERT_TRUE(recording.Started());
        ASSERT_TRUE(Eventually([&] { return SizeOf(recorded) > 0; })) << "parec recorded nothing";
        stall_test::StallRun stalled = stall_test::RunThroughAStall(
            Command({"--output", "pulse"}), (folder / "socket").string(), stall,
            [&](bool stop) { stop ? pulse->Freeze() : pulse->Thaw(); });
        uintmax_t played = SizeOf(recorded);
        Eventually([&] { return SizeOf(recorded) > played + 4410 * 8; });
        stall_test::ExpectSurvived(stalled, stall_test::Hear(recording.Stop()), stall);
    }
}

// A pulse sink that the server does not have is refused before anything is
// set up.
TEST_F(MediaServerTest, UnknownPulseSinkFailsWithOneLine)
{
    if (!PulseServer::Installed())
        GTEST_SKIP() << "no pulseaudio program";
    std::string whyNot;
    std::unique_ptr<PulseServer> pulse = PulseServer::Start(&whyNot);
    ASSERT_NE(pulse, nullptr) << whyNot;

    Finished run = RunChild(Command({"--output", "pulse:no_such_sink", "--seconds", "1"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("media_server: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("no_such_sink"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out, "");
}

// The scheduling policies of a process's threads, read from /proc: the
// 41st field of each thread's stat line (1 is SCHED_FIFO).
std::vector<int> ThreadPolicies(pid_t pid)
{
    std::vector<int> policies;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "stat");
        std::string line((std::istreambuf_iterator<char>(in)), {});
        size_t at = line.rfind(')');
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at + 2));
        std::string field;
        // Fields after the command start at the third.
        for (int i = 3; i <= 41 && fields >> field; i++) {
            if (i == 41)
                policies.push_back(std::stoi(field));
        }
    }
    return policies;
}

// A real-time run asks for real-time scheduling for its node threads; where
// the system does not grant it, it says so once and plays all the same.
TEST_F(MediaServerTest, RealTimeRunTakesRealTimeSchedulingWhereGranted)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, which may grant real-time scheduling and drop to another user";
    {
        ChildProcess server(Command({"--output", "null", "--seconds", "3"}));
        // Two node threads at SCHED_FIFO: the tone node's and the output's.
        EXPECT_TRUE(Eventually([&] {
            std::vector<int> policies = ThreadPolicies(server.Pid());
            return std::count(policies.begin(), policies.end(), SCHED_FIFO) == 2;
        }));
        kill(server.Pid(), SIGTERM);
        Finished run = server.Finish();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err.find("real-time scheduling"), std::string::npos) << run.err;
    }

    // Another user with no RLIMIT_RTPRIO is refused it.
    if (RunChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                  "/usr/bin/test", "-x", kServer})
            .exitCode != 0)
        GTEST_SKIP() << "the other user cannot run " << kServer;
    fs::permissions(folder, fs::perms::all);
    Finished run = RunChild({"/usr/bin/prlimit", "--rtprio=0", "/usr/bin/setpriv", "--reuid=65534",
                             "--regid=65534", "--clear-groups", kServer, "--socket",
                             (folder / "socket").string(), "--output", "null", "--seconds", "0.2"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string line = "media_server: real-time scheduling not granted (Operation not "
                             "permitted, RLIMIT_RTPRIO is 0): the nodes run at normal priority\n";
    size_t at = run.err.find(line);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("media_server: 8820 frames in "), std::string::npos) << run.err;
}

// SIGXCPU, which the kernel sends when a real-time thread passes
// RLIMIT_RTTIME's soft limit (and SIGKILL follows at the hard one): one
// line, every thread back at normal scheduling, and the run goes on.
TEST_F(MediaServerTest, SigxcpuDropsTheThreadsToNormalSchedulingAndTheRunGoesOn)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, which may grant real-time scheduling";
    ChildProcess server(Command({"--output", "null", "--seconds", "1"}));
    ASSERT_TRUE(Eventually([&] {
        std::vector<int> policies = ThreadPolicies(server.Pid());
        return std::count(policies.begin(), policies.end(), SCHED_FIFO) == 2;
    }));
    // Again a second later, as the kernel sends it: said once.
    kill(server.Pid(), SIGXCPU);
    EXPECT_TRUE(Eventually([&] {
        std::vector<int> policies = ThreadPolicies(server.Pid());
        return !policies.empty() && std::count(policies.begin(), policies.end(), SCHED_FIFO) == 0;
    }));
    kill(server.Pid(), SIGXCPU);
    Finished run = server.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string line = "media_server: a real-time thread ran past RLIMIT_RTTIME's soft "
                             "limit (SIGXCPU): 2 threads now run at normal priority\n";
    size_t at = run.err.find(line);
    EXPECT_NE(at, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("RLIMIT_RTTIME", at + line.size()), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("media_server: 44100 frames in "), std::string::npos) << run.err;
}

// The server stops every node and waits until each has handled its stop
// before it disconnects them, offline and in real time.
TEST_F(MediaServerTest, NodesHandleTheirStopBeforeTheyAreDisconnected)
{
    for (const char* mode : {"--offline", "--run-mode=increase-latency"}) {
        SCOPED_TRACE(mode);
        Finished run = RunChild(Command({mode, "--seconds", "0.3", "--output", "null"}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        size_t stop = run.out.find("Handling B_STOP event\n");
        size_t disconnect = run.out.find("OrvalinNode::Disconnect()\n");
        ASSERT_NE(stop, std::string::npos) << run.out;
        ASSERT_NE(disconnect, std::string::npos) << run.out;
        EXPECT_LT(stop, disconnect) << run.out;
    }
}

// A second server on a socket that a live one serves would play beyond
// every client's reach: it refuses, with one line, unless told to run
// without control clients.
TEST_F(MediaServerTest, ASecondServerOnALiveSocketRefusesToStart)
{
    ChildProcess first(Command({"--output", "null"}));
    fs::path socket = folder / "socket";
    ASSERT_TRUE(Eventually([&] { return fs::is_socket(socket); }));

    Finished second = RunChild(Command({"--output", "null", "--seconds", "0.1"}));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err,
              "media_server: a media server already listens on " + socket.string() +
                  ": give this server another socket with --socket PATH, or run it "
                  "without control clients with --no-control\n");

    Finished alone = RunChild(Command({"--output", "null", "--seconds", "0.1", "--no-control"}));
    EXPECT_EQ(alone.exitCode, 0) << alone.err;
    EXPECT_EQ(alone.err.find("control clients"), std::string::npos) << alone.err;
    kill(first.Pid(), SIGTERM);
    EXPECT_EQ(first.Finish().exitCode, 0);
}

// An offline render takes no control socket unless it is given one, so it
// runs beside a live server on the default socket; on that socket given,
// it is refused as a live one is.
TEST_F(MediaServerTest, AnOfflineRenderRunsBesideALiveServer)
{
    ChildProcess live(Command({"--output", "null"}));
    fs::path socket = folder / "socket";
    ASSERT_TRUE(Eventually([&] { return fs::is_socket(socket); }));
    std::vector<std::string> render = {kServer, "--offline", "--seconds",
                                       "0.1",   "--output",  "null"};

    // The live server's socket is this one's default.
    setenv("ORVALIN_MEDIA_SOCKET", socket.c_str(), 1);
    Finished beside = RunChild(render);
    unsetenv("ORVALIN_MEDIA_SOCKET");
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_EQ(beside.err.find("control clients"), std::string::npos) << beside.err;

    render.insert(render.end(), {"--socket", socket.string()});
    Finished taken = RunChild(render);
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_NE(taken.err.find("a media server already listens on " + socket.string()),
              std::string::npos)
        << taken.err;
    kill(live.Pid(), SIGTERM);
    EXPECT_EQ(live.Finish().exitCode, 0);
}

// -q says nothing of a run that went well, and only the error of one that
// did not; a trace asked for by name is still written.
TEST_F(MediaServerTest, QuietSaysNothingButErrors)
{
    std::string wav = (folder / "quiet.wav").string();
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    } cases[] = {
        {{"-q", "--offline", "--seconds", "0.5", "--output", wav}, 0, ""},
        {{"--quiet", "--seconds", "0.1", "--output", "null"}, 0, ""},
        {{"-q", "--offline", "--seconds", "0.1", "--output", "wav:-"}, 0, ""},
        {{"-q", "--offline", "--seconds", "0.1", "--output", wav, "--set", "gain=-inf dB"}, 0, ""},
        {{"-q", "--offline", "--seconds", "0.5", "--output", wav, "--set", "gain=2"},
         1,
         "media_server: --set gain=2: Gain takes a value from 0 to 1, not 2\n"},
        {{"-q", "--offline", "--seconds", "0.5", "--output", (folder / "no" / "x.wav").string()},
         1,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() - 1]);
        Finished run = RunChild(Command(c.arguments));
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        if (c.arguments.back() != "wav:-") {
            EXPECT_EQ(run.out, "");
        }
        if (c.exitCode == 0 || !c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        } else {
            // One line: why.
            ASSERT_FALSE(run.err.empty());
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
    std::string trace = (folder / "trace.txt").string();
    Finished traced = RunChild(
        Command({"-q", "--offline", "--seconds", "0.1", "--output", "null", "--trace", trace}));
    EXPECT_EQ(traced.exitCode, 0) << traced.err;
    EXPECT_EQ(traced.err, "");
    std::ifstream file(trace);
    std::string first;
    std::getline(file, first);
    EXPECT_EQ(first, "OrvalinNode::OrvalinNode()");
}

// The audio on standard output sends the trace to standard error, where
// the server writes its own lines: more trace than a stdio buffer holds,
// then the summary, and every line is whole.
TEST_F(MediaServerTest, TheTraceAndTheServersLinesShareStandardErrorInWholeLines)
{
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    ChildProcess server(Command({"--output", "-"}), {.stdoutFD = devNull});
    close(devNull);
    ASSERT_TRUE(server.WaitForError("media_server: streaming from"));
    // Each change writes four lines of trace, about 100 bytes.
    const std::string mediactl = ORVALIN_BIN_DIR "/mediactl";
    for (int i = 0; i < 100; i++) {
        Finished set = RunChild({mediactl, "--socket", (folder / "socket").string(), "set",
                                 "OrvalinNode", "gain", i % 2 ? "0.5" : "-20dB"});
        ASSERT_EQ(set.exitCode, 0) << set.err;
    }
    kill(server.Pid(), SIGTERM);
    Finished run = server.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_GT(run.err.size(), 8192u);
    std::istringstream lines(run.err);
    size_t summaries = 0;
    for (std::string line; std::getline(lines, line);) {
        size_t own = line.find("media_server: ");
        bool trace = line.rfind("OrvalinNode::", 0) == 0 || line.rfind('\t', 0) == 0 ||
            line.rfind("Handling ", 0) == 0;
        EXPECT_TRUE(own == 0 || (trace && own == std::string::npos)) << line;
        summaries += line.find(" frames in ") != std::string::npos;
    }
    EXPECT_EQ(summaries, 1u) << run.err;
}

}  // namespace
