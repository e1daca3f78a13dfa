#pragma once
// The built programs run as processes of their own: a media server streaming
// in real time on a private socket, control panels on Qt's offscreen
// platform with their test probe, mediactl. Every wait is bounded by a guard
// that only a failure reaches; every process is killed by its PID at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "TempDir.h"

namespace e2e {

inline const std::string kBinDir = ORVALIN_BIN_DIR;
inline const std::string kImage = kBinDir + "/orvalin";
inline const std::string kServer = kBinDir + "/media_server";
inline const std::string kMediactl = kBinDir + "/mediactl";
inline const std::string kQtModule = kBinDir + "/../lib/libmedia_qt.so";

constexpr int kGuardMilliseconds = 20'000;

// Reads whole lines from a descriptor as they come.
class LineReader {
public:
    LineReader() = default;
    explicit LineReader(int fd) : fFD(fd) {}
    ~LineReader() { Close(); }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The first line that starts with `prefix` among those not yet taken;
    // nothing when the descriptor ended or the guard ran out first. Lines
    // before it are taken too.
    std::optional<std::string> WaitFor(const std::string& prefix)
    {
        for (;;) {
            for (size_t end; (end = fPending.find('\n', fTaken)) != std::string::npos;) {
                std::string line = fPending.substr(fTaken, end - fTaken);
                fTaken = end + 1;
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            if (!ReadSome())
                return std::nullopt;
        }
    }

    // Reads to the end; true when the end came within the guard.
    bool WaitForEnd()
    {
        while (ReadSome()) {}
        return fEnded;
    }

    // Reads what has arrived already, waiting for nothing.
    void Drain()
    {
        pollfd entry{fFD, POLLIN, 0};
        while (fFD >= 0 && poll(&entry, 1, 0) > 0 && ReadSome()) {}
    }

    // Everything read so far, taken or not.
    const std::string& All() const { return fPending; }

    void Close()
    {
        if (fFD >= 0)
            close(fFD);
        fFD = -1;
    }

private:
    bool ReadSome()
    {
        if (fFD < 0)
            return false;
        pollfd entry{fFD, POLLIN, 0};
        if (poll(&entry, 1, kGuardMilliseconds) <= 0) {
            ADD_FAILURE() << "no line within the guard; so far:\n" << fPending;
            return false;
        }
        char chunk[4096];
        ssize_t got = read(fFD, chunk, sizeof chunk);
        if (got < 0 && errno == EAGAIN)
            return true;
        if (got <= 0) {
            fEnded = true;
            Close();
            return false;
        }
        fPending.append(chunk, static_cast<size_t>(got));
        return true;
    }

    int fFD = -1;
    std::string fPending;
    size_t fTaken = 0;
    bool fEnded = false;
};

// A running program. Its standard output goes to a file (or nowhere), its
// standard error to a pipe read through Err().
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
            const std::string& outPath = "/dev/null")
        : fChild(argv, {.env = extraEnv, .stdoutPath = outPath}),
          fErr(std::make_unique<LineReader>(fChild.TakeErrorPipe()))
    {
    }

    pid_t Pid() const { return fChild.Pid(); }
    LineReader& Err() { return *fErr; }

    // True while the program has not ended.
    bool Running() { return fChild.Running(); }

    // Waits for the program's end within the guard (then kills it); its exit
    // code, or -1 when it did not exit by itself.
    int Wait()
    {
        fErr->WaitForEnd();
        return fChild.Finish().exitCode;
    }

    void Signal(int signal) { fChild.Signal(signal); }
    void Kill() { fChild.Kill(); }

private:
    ChildProcess fChild;
    std::unique_ptr<LineReader> fErr;
};

// Runs a program to its end; its exit code and standard error, and its
// standard output when `out` is given.
struct Ran {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline Ran Run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const TempDir& dir)
{
    std::string outPath = dir / "run.out";
    Ran ran;
    {
        Process process(argv, env, outPath);
        ran.exitCode = process.Wait();
        ran.err = process.Err().All();
    }
    FILE* file = std::fopen(outPath.c_str(), "r");
    if (file != nullptr) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            ran.out.append(chunk, got);
        std::fclose(file);
    }
    return ran;
}

// The media server, streaming in real time with its control socket in `dir`.
class MediaServer {
public:
    MediaServer(const TempDir& dir, const std::vector<std::string>& options,
                const std::vector<std::string>& env = {})
        : fSocket(dir / "media.sock")
    {
        std::vector<std::string> argv{kServer, "--socket", fSocket};
        argv.insert(argv.end(), options.begin(), options.end());
        fProcess = std::make_unique<Process>(argv, env, dir / "trace.txt");
        std::optional<std::string> node = fProcess->Err().WaitFor("media_server: node ");
        constexpr const char* kStreaming = "media_server: streaming from performance time ";
        std::optional<std::string> start = fProcess->Err().WaitFor(kStreaming);
        if (!node || !start) {
            ADD_FAILURE() << "the server did not start streaming:\n" << fProcess->Err().All();
            return;
        }
        // The first node is the producer: "media_server: node N "Name" ...".
        fNode = std::stoi(node->substr(std::strlen("media_server: node ")));
        // "... performance time N at R frames/s".
        fStart = std::stoll(start->substr(start->find(kStreaming) + std::strlen(kStreaming)));
    }

    const std::string& Socket() const { return fSocket; }
    // The producer's ID, in decimal.
    std::string Node() const { return std::to_string(fNode); }
    // The performance time of the stream's first frame, in microseconds.
    int64_t Start() const { return fStart; }
    Process& Server() { return *fProcess; }

    // The environment that sends a client to this server.
    std::vector<std::string> ClientEnvironment() const
    {
        return {"ORVALIN_MEDIA_SOCKET=" + fSocket, "QT_QPA_PLATFORM=offscreen"};
    }

    // Runs mediactl against this server, with `env` in its environment.
    Ran Mediactl(const TempDir& dir, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}) const
    {
        std::vector<std::string> argv{kMediactl, "--socket", fSocket};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv, env, dir);
    }

    // Waits for the end of a --seconds run: its exit code; Summary() then
    // holds the last line.
    int Finish()
    {
        int code = fProcess->Wait();
        const std::string& all = fProcess->Err().All();
        size_t at = all.rfind("media_server: ");
        fSummary = at == std::string::npos ? "" : all.substr(at);
        return code;
    }
    const std::string& Summary() const { return fSummary; }

private:
    std::string fSocket;
    std::unique_ptr<Process> fProcess;
    int fNode = -1;
    int64_t fStart = 0;
    std::string fSummary;
};

// The environment of a control panel under LeakSanitizer: the parameter web
// that GetParameterWebFor gives is the application's for as long as it runs
// and is never freed, by design; any other leak still fails the panel.
inline std::string PanelLeakSuppressions(const TempDir& dir)
{
    std::string path = dir / "lsan.supp";
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs("leak:platform::ipc::IpcRoster::GetParameterWebFor\n", file);
        std::fclose(file);
    }
    return "LSAN_OPTIONS=print_suppressions=0:suppressions=" + path;
}

// A fifo the test reads lines from: a panel's probe.
class ProbeFifo {
public:
    explicit ProbeFifo(const std::string& path) : fPath(path)
    {
        if (mkfifo(path.c_str(), 0600) != 0)
            ADD_FAILURE() << "mkfifo failed: " << std::strerror(errno);
        // Opened first, so that the panel finds a reader; a fifo that never
        // had a writer reports no end to poll.
        fLines =
            std::make_unique<LineReader>(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    const std::string& Path() const { return fPath; }
    LineReader& Lines() { return *fLines; }

private:
    std::string fPath;
    std::unique_ptr<LineReader> fLines;
};

// A fifo the test writes commands to: a panel's probe input.
class CommandFifo {
public:
    explicit CommandFifo(const std::string& path) : fPath(path)
    {
        if (mkfifo(path.c_str(), 0600) != 0)
            ADD_FAILURE() << "mkfifo failed: " << std::strerror(errno);
        // Read and write, so that opening never waits for the panel.
        fFD = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~CommandFifo()
    {
        if (fFD >= 0)
            close(fFD);
    }
    CommandFifo(const CommandFifo&) = delete;
    CommandFifo& operator=(const CommandFifo&) = delete;

    const std::string& Path() const { return fPath; }
    void Send(const std::string& command)
    {
        std::string line = command + "\n";
        ASSERT_EQ(write(fFD, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

private:
    std::string fPath;
    int fFD = -1;
};

}  // namespace e2e
