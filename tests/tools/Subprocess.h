#pragma once
// A program run by a test, its standard output and error read through
// pipes. Waits are bounded by a guard that only a failure reaches.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tools_test {

struct Finished {
    int exitCode = -1;  // -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

class Subprocess {
public:
    static constexpr int kGuardMilliseconds = 20'000;

    // With `stdoutFD` (a terminal's, say), the program writes its standard
    // output there, and Finished::out stays empty.
    explicit Subprocess(const std::vector<std::string>& argv, int stdoutFD = -1)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, stdoutFD >= 0 ? stdoutFD : out[1],
                                         STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        int error = posix_spawn(&fPid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        if (stdoutFD >= 0)
            close(std::exchange(out[0], -1));
        fOut = out[0];
        fErr = err[0];
        if (error != 0) {
            ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(error);
            fPid = -1;
        }
    }

    ~Subprocess()
    {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        CloseReadEnds();
    }

    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t Pid() const { return fPid; }

    // Reads until standard error (or output) holds `text`, or both pipes
    // end; true when it was seen.
    bool WaitForError(const std::string& text) { return WaitFor(fResult.err, text); }
    bool WaitForOutput(const std::string& text) { return WaitFor(fResult.out, text); }

    // Reads both pipes to their end, then reaps the program.
    Finished Finish()
    {
        while (ReadSome()) {}
        int status = 0;
        if (fPid > 0 && waitpid(fPid, &status, 0) == fPid && WIFEXITED(status))
            fResult.exitCode = WEXITSTATUS(status);
        fPid = -1;
        CloseReadEnds();
        return fResult;
    }

private:
    bool WaitFor(const std::string& seen, const std::string& text)
    {
        while (seen.find(text) == std::string::npos) {
            if (!ReadSome())
                return false;
        }
        return true;
    }

    // One read from whichever pipe is ready; false once both ended or the
    // guard ran out (the program is then killed).
    bool ReadSome()
    {
        pollfd entries[2] = {{fOut, POLLIN, 0}, {fErr, POLLIN, 0}};
        if (fOut < 0 && fErr < 0)
            return false;
        int ready = poll(entries, 2, kGuardMilliseconds);
        if (ready <= 0) {
            ADD_FAILURE() << "the program did not finish in time";
            kill(fPid, SIGKILL);
            CloseReadEnds();
            return false;
        }
        ReadFrom(entries[0], fOut, fResult.out);
        ReadFrom(entries[1], fErr, fResult.err);
        return true;
    }

    static void ReadFrom(const pollfd& entry, int& fd, std::string& into)
    {
        if (fd < 0 || (entry.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            return;
        char chunk[4096];
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got > 0) {
            into.append(chunk, static_cast<size_t>(got));
        } else {
            close(fd);
            fd = -1;
        }
    }

    void CloseReadEnds()
    {
        for (int* fd : {&fOut, &fErr}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

    pid_t fPid = -1;
    int fOut = -1;
    int fErr = -1;
    Finished fResult;
};

// Runs the program to its end.
inline Finished Run(const std::vector<std::string>& argv)
{
    return Subprocess(argv).Finish();
}

}  // namespace tools_test
