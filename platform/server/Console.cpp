/*
 * Merges what is printed on fd 1 with the server's own lines on one stream. RelayTrace swaps fd 1
 * for a pipe and starts a thread that sleeps in poll. That thread, and callers of Line, Status and
 * EndStatus, drain the pipe through Pump; fLock guards the stream, fPending and fShown. StopRelay
 * restores fd 1 before it joins the thread and drains the rest.
 */
#include "server/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

void CloseIfOpen(int* fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

}  // namespace

Console::~Console()
{
    StopRelay();
}

bool Console::SharesTerminalWithTrace(std::FILE* out)
{
    struct stat trace {};
    struct stat terminal {};
    int outFD = fileno(out);
    return isatty(STDOUT_FILENO) && isatty(outFD) && fstat(STDOUT_FILENO, &trace) == 0 &&
        fstat(outFD, &terminal) == 0 && trace.st_rdev == terminal.st_rdev;
}

bool Console::RelayTrace()
{
    int ends[2];
    if (fThread.joinable() || pipe2(ends, O_CLOEXEC) != 0)
        return false;
    fRead = ends[0];
    fWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fSavedTrace = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // Text buffered so far still goes to the old fd 1, not into the pipe.
    std::fflush(stdout);
    // Only the read end is non-blocking: Pump must stop at an empty pipe, while a writer to a full
    // one waits.
    if (fWake < 0 || fSavedTrace < 0 || fcntl(fRead, F_SETFL, O_NONBLOCK) != 0 ||
        dup2(ends[1], STDOUT_FILENO) < 0) {
        close(ends[1]);
        CloseIfOpen(&fRead);
        CloseIfOpen(&fWake);
        CloseIfOpen(&fSavedTrace);
        return false;
    }
    // Leaves fd 1 as this process's one write end, so that restoring it can hang up the pipe.
    close(ends[1]);
    try {
        fThread = std::thread([this] { Relay(); });
    } catch (const std::system_error&) {
        StopRelay();
        return false;
    }
    return true;
}

void Console::StopRelay()
{
    // A saved descriptor marks a relay set up, so a second call does nothing.
    if (fSavedTrace < 0)
        return;
    // Buffered trace must enter the pipe before fd 1 is put back, or it would bypass the console.
    std::fflush(stdout);
    dup2(fSavedTrace, STDOUT_FILENO);
    CloseIfOpen(&fSavedTrace);
    if (fThread.joinable()) {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(fWake, &one, sizeof(one));
        fThread.join();
    }
    {
        std::lock_guard guard(fLock);
        Pump(true);
    }
    CloseIfOpen(&fRead);
    CloseIfOpen(&fWake);
}

void Console::Line(const std::string& text)
{
    std::lock_guard guard(fLock);
    // The trace written before this line comes before it.
    Pump(false);
    WriteLine(text);
}

void Console::Status(const std::string& text)
{
    std::lock_guard guard(fLock);
    Pump(false);
    fStatus.Show(text);
    fShown = text;
}

void Console::EndStatus()
{
    std::lock_guard guard(fLock);
    Pump(false);
    fStatus.End();
    fShown.clear();
}

void Console::WriteLine(const std::string& text)
{
    if (fShown.empty()) {
        std::string line = text + '\n';
        std::fwrite(line.data(), 1, line.size(), fOut);
        std::fflush(fOut);
        return;
    }
    // The line takes the status line's place, and the status line comes
    // back below it.
    fStatus.Show(text);
    fStatus.End();
    fStatus.Show(fShown);
}

void Console::Pump(bool all)
{
    char chunk[4096];
    ssize_t got;
    // Stops at end of file (0) as well as at an empty pipe (-1).
    while (fRead >= 0 && (got = read(fRead, chunk, sizeof(chunk))) > 0)
        fPending.append(chunk, static_cast<size_t>(got));
    size_t start = 0;
    // With "ab\ncd\nef" pending, this writes "ab" and "cd", and start ends at 6, so "ef" stays for
    // the next read.
    for (size_t end; (end = fPending.find('\n', start)) != std::string::npos; start = end + 1)
        WriteLine(fPending.substr(start, end - start));
    fPending.erase(0, start);
    if (all && !fPending.empty()) {
        WriteLine(fPending);
        fPending.clear();
    }
}

// Waits for the trace or for the end; each wake writes what has come.
void Console::Relay()
{
    for (;;) {
        pollfd entries[2] = {{fRead, POLLIN, 0}, {fWake, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        // What the pipe still holds is left to StopRelay, which pumps after the join.
        if (entries[1].revents & POLLIN)
            return;
        // Held for one round only, so that other callers can write while poll waits.
        std::lock_guard guard(fLock);
        Pump(false);
        // Every writer gone (fd 1 put back, and no panel holds it): nothing
        // more can come.
        if ((entries[0].revents & POLLHUP) && !(entries[0].revents & POLLIN))
            return;
    }
}

}  // namespace platform
