#pragma once
// A stand-in for a control-panel image: a shell script that writes the path
// it ran as, its argument count and its first argument to a pipe that the
// test reads. The pipe's write end is inherited by whatever the process
// launches meanwhile, so the read ends once every such child is gone.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

class PanelProbe {
public:
    // Writes the script into `directory`.
    explicit PanelProbe(const std::string& directory) : fPath(directory + "/panel.sh")
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        fRead = fds[0];
        // Only the write end crosses to the children, clear of the
        // descriptors a launcher gives them (standard error, the status
        // socket); the shell reaches a number that high through /proc.
        fWrite = fcntl(fds[1], F_DUPFD, 20);
        close(fds[1]);
        std::ofstream script(fPath);
        script << "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$0\" \"$#\" \"$1\" > /proc/self/fd/" << fWrite
               << "\n";
        script.close();
        chmod(fPath.c_str(), 0755);
    }
    ~PanelProbe()
    {
        CloseWriteEnd();
        if (fRead >= 0)
            close(fRead);
    }
    PanelProbe(const PanelProbe&) = delete;
    PanelProbe& operator=(const PanelProbe&) = delete;

    const std::string& Path() const { return fPath; }

    // What every launch wrote, "PATH|COUNT|ARG1" a line, once all of them
    // ended; call after the launches.
    std::string Launches()
    {
        CloseWriteEnd();
        std::string seen;
        char chunk[512];
        for (;;) {
            pollfd entry{fRead, POLLIN, 0};
            if (poll(&entry, 1, 20'000) <= 0) {
                ADD_FAILURE() << "the panel's pipe did not end in time";
                return seen;
            }
            ssize_t got = read(fRead, chunk, sizeof(chunk));
            if (got <= 0)
                return seen;
            seen.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    void CloseWriteEnd()
    {
        if (fWrite >= 0)
            close(fWrite);
        fWrite = -1;
    }

    std::string fPath;
    int fRead = -1;
    int fWrite = -1;
};
