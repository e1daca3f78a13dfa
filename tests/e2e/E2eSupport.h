#pragma once
// The built programs run as processes of their own: a media server streaming
// in real time on a private socket, control panels on Qt's offscreen
// platform with their test probe, mediactl. Every wait is bounded by a guard
// that only a failure reaches; every process is killed by its PID at the end.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TempDir.h"

extern char** environ;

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
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> env = WithEnvironment(extraEnv);
        std::vector<char*> args, envp;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int error = posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(err[1]);
        fErr = std::make_unique<LineReader>(err[0]);
        if (error != 0) {
            ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(error);
            fPid = -1;
        }
    }
    ~Process() { Kill(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return fPid; }
    LineReader& Err() { return *fErr; }

    // True while the program has not ended.
    bool Running()
    {
        if (fPid <= 0)
            return false;
        int status = 0;
        pid_t done = waitpid(fPid, &status, WNOHANG);
        if (done == 0)
            return true;
        if (done == fPid)
            Reaped(status);
        return false;
    }

    // Waits for the program's end within the guard (then kills it); its exit
    // code, or -1 when it did not exit by itself.
    int Wait()
    {
        fErr->WaitForEnd();
        if (fPid <= 0)
            return fExitCode;
        for (int waited = 0; waited < kGuardMilliseconds; waited += 10) {
            int status = 0;
            pid_t done = waitpid(fPid, &status, WNOHANG);
            if (done == fPid) {
                Reaped(status);
                return fExitCode;
            }
            usleep(10'000);
        }
        ADD_FAILURE() << "the program did not end in time";
        Kill();
        return -1;
    }

    void Signal(int signal)
    {
        if (fPid > 0)
            kill(fPid, signal);
    }

    void Kill()
    {
        if (fPid <= 0)
            return;
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
        fPid = -1;
    }

private:
    // This process's environment with `extra`'s "NAME=value" entries in
    // place; an entry "NAME" alone removes the variable. A later entry for
    // a name wins over an earlier one.
    static std::vector<std::string> WithEnvironment(const std::vector<std::string>& extra)
    {
        auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; entry++) {
            std::string text = *entry;
            bool replaced = false;
            for (const std::string& e : extra)
                replaced |= nameOf(e) == nameOf(text);
            if (!replaced)
                env.push_back(text);
        }
        for (size_t i = 0; i < extra.size(); i++) {
            bool later = false;
            for (size_t j = i + 1; j < extra.size(); j++)
                later |= nameOf(extra[j]) == nameOf(extra[i]);
            if (!later && extra[i].find('=') != std::string::npos)
                env.push_back(extra[i]);
        }
        return env;
    }

    void Reaped(int status)
    {
        fExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        fPid = -1;
    }

    pid_t fPid = -1;
    int fExitCode = -1;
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
