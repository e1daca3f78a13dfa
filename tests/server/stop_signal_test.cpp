// SIGTERM ends every wait of the media server: for the reader of a named
// pipe, for room in a pipe that nobody reads, for a PulseAudio server or a
// PipeWire daemon that takes the connection and never answers. Each wait
// has no end of its own that comes before the test's guard, or one that
// says so otherwise, so a run that ends with the stop's line ended on the
// signal.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "SilentServer.h"
#include "TempDir.h"

namespace {

const std::string kServer = ORVALIN_BIN_DIR "/media_server";

std::vector<std::string> Command(const TempDir& temp, std::vector<std::string> args)
{
    args.insert(args.begin(), {kServer, "--socket", temp / "socket", "--trace", "none"});
    return args;
}

TEST(StopSignal, ANamedPipeWithoutAReaderWaitsOnlyUntilTheSignal)
{
    TempDir temp("orvalin-stop");
    const std::string fifo = temp / "f.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess server(Command(temp, {"--output", fifo}));
    ASSERT_TRUE(server.WaitForError("output to wav:" + fifo + "\n"));
    kill(server.Pid(), SIGTERM);
    Finished run = server.Finish();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("media_server: stopped by SIGTERM while waiting for a reader of " +
                           fifo + "\n"),
              std::string::npos)
        << run.err;
}

TEST(StopSignal, APipeThatNobodyReadsWaitsOnlyUntilTheSignal)
{
    TempDir temp("orvalin-stop");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        std::vector<std::string> args = {"--output", "-", "--duration", "60"};
        if (offline)
            args.insert(args.begin(), "--offline");
        ChildProcess server(Command(temp, args), {.stdoutFD = ends[1]});
        ASSERT_TRUE(server.WaitForError("media_server: streaming from performance time "));
        kill(server.Pid(), SIGTERM);
        Finished run = server.Finish();
        // Real time, the run ends as a stop ends it; offline, it is cut short.
        EXPECT_EQ(run.exitCode, offline ? 1 : 0) << run.err;
        EXPECT_NE(run.err.find(" frames in "), std::string::npos) << run.err;
    }
    close(ends[0]);
    close(ends[1]);
}

// True once the process's main thread sits in a write(2) to `fd`, as
// /proc/PID/syscall shows it; false at the guard's end.
bool WaitUntilWritingTo(pid_t pid, int fd)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    const std::string writing = "1 0x" + std::to_string(fd) + " ";
    const auto end = std::chrono::steady_clock::now() +
        std::chrono::milliseconds(ChildProcess::kGuardMilliseconds);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        std::string line;
        if (std::getline(in, line) && line.rfind(writing, 0) == 0)
            return true;
    }
    return false;
}

// True once no SIGTERM waits for the process to take it, as the shared
// pending signals of /proc/PID/status show; false at the guard's end. Two
// signals of one kind sent before the first is taken are one.
bool WaitUntilTaken(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    const unsigned long long bit = 1ull << (SIGTERM - 1);
    const auto end = std::chrono::steady_clock::now() +
        std::chrono::milliseconds(ChildProcess::kGuardMilliseconds);
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("ShdPnd:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) & bit) == 0)
                return true;
        }
    }
    return false;
}

// An offline render into a file whose trace goes to a pipe that nobody
// reads waits inside stdio, where no stop is looked for: a second SIGTERM
// still ends it at once, as the signals are read on a thread of their own
// whenever a write can wait.
TEST(StopSignal, AnOfflineRenderStuckOnItsTraceEndsAtASecondSignal)
{
    TempDir temp("orvalin-stop");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const std::string page(4096, 'x');
    while (write(ends[1], page.data(), page.size()) > 0) {}
    ASSERT_EQ(fcntl(ends[1], F_SETFL, 0), 0);
    // Its lines go to a file, which never keeps a write waiting.
    const std::string lines = temp / "lines.txt";
    int err = open(lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    ChildProcess server({kServer, "--socket", temp / "socket", "--offline", "--duration", "60",
                         "--output", temp / "tone.wav"},
                        {.stdoutFD = ends[1], .stderrFD = err});
    ASSERT_TRUE(WaitUntilWritingTo(server.Pid(), STDOUT_FILENO));
    kill(server.Pid(), SIGTERM);
    ASSERT_TRUE(WaitUntilTaken(server.Pid()));
    kill(server.Pid(), SIGTERM);
    Finished run = server.Finish();
    std::ifstream in(lines);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << said;
    EXPECT_NE(said.find("media_server: SIGTERM again: ending at once\n"), std::string::npos)
        << said;
    close(err);
    close(ends[0]);
    close(ends[1]);
}

TEST(StopSignal, AnAudioServerThatDoesNotAnswerWaitsOnlyUntilTheSignal)
{
    TempDir temp("orvalin-stop");
    struct Case {
        const char* output;
        std::vector<std::string> env;
        const char* line;
    };
    // The PipeWire probe's own wait for an answer is a second long: the
    // line tells its end from the signal's.
    const Case cases[] = {
        {"pulse", {"PULSE_SERVER=unix:" + temp / "native"}, "the PulseAudio server"},
        {"pipewire",
         {"PIPEWIRE_RUNTIME_DIR=" + temp.Path().string(), "PIPEWIRE_REMOTE=native"},
         "the PipeWire daemon"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        SilentServer silent(temp / "native");
        ChildProcess server(Command(temp, {"--output", c.output}), {.env = c.env});
        silent.Accept();
        kill(server.Pid(), SIGTERM);
        Finished run = server.Finish();
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(std::string("media_server: stopped by SIGTERM while waiting for ") +
                               c.line + "\n"),
                  std::string::npos)
            << run.err;
        unlink((temp / "native").c_str());
    }
}

}  // namespace
