#pragma once
// The terminal of a real-time run: the server's own lines, the status line
// at its foot and, when it goes to the same terminal, the nodes' trace, all
// through one writer, so that no two of them share a line. The trace is
// taken from fd 1 through a pipe and written a whole line at a time, above
// the status line.

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "server/StatusLine.h"

namespace platform {

class Console {
public:
    explicit Console(std::FILE* out) : fStatus(out), fOut(out) {}
    // Ends the relay, if it runs.
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // True when fd 1 and `out` are one terminal, so that the trace and the
    // status line would share it.
    static bool SharesTerminalWithTrace(std::FILE* out);

    // From now on, fd 1 is a pipe whose lines a thread of this console
    // writes as Line does. False, with fd 1 as it was, when no pipe or
    // thread can be had; the trace then goes to the terminal directly.
    bool RelayTrace();
    // Puts fd 1 back, writes what is left in the pipe (a last line without
    // its newline too) and ends the thread.
    void StopRelay();

    // One whole line (no newline in `text`); a status line shown stays at
    // the foot, below it.
    void Line(const std::string& text);
    // The status line's new text, as StatusLine::Show.
    void Status(const std::string& text);
    // Ends the status line, as StatusLine::End: what is written next
    // starts a line of its own, and no status line follows.
    void EndStatus();

private:
    void WriteLine(const std::string& text);
    // Writes each whole line that the pipe holds now; with `all`, what is
    // left after the last newline too. Called with fLock held.
    void Pump(bool all);
    void Relay();

    std::mutex fLock;
    StatusLine fStatus;
    std::FILE* fOut;
    std::string fShown;  // the status line's text; empty when none is shown
    int fRead = -1;  // the pipe's read end, non-blocking
    int fWake = -1;  // an eventfd that ends the relay
    int fSavedTrace = -1;  // what fd 1 was
    std::string fPending;  // the start of a line not yet ended
    std::thread fThread;
};

}  // namespace platform
