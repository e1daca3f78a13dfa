// The status line of a real-time run: its figures and their text, how it
// rewrites itself, and the built server keeping one on a terminal (a pty)
// and none on a pipe.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "PulseServer.h"
#include "server/StatusLine.h"

namespace {

using platform::StatusFigures;

const std::string kServer = ORVALIN_BIN_DIR "/media_server";

TEST(StatusLineTest, PeakIsInDecibelsOfFullScaleWithSilenceMinusInfinity)
{
    struct Case {
        float peak;
        const char* text;
    };
    const Case cases[] = {
        {1.0f, "   0.0 dBFS"},
        {0.5f, "  -6.0 dBFS"},
        {0.1f, " -20.0 dBFS"},  // the node's default gain
        {1e-6f, "-120.0 dBFS"},
        {2.0f, "  +6.0 dBFS"},  // above full scale: an integer file would clip
        {std::numeric_limits<float>::infinity(), "  +inf dBFS"},
        {0.0f, "  -inf dBFS"},
        {-0.0f, "  -inf dBFS"},
        {std::nanf(""), "  -inf dBFS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::PeakText(c.peak), c.text) << c.peak;
}

// A rewrite after nothing more was written (the drain at a timed run's end,
// a wait for a slow reader) shows the last level heard, not -inf; silence
// that was written still shows as silence.
TEST(StatusLineTest, APauseInTheWritesKeepsTheLastPeak)
{
    struct Step {
        uint64 frames;  // written in all when the peak was taken
        float peak;
        float shown;
    };
    const Step steps[] = {
        {0, 0.0f, 0.0f},  // nothing yet
        {8820, 0.1f, 0.1f},
        {8820, 0.0f, 0.1f},  // nothing written since: the drain
        {8820, 0.0f, 0.1f},
        {17640, 0.5f, 0.5f},
        {26460, 0.0f, 0.0f},  // silence written
        {26460, 0.0f, 0.0f},
        // A buffer's peak taken before its frames are counted (the output
        // notes one just before the other) shows with them.
        {26460, 0.3f, 0.0f},
        {35280, 0.0f, 0.3f},
    };
    platform::ShownPeak shown;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(step.frames) + " frames, peak " + std::to_string(step.peak));
        EXPECT_EQ(shown.Next(step.frames, step.peak), step.shown);
    }
}

TEST(StatusLineTest, ElapsedTimeIsCutDownToTheTenthAndNeverWraps)
{
    struct Case {
        uint64 frames;
        uint32 rate;
        const char* text;
    };
    const Case cases[] = {
        {0, 44100, "00:00:00.0"},
        {44099, 44100, "00:00:00.9"},  // one frame short of a second
        {101430, 44100, "00:00:02.3"},  // 2.3 s, which 23 tenths in doubles miss
        {2749194, 44100, "00:01:02.3"},
        {178728000, 48000, "01:02:03.5"},
        {3600000, 10, "100:00:00.0"},
        {UINT64_MAX, 1, "512409557603043:06:01.5"},  // held at the top
        {12345, 0, "00:00:00.0"},  // before the connection
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ElapsedText(c.frames, c.rate), c.text) << c.frames << " at " << c.rate;
}

TEST(StatusLineTest, FiguresCountTheWholeStreamAndEveryGap)
{
    platform::OutputNode::Counters counts;
    counts.frames = 441000 - 4410;
    counts.missingFrames = 4410;
    counts.lateBuffers = 3;
    counts.gaps = 1;
    counts.sink.underruns = 2;
    StatusFigures figures = platform::FiguresOf(counts, 44100.0f, 0.1f);
    EXPECT_EQ(figures.frames, 441000u);
    EXPECT_EQ(figures.frameRate, 44100u);
    EXPECT_EQ(figures.late, 3u);
    EXPECT_EQ(figures.lost, 3u);
    EXPECT_EQ(platform::StatusText(figures), "00:00:10.0  peak  -20.0 dBFS  late 3  lost 3");

    counts.frames = UINT64_MAX;
    counts.gaps = UINT64_MAX;
    figures = platform::FiguresOf(counts, 0.0f, 0.0f);
    EXPECT_EQ(figures.frames, UINT64_MAX);
    EXPECT_EQ(figures.lost, UINT64_MAX);
    EXPECT_EQ(figures.frameRate, 0u);
}

TEST(StatusLineTest, EachLineOverwritesTheLastAndEndsWithOneNewline)
{
    char* bytes = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&bytes, &size);
    ASSERT_NE(out, nullptr);
    platform::StatusLine line(out);
    line.End();  // nothing shown: nothing to end
    line.Show("abcdef");
    line.Show("abc");  // blanks what the longer line left
    line.Show("abcd");
    line.End();
    line.End();
    std::fclose(out);
    EXPECT_EQ(std::string(bytes, size), "\rabcdef\rabc   \rabcd\n");
    std::free(bytes);
}

// The server's standard error from a short real-time run to `output`:
// through a pty in raw mode (so that it arrives as written) when
// `terminal`, else through a pipe. Standard output goes to /dev/null.
std::string RunStandardError(bool terminal, const std::string& output = "null")
{
    const std::vector<std::string> argv = {kServer,     "--output", output,
                                           "--seconds", "1",        "--no-control"};
    if (!terminal)
        return RunChild(argv).err;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return {};
    }
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // The server keeps no copy of the master, which it does not use.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    ChildProcess server(argv, {.stdoutPath = "/dev/null", .stderrFD = slave});
    close(slave);
    std::string err;
    // The master reads until the last holder of the pty's other end, the
    // server, has gone: then read fails with EIO.
    while (server.Pid() > 0) {
        pollfd entry{master, POLLIN, 0};
        if (poll(&entry, 1, ChildProcess::kGuardMilliseconds) <= 0) {
            ADD_FAILURE() << "the server did not finish in time";
            server.Kill();
            break;
        }
        char chunk[4096];
        ssize_t got = read(master, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        err.append(chunk, static_cast<size_t>(got));
    }
    server.Finish();
    close(master);
    return err;
}

TEST(StatusLineTest, ARealTimeRunKeepsTheLineOnATerminalOnly)
{
    std::string piped = RunStandardError(false);
    EXPECT_NE(piped.find("media_server: 44100 frames in "), std::string::npos) << piped;
    EXPECT_EQ(piped.find('\r'), std::string::npos) << piped;

    std::string err = RunStandardError(true);
    // The tone at its default gain of 0.1, measured by the output.
    size_t first = err.find('\r');
    ASSERT_NE(first, std::string::npos) << err;
    ASSERT_GT(first, 0u) << err;
    EXPECT_EQ(err.compare(first, 10, "\r00:00:00."), 0) << err;
    EXPECT_NE(err.find("  peak  -20.0 dBFS  late ", first), std::string::npos) << err;
    // Every line before it is whole: none of them was drawn over.
    EXPECT_EQ(err[first - 1], '\n') << err;
    // The last figures stay, on a line of their own that ends before the
    // summary starts.
    size_t summary = err.find("media_server: 44100 frames in ");
    size_t last = err.rfind('\r');
    ASSERT_NE(summary, std::string::npos) << err;
    ASSERT_NE(last, std::string::npos) << err;
    EXPECT_LT(last, summary);
    EXPECT_EQ(err.compare(last, 19, "\r00:00:01.0  peak  "), 0) << err;
    EXPECT_EQ(err.find('\n', last) + 1, summary) << err;
}

// A timed run to an audio server drains its stream before it ends, and
// writes nothing meanwhile: the last rewrite still shows the tone's level.
TEST(StatusLineTest, TheLastRewriteAfterTheDrainShowsTheLastLevelHeard)
{
    if (!PulseServer::Installed())
        GTEST_SKIP() << "no pulseaudio program";
    std::string whyNot;
    std::unique_ptr<PulseServer> pulse = PulseServer::Start(&whyNot);
    ASSERT_NE(pulse, nullptr) << whyNot;
    std::string err = RunStandardError(true, "pulse");
    size_t last = err.rfind('\r');
    ASSERT_NE(last, std::string::npos) << err;
    const std::string shown = "\r00:00:01.0  peak  -20.0 dBFS";
    EXPECT_EQ(err.compare(last, shown.size(), shown), 0) << err.substr(last);
}

}  // namespace
