// The media server's file outputs from the command line: the types and
// sample formats it takes, a WAV that sox reads without a warning, a WAV
// stream on standard output that sox, GStreamer, libsndfile and ffmpeg read
// from a pipe, a reader that closes the pipe early, a slow reader that
// slows a real-time stream without cutting it, the README's recipes for
// the usual tools, and where --trace sends the nodes' trace.

#include <fcntl.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "MonitorRecorder.h"
#include "PipeWireServer.h"
#include "PulseServer.h"
#include "TempDir.h"
#include "server/ServerOptions.h"

namespace {

using platform::CommandLine;
using platform::FileType;
using platform::OutputTarget;
using platform::SampleFormat;

const std::string kServer = ORVALIN_BIN_DIR "/media_server";
const std::string kImage = ORVALIN_BIN_DIR "/orvalin";
// A line of the nodes' trace.
constexpr const char* kTraceLine = "OrvalinNode::Connect()";

CommandLine Parse(std::vector<std::string> args)
{
    args.insert(args.begin(), "media_server");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return platform::ParseServerOptions(static_cast<int>(argv.size()), argv.data(), kImage);
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Samples {
    SF_INFO info{};
    std::vector<float> data;
    bool opened = false;
};

// Everything libsndfile reads from `file`, to its end.
Samples ReadAll(SNDFILE* file, const SF_INFO& info)
{
    Samples result;
    result.info = info;
    result.opened = file != nullptr;
    if (file == nullptr)
        return result;
    std::vector<float> block(4096 * static_cast<size_t>(info.channels));
    sf_count_t got;
    while ((got = sf_readf_float(file, block.data(), 4096)) > 0)
        result.data.insert(result.data.end(), block.begin(), block.begin() + got * info.channels);
    sf_close(file);
    return result;
}

Samples ReadFile(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    return ReadAll(file, info);
}

// libsndfile reading `bytes` from a pipe, as a program reads its standard
// input: a child process writes them into the pipe.
Samples ReadThroughPipe(const std::string& bytes)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t wrote = write(ends[1], bytes.data() + done, bytes.size() - done);
            if (wrote <= 0)
                _exit(1);
            done += static_cast<size_t>(wrote);
        }
        _exit(0);
    }
    close(ends[1]);
    SF_INFO info{};
    Samples result = ReadAll(sf_open_fd(ends[0], SFM_READ, &info, SF_TRUE), info);
    if (!result.opened)
        close(ends[0]);
    waitpid(child, nullptr, 0);
    return result;
}

// True when `program` is on the PATH.
bool Installed(const char* program)
{
    return RunChild({"/bin/sh", "-c", std::string("command -v ") + program}).exitCode == 0;
}

// Interleaved samples that sound (are not 0) but not at exactly ±gain.
size_t OffLevel(const std::vector<float>& samples, float gain)
{
    size_t off = 0;
    for (float sample : samples) {
        if (sample != 0.0f && std::fabs(sample) != gain)
            off++;
    }
    return off;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() &&
        (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

class FileOutputTest : public testing::Test {
protected:
    TempDir temp{"orvalin-files"};

    // The server's command line, on a socket of this test's own.
    std::vector<std::string> Command(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {kServer, "--socket", temp / "socket"});
        return args;
    }
    // The same as one shell word list, for a pipeline.
    std::string Shell(const std::vector<std::string>& args) const
    {
        std::string line;
        for (const std::string& arg : Command(args))
            line += Quoted(arg) + " ";
        return line;
    }
    Finished Pipeline(const std::string& line) const { return RunChild({"/bin/sh", "-c", line}); }
    // Runs the server with its standard output on a pipe that `read`
    // reads to its end, at the reader's own pace; `*bytes` gets what it read.
    Finished RunIntoReader(const std::vector<std::string>& args,
                           const std::function<void(int fd, std::string* into)>& read,
                           std::string* bytes) const
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return {};
        ChildProcess server(Command(args), {.stdoutFD = ends[1]});
        close(ends[1]);
        read(ends[0], bytes);
        close(ends[0]);
        return server.Finish();
    }
};

TEST(FileOutputOptions, TypesComeFromTheExtensionOrThePrefixAndBadOnesGiveOneLine)
{
    struct Good {
        std::vector<std::string> args;
        FileType type;
        SampleFormat sample;
        std::string target;
    } goods[] = {
        {{"--output", "tone.flac"}, FileType::Flac, SampleFormat::S24, "tone.flac"},
        {{"--output", "tone.flac", "--sample-format", "s16"},
         FileType::Flac,
         SampleFormat::S16,
         "tone.flac"},
        {{"--output", "/tmp/Tone.AIFF"}, FileType::Aiff, SampleFormat::F32, "/tmp/Tone.AIFF"},
        {{"--output", "x.aif", "--sample-format", "s32"},
         FileType::Aiff,
         SampleFormat::S32,
         "x.aif"},
        {{"--output", "caf:take"}, FileType::Caf, SampleFormat::F32, "take"},
        {{"--output", "rf64:big.wav"}, FileType::Rf64, SampleFormat::F32, "big.wav"},
        {{"--output", "raw:-", "--sample-format", "s16"}, FileType::Raw, SampleFormat::S16, "-"},
        {{"--output", "take.raw"}, FileType::Raw, SampleFormat::F32, "take.raw"},
        {{"--output", "wav:out"}, FileType::Wav, SampleFormat::F32, "out"},
        {{"--output", "out.wav", "--sample-format", "s24"},
         FileType::Wav,
         SampleFormat::S24,
         "out.wav"},
        {{"--output", "-"}, FileType::Wav, SampleFormat::F32, "-"},
        {{"--output", "wav:-"}, FileType::Wav, SampleFormat::F32, "-"},
        {{"--output", "-", "--sample-format", "s16"}, FileType::Wav, SampleFormat::S16, "-"},
        {{"--output", "/dev/stdout"}, FileType::Wav, SampleFormat::F32, "-"},
        {{"--output", "wav:/dev/stdout", "--trace", "none"}, FileType::Wav, SampleFormat::F32, "-"},
        // A colon that names no type is part of the path.
        {{"--output", "take:1.wav"}, FileType::Wav, SampleFormat::F32, "take:1.wav"},
    };
    for (const Good& good : goods) {
        SCOPED_TRACE(good.args[1]);
        CommandLine line = Parse(good.args);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        EXPECT_EQ(line.options.output.kind, OutputTarget::Kind::File);
        EXPECT_EQ(line.options.output.file.type, good.type);
        EXPECT_EQ(line.options.output.file.sample, good.sample);
        EXPECT_EQ(line.options.output.target, good.target);
    }

    struct Bad {
        std::vector<std::string> args;
        std::string message;
    } bads[] = {
        {{"--output", "tone.flac", "--sample-format", "f32"},
         "a FLAC file holds 16- or 24-bit integer samples, not f32: give --sample-format s16 or "
         "s24 (its default)"},
        {{"--output", "flac:x", "--sample-format", "s32"},
         "a FLAC file holds 16- or 24-bit integer samples, not s32: give --sample-format s16 or "
         "s24 (its default)"},
        {{"--output", "x.wav", "--sample-format", "s8"},
         "--sample-format takes f32, s16, s24 or s32, not 's8'"},
        {{"--output", "pulse", "--sample-format", "s16"},
         "--sample-format applies to a file output; the audio servers take f32"},
        {{"--output", "flac:-"},
         "standard output takes a WAV stream (-, wav:-) or raw samples (raw:-), not flac"},
        {{"--output", "caf:/dev/stdout"},
         "standard output takes a WAV stream (-, wav:-) or raw samples (raw:-), not caf"},
        {{"--output", "-", "--trace", "-"},
         "--trace - would mix the trace into the audio on standard output: give --trace FILE or "
         "none, or leave it on standard error"},
        {{"--trace", ""}, "--trace takes a file, - (standard output) or none"},
    };
    for (const Bad& bad : bads) {
        SCOPED_TRACE(bad.message);
        CommandLine line = Parse(bad.args);
        EXPECT_EQ(line.action, CommandLine::Action::Fail);
        EXPECT_EQ(line.text, "media_server: " + bad.message);
    }
}

// What sox and libsndfile find in the server's own WAV: sox reads it without
// a warning about its header, and a PEAK chunk, if there were one, would
// have to hold the real peak (the tone's default gain, 0.1).
TEST_F(FileOutputTest, TheOfflineWavReadsWithoutWarningsAndWithoutAStalePeak)
{
    for (const char* channels : {"1", "2"}) {
        SCOPED_TRACE(channels);
        std::string path = temp / "tone.wav";
        Finished run = RunChild(Command(
            {"--offline", "--seconds", "1", "--channels", channels, "--output", "wav:" + path}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Finished sox = Pipeline("sox " + Quoted(path) + " -n stat");
        EXPECT_EQ(sox.exitCode, 0);
        EXPECT_EQ(sox.err.find("WARN"), std::string::npos) << sox.err;
        EXPECT_NE(sox.err.find("Maximum amplitude:     0.100000"), std::string::npos) << sox.err;

        SF_INFO info{};
        SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr);
        double peak = 0;
        if (sf_command(file, SFC_GET_SIGNAL_MAX, &peak, sizeof(peak)) == SF_TRUE) {
            EXPECT_NEAR(peak, 0.1, 1e-6) << "a PEAK chunk that is not the peak";
        }
        sf_close(file);
    }
}

// FLAC is written at libFLAC's level 1, for speed: whatever the level, the
// file decodes to the very samples that a WAV of the same sample format
// holds, and it still packs the tone into less than half the WAV's size.
TEST_F(FileOutputTest, AFlacDecodesToTheSamplesOfAWavOfItsSampleFormat)
{
    for (const char* sample : {"s16", "s24"}) {
        SCOPED_TRACE(sample);
        std::string flac = temp / "tone.flac";
        std::string wav = temp / "tone.wav";
        for (const std::string& path : {flac, wav}) {
            Finished run = RunChild(Command({"--offline", "--seconds", "3", "--sample-format",
                                             sample, "--set", "pulse-width=30", "--output", path}));
            ASSERT_EQ(run.exitCode, 0) << run.err;
        }
        Samples fromFlac = ReadFile(flac);
        Samples fromWav = ReadFile(wav);
        ASSERT_TRUE(fromFlac.opened && fromWav.opened);
        EXPECT_EQ(fromFlac.data.size(), 3u * 44100 * 2);
        EXPECT_TRUE(SameBits(fromFlac.data, fromWav.data));
        EXPECT_LT(std::filesystem::file_size(flac) * 2, std::filesystem::file_size(wav));
    }
}

// `--output -` on a pipe: a WAV stream whose every frame sox, GStreamer's
// wavparse and libsndfile read from the pipe, the same samples as the file
// of the same run, floats or integers; the trace goes to standard error,
// not into the audio.
TEST_F(FileOutputTest, TheStreamOnStandardOutputIsReadFromAPipe)
{
    struct Case {
        const char* sample;
        const char* channels;
    } cases[] = {{"f32", "2"}, {"s16", "2"}, {"s24", "6"}, {"f32", "8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + " " + c.channels + " channels");
        const std::vector<std::string> run = {"--offline",  "--seconds", "1",
                                              "--channels", c.channels,  "--sample-format",
                                              c.sample,     "--output"};
        std::vector<std::string> toFile = run;
        std::string reference = temp / "reference.wav";
        toFile.push_back(reference);
        ASSERT_EQ(RunChild(Command(toFile)).exitCode, 0);
        Samples expected = ReadFile(reference);
        const size_t samples = 44100u * std::stoul(c.channels);
        ASSERT_EQ(expected.data.size(), samples);

        std::vector<std::string> toPipe = run;
        toPipe.push_back("-");
        // Through `cat`, so that standard output is a pipe and not the test's.
        Finished stream = Pipeline(Shell(toPipe) + "| cat");
        ASSERT_EQ(stream.exitCode, 0) << stream.err;
        EXPECT_EQ(stream.out.substr(0, 4), "RIFF");
        EXPECT_EQ(stream.out.find("OrvalinNode"), std::string::npos);
        EXPECT_NE(stream.err.find(kTraceLine), std::string::npos);

        Samples piped = ReadThroughPipe(stream.out);
        ASSERT_TRUE(piped.opened) << sf_strerror(nullptr);
        EXPECT_EQ(piped.info.channels, std::stoi(c.channels));
        EXPECT_EQ(piped.info.samplerate, 44100);
        EXPECT_TRUE(SameBits(piped.data, expected.data));

        Finished sox = Pipeline(Shell(toPipe) + "2>/dev/null | sox -t wav - -n stat");
        EXPECT_EQ(sox.exitCode, 0) << sox.err;
        size_t read = sox.err.find("Samples read:");
        ASSERT_NE(read, std::string::npos) << sox.err;
        EXPECT_EQ(std::stoull(sox.err.substr(read + 13)), samples) << sox.err;

        std::string decoded = temp / "gst.wav";
        Finished gst =
            Pipeline(Shell(toPipe) +
                     "2>/dev/null | gst-launch-1.0 -q fdsrc fd=0 ! wavparse ! audioconvert "
                     "! audio/x-raw,format=F32LE ! wavenc ! filesink location=" +
                     Quoted(decoded));
        EXPECT_EQ(gst.exitCode, 0) << gst.err;
        EXPECT_TRUE(SameBits(ReadFile(decoded).data, expected.data));
    }
}

// A reader that stops early (`head`) ends the output: one line that says
// so, a summary of what was written, exit status 0, no death by SIGPIPE.
TEST_F(FileOutputTest, AReaderThatClosesThePipeEndsTheRunWithOneLine)
{
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        std::vector<std::string> args = {"--seconds", "60", "--output", "-", "--trace", "none"};
        if (offline)
            args.insert(args.begin(), "--offline");
        Finished run =
            // '(' as a character: prepending the one-character literal makes
            // GCC 12 at -O3 warn of an overlap (-Wrestrict, GCC bug 105651).
            Pipeline('(' + Shell(args) + "; echo \"exit $?\" >&2) | head -c 1000 >/dev/null");
        EXPECT_NE(run.err.find("media_server: the reader of standard output closed it after "),
                  std::string::npos)
            << run.err;
        // What went into the pipe, not what the reader took.
        EXPECT_NE(run.err.find(" were written to it; the stream ends there"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(" frames in "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("\nexit 0\n"), std::string::npos) << run.err;
    }
}

// The last line of `text`, without its newline.
std::string LastLine(const std::string& text)
{
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    size_t start = trimmed.rfind('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// Every check that can refuse a run comes before the output file is opened
// for writing: a refused run leaves a file that was there as it was.
TEST_F(FileOutputTest, ARefusedRunLeavesAnExistingFileAsItWas)
{
    const std::string flac = temp / "k.flac";
    const std::string wav = temp / "k.wav";
    struct Case {
        std::vector<std::string> args;
        std::string last;  // the run's last line
    };
    const Case cases[] = {
        // libsndfile finds FLAC's highest rate only as it writes the header.
        {{"--output", flac, "--duration", "1", "--rate", "700000"},
         "media_server: cannot write flac to " + flac +
             ": Error : flac does not support this "
             "sample rate."},
        {{"--output", wav, "--duration", "1", "--set", "gain=5"}, ""},
        // Less than a frame, refused as 0 is; 0 frames were once written.
        {{"--output", wav, "--duration", "0.00001"},
         "media_server: a duration of 0.000010 s is shorter than one frame at 44100 frames per "
         "second"},
        {{"--output", wav, "--duration", "333us", "--rate", "1"},
         "media_server: a duration of 0.000333 s is shorter than one frame at 1 frames per second"},
        {{"--output", flac, "--duration", "0"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--offline", "--trace", "none"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Shell(args));
        for (const std::string& path : {flac, wav})
            std::ofstream(path) << "x\n";
        Finished run = RunChild(Command(args));
        EXPECT_EQ(run.exitCode, 1) << run.err;
        if (!c.last.empty()) {
            EXPECT_EQ(LastLine(run.err), c.last) << run.err;
        }
        EXPECT_EQ(ReadText(flac), "x\n");
        EXPECT_EQ(ReadText(wav), "x\n");
    }
}

// A render cut short by a signal says how far it got and exits 1; the file
// holds every frame written, and its header says so.
TEST_F(FileOutputTest, AnOfflineRenderStoppedBySignalSaysSoAndFails)
{
    const std::string wav = temp / "cut.wav";
    ChildProcess server(
        Command({"--offline", "--duration", "100000", "--output", wav, "--trace", "none"}));
    ASSERT_TRUE(server.WaitForError("media_server: streaming from performance time 0"));
    kill(server.Pid(), SIGTERM);
    Finished run = server.Finish();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::string last = LastLine(run.err);
    EXPECT_EQ(last.rfind("media_server: stopped by SIGTERM after ", 0), 0u) << run.err;
    EXPECT_NE(last.find(" s of 100000.00 s: wav:" + wav + " holds only that"), std::string::npos)
        << last;
    Samples file = ReadFile(wav);
    ASSERT_TRUE(file.opened);
    EXPECT_GT(file.data.size(), 0u);
    // The summary counts what the file holds.
    std::string frames = std::to_string(file.data.size() / 2) + " frames in ";
    EXPECT_NE(run.err.find("media_server: " + frames), std::string::npos) << run.err;
}

// Where the trace or the audio cannot go: one line naming the cause, exit 1.
TEST_F(FileOutputTest, AnUnwritableTraceOrAClosedStandardOutputIsOneLine)
{
    Finished full = RunChild(Command(
        {"--offline", "--duration", "1", "--output", temp / "t.wav", "--trace", "/dev/full"}));
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(LastLine(full.err),
              "media_server: cannot write the trace to /dev/full: No space left on device")
        << full.err;

    for (const char* output : {"-", "raw:-"}) {
        Finished closed = Pipeline(
            Shell({"--offline", "--duration", "1", "--output", output, "--trace", "none"}) + ">&-");
        EXPECT_EQ(closed.exitCode, 1);
        EXPECT_EQ(closed.err, "media_server: cannot write to standard output: it is closed\n");
    }
}

// Where the nodes' trace goes: standard output by default, standard error
// when the audio is there, or where --trace says.
TEST_F(FileOutputTest, TraceGoesWhereItIsSent)
{
    enum class Where { Out, Err, File, Nowhere };
    std::string wav = temp / "t.wav";
    std::string traceFile = temp / "trace.txt";
    struct Case {
        std::vector<std::string> args;
        Where where;
    } cases[] = {
        {{"--output", wav}, Where::Out},
        {{"--output", wav, "--trace", "-"}, Where::Out},
        {{"--output", "-"}, Where::Err},
        {{"--output", "-", "--trace", traceFile}, Where::File},
        {{"--output", wav, "--trace", traceFile}, Where::File},
        {{"--output", "null", "--trace", "none"}, Where::Nowhere},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " --trace " + c.args[3] : ""));
        std::ofstream(traceFile) << "old";
        std::vector<std::string> args = {"--offline", "--seconds", "0.1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Finished run = Pipeline(Shell(args) + "| cat");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string file = ReadText(traceFile);
        EXPECT_EQ(run.out.find(kTraceLine) != std::string::npos, c.where == Where::Out);
        EXPECT_EQ(run.err.find(kTraceLine) != std::string::npos, c.where == Where::Err);
        EXPECT_EQ(file.find(kTraceLine) != std::string::npos, c.where == Where::File);
        // A trace file is made anew; the server's own lines stay on standard error.
        if (c.where == Where::File) {
            EXPECT_EQ(file.find("old"), std::string::npos);
        }
        EXPECT_NE(run.err.find("media_server: 4410 frames in "), std::string::npos) << run.err;
    }

    Finished refused = RunChild(Command({"--offline", "--seconds", "0.1", "--output", "null",
                                         "--trace", temp / "no/such/folder/trace"}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err,
              "media_server: cannot write the trace to " + temp / "no/such/folder/trace" +
                  ": No such file or directory\n");
}

// The stream on a pipe makes no claim to a length: ffprobe, which took the
// fact chunk's count for one, finds none, as on ffmpeg's own pipe output.
TEST_F(FileOutputTest, TheStreamOnAPipeClaimsNoLength)
{
    Finished stream = Pipeline(Shell({"--offline", "--seconds", "1", "--output", "-"}) + "| cat");
    ASSERT_EQ(stream.exitCode, 0) << stream.err;
    EXPECT_EQ(stream.out.substr(0, 64).find("fact"), std::string::npos);
    if (!Installed("ffprobe"))
        GTEST_SKIP() << "no ffprobe (Debian package ffmpeg)";
    Finished probe = Pipeline(Shell({"--offline", "--seconds", "1", "--output", "-"}) +
                              "2>/dev/null | ffprobe -hide_banner -i - 2>&1");
    EXPECT_NE(probe.out.find("Duration: N/A"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("44100 Hz"), std::string::npos) << probe.out;
}

// A real-time stream into a pipe goes at its reader's pace when that is
// slower: a reader that stalls for two seconds, or that takes small pieces
// more slowly than real time, gets every frame, the same as an offline
// render's, and the summary says nothing was lost.
TEST_F(FileOutputTest, ASlowReaderSlowsTheStreamAndGetsEveryFrame)
{
    auto readAll = [](int fd, std::string* into) {
        char chunk[65536];
        for (ssize_t got; (got = read(fd, chunk, sizeof(chunk))) > 0;)
            into->append(chunk, static_cast<size_t>(got));
    };
    struct Case {
        const char* name;
        std::function<void(int, std::string*)> read;
    } cases[] = {
        {"stalls for 2 s",
         [&](int fd, std::string* into) {
             std::this_thread::sleep_for(std::chrono::seconds(2));
             readAll(fd, into);
         }},
        // 1 KiB each 4 ms: about 250 kB/s, 70 % of the stream's pace.
        {"reads small pieces slowly",
         [](int fd, std::string* into) {
             char piece[1024];
             for (ssize_t got; (got = read(fd, piece, sizeof(piece))) > 0;) {
                 into->append(piece, static_cast<size_t>(got));
                 std::this_thread::sleep_for(std::chrono::milliseconds(4));
             }
         }},
    };
    std::string reference = temp / "reference.wav";
    ASSERT_EQ(RunChild(Command({"--offline", "--seconds", "2", "--output", reference})).exitCode,
              0);
    Samples expected = ReadFile(reference);
    ASSERT_EQ(expected.data.size(), 2u * 88200u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes;
        Finished run =
            RunIntoReader({"--seconds", "2", "--output", "-", "--trace", "none"}, c.read, &bytes);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.err.find("media_server: 88200 frames in "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("nothing lost, to wav:-"), std::string::npos) << run.err;
        Samples piped = ReadThroughPipe(bytes);
        ASSERT_TRUE(piped.opened) << sf_strerror(nullptr);
        EXPECT_TRUE(SameBits(piped.data, expected.data))
            << piped.data.size() << " samples of " << expected.data.size();
    }
}

// The README's recipe for ffmpeg: the stream on a pipe becomes a FLAC file
// of every frame.
TEST_F(FileOutputTest, RecipeFfmpegConvertsTheStream)
{
    if (!Installed("ffmpeg"))
        GTEST_SKIP() << "no ffmpeg (Debian package ffmpeg)";
    std::string flac = temp / "tone.flac";
    Finished run = Pipeline(Shell({"--offline", "--seconds", "2", "--output", "-"}) +
                            "2>/dev/null | ffmpeg -v error -i - " + Quoted(flac));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Samples converted = ReadFile(flac);
    ASSERT_TRUE(converted.opened) << sf_strerror(nullptr);
    EXPECT_EQ(converted.info.samplerate, 44100);
    ASSERT_EQ(converted.data.size(), 2u * 88200u);
    // FLAC holds integers: each sample is ±0.1 to within a 24-bit step.
    size_t off = 0;
    for (float sample : converted.data)
        off += std::fabs(std::fabs(sample) - 0.1f) > 1e-6f ? 1 : 0;
    EXPECT_EQ(off, 0u);
}

// The README's recipe for pw-cat: raw samples on a pipe, their format
// given to pw-cat, played through a private PipeWire daemon in real time.
// Its monitor hears every frame at exactly the node's gain, as many as
// pw-cat plays of the same samples from a file (it leaves off the part of
// a graph cycle that ends the input).
TEST_F(FileOutputTest, RecipePwCatPlaysTheRawStream)
{
    std::string missing;
    if (!Installed("pw-cat") || !PipeWireServer::Installed(&missing))
        GTEST_SKIP() << "no pw-cat or " << missing << " (Debian package pipewire-bin)";
    std::string whyNot;
    std::unique_ptr<PipeWireServer> daemon = PipeWireServer::Start(&whyNot);
    ASSERT_NE(daemon, nullptr) << whyNot;
    const std::string pwCat = "pw-cat --playback --format f32 --rate 44100 --channels 2 -";
    auto play = [&](const std::string& line, Finished* run) {
        PipeWireMonitor monitor;
        EXPECT_TRUE(monitor.Start(6.0, &whyNot)) << whyNot;
        *run = Pipeline(line);
        std::vector<float> samples = monitor.Stop(0.3);
        EXPECT_EQ(run->exitCode, 0) << run->err;
        EXPECT_EQ(OffLevel(samples, 0.1f), 0u);
        ToneSpan tone = FindTone(samples, PipeWireServer::kChannels);
        EXPECT_EQ(tone.gaps, 0u);
        return tone.frames;
    };
    std::string raw = temp / "tone.raw";
    ASSERT_EQ(Pipeline(Shell({"--offline", "--seconds", "1", "--output", "raw:" + raw})).exitCode,
              0);
    Finished fromFile, fromPipe;
    size_t fileFrames = play(pwCat + " < " + Quoted(raw), &fromFile);
    size_t pipeFrames =
        play(Shell({"--seconds", "1", "--output", "raw:-", "--trace", "none"}) + "| " + pwCat,
             &fromPipe);
    EXPECT_NE(fromPipe.err.find("media_server: 44100 frames in "), std::string::npos)
        << fromPipe.err;
    EXPECT_NE(fromPipe.err.find("nothing lost"), std::string::npos) << fromPipe.err;
    EXPECT_GT(fileFrames, 44100u * 9 / 10);
    EXPECT_EQ(pipeFrames, fileFrames);
}

// The README's recipe for GStreamer in real time: the WAV stream played by
// autoaudiosink (through a private PulseAudio server) as it comes; the
// pipeline reads at the device's pace, and its monitor hears every frame.
TEST_F(FileOutputTest, RecipeGStreamerPlaysTheStreamInRealTime)
{
    if (!PulseServer::Installed() || !Installed("gst-launch-1.0"))
        GTEST_SKIP() << "no pulseaudio or gst-launch-1.0";
    std::string whyNot;
    std::unique_ptr<PulseServer> pulse = PulseServer::Start(&whyNot);
    ASSERT_NE(pulse, nullptr) << whyNot;
    auto recorder = MonitorRecorder::Start(std::string(PulseServer::kSinkName) + ".monitor",
                                           PulseServer::kRate, PulseServer::kChannels, &whyNot);
    ASSERT_NE(recorder, nullptr) << whyNot;
    Finished run = Pipeline(Shell({"--seconds", "1", "--output", "-", "--trace", "none"}) +
                            "| gst-launch-1.0 -q fdsrc fd=0 ! wavparse ! audioconvert ! "
                            "autoaudiosink");
    std::vector<float> samples = recorder->Stop(PulseServer::kRate / 10, std::chrono::seconds(3));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("media_server: 44100 frames in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing lost"), std::string::npos) << run.err;
    ToneSpan tone = FindTone(samples, PulseServer::kChannels);
    EXPECT_EQ(tone.frames, 44100u);
    EXPECT_EQ(tone.gaps, 0u);
    EXPECT_EQ(OffLevel(samples, 0.1f), 0u);
}

}  // namespace
