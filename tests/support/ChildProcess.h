#pragma once
// A program run by a test, the one way tests start one: spawned (a name
// without a slash is looked up in PATH) with its standard input on /dev/null and its standard
// output and error read through pipes (or sent where the test says), waited for within a guard that
// only a failure reaches, and killed by its PID when the test ends first.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

struct Finished {
    int exitCode = -1;  // -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

struct ChildOptions {
    // "NAME=value" entries put in place in this process's environment for
    // the program; "NAME" alone removes the variable. A later entry for a
    // name wins over an earlier one.
    std::vector<std::string> env = {};
    // Where standard output goes in place of the pipe: a descriptor (a
    // terminal's, say), or a file made or emptied for it. Finished::out then
    // stays empty.
    int stdoutFD = -1;
    std::string stdoutPath = {};
    // Where standard error goes in place of the pipe (a terminal's, say).
    int stderrFD = -1;
};

class ChildProcess {
public:
    static constexpr int kGuardMilliseconds = 20'000;

    explicit ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {})
    {
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if ((options.stdoutFD < 0 && options.stdoutPath.empty() && pipe2(out, O_CLOEXEC) != 0) ||
            (options.stderrFD < 0 && pipe2(err, O_CLOEXEC) != 0)) {
            ADD_FAILURE() << "pipe2 failed: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (!options.stdoutPath.empty())
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutPath.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        else
            posix_spawn_file_actions_adddup2(
                &actions, options.stdoutFD >= 0 ? options.stdoutFD : out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(
            &actions, options.stderrFD >= 0 ? options.stderrFD : err[1], STDERR_FILENO);
        std::vector<std::string> env = WithEnvironment(options.env);
        std::vector<char*> args, envp;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        int error = posix_spawnp(&fPid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        for (int end : {out[1], err[1]}) {
            if (end >= 0)
                close(end);
        }
        fOut = out[0];
        fErr = err[0];
        if (error != 0) {
            ADD_FAILURE() << "cannot run " << argv[0] << ": " << std::strerror(error);
            fPid = -1;
        }
    }

    ~ChildProcess()
    {
        Kill();
        CloseReadEnds();
    }

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return fPid; }
    // How long the program may go without a word, and then take to end,
    // before the guard ends it: kGuardMilliseconds unless a program is
    // known to work long in silence.
    void SetGuard(int milliseconds) { fGuardMilliseconds = milliseconds; }

    // Hands the read end of the standard error pipe over to the caller, who
    // reads it (and closes it) from then on; -1 when there is none.
    int TakeErrorPipe() { return std::exchange(fErr, -1); }

    // Reads until standard error (or output) holds `text`, or both pipes
    // end; true when it was seen.
    bool WaitForError(const std::string& text) { return WaitFor(fResult.err, text); }
    bool WaitForOutput(const std::string& text) { return WaitFor(fResult.out, text); }

    // Reads until standard error holds a whole line that contains `text`;
    // that line, without its newline, or empty when none came.
    std::string WaitForErrorLine(const std::string& text)
    {
        for (;;) {
            size_t at = fResult.err.find(text);
            size_t end = at == std::string::npos ? at : fResult.err.find('\n', at);
            if (end != std::string::npos) {
                size_t start = fResult.err.rfind('\n', at);
                start = start == std::string::npos ? 0 : start + 1;
                return fResult.err.substr(start, end - start);
            }
            if (!ReadSome())
                return {};
        }
    }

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

    // Reads the pipes to their end, then waits for the program's end within
    // the guard (and kills it when the guard runs out).
    Finished Finish()
    {
        while (ReadSome()) {}
        CloseReadEnds();
        Reap();
        return fResult;
    }

private:
    // This process's environment with `extra` in place.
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
        int ready = poll(entries, 2, fGuardMilliseconds);
        if (ready <= 0) {
            ADD_FAILURE() << "the program did not finish in time";
            Kill();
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

    // Waits for the end on a descriptor of the process, which poll wakes on
    // at its exit.
    void Reap()
    {
        if (fPid <= 0)
            return;
        // The system call itself: glibc 2.36's <sys/pidfd.h> declares
        // pidfd_open without C linkage.
        int process = static_cast<int>(syscall(SYS_pidfd_open, fPid, 0));
        pollfd entry{process, POLLIN, 0};
        if (process >= 0 && poll(&entry, 1, fGuardMilliseconds) <= 0) {
            ADD_FAILURE() << "the program did not end in time";
            close(process);
            Kill();
            return;
        }
        if (process >= 0)
            close(process);
        int status = 0;
        if (waitpid(fPid, &status, 0) == fPid)
            Reaped(status);
        fPid = -1;
    }

    void Reaped(int status)
    {
        fResult.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        fPid = -1;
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
    int fGuardMilliseconds = kGuardMilliseconds;
    int fOut = -1;
    int fErr = -1;
    Finished fResult;
};

// Runs the program to its end.
inline Finished RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {})
{
    return ChildProcess(argv, options).Finish();
}
