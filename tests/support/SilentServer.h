#pragma once
// A socket that takes connections and never says a word: an audio server
// that has stopped answering. Removes its socket when it goes.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

class SilentServer {
public:
    explicit SilentServer(const std::string& path) : fPath(path)
    {
        fFD = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        if (bind(fFD, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(fFD, 4) != 0)
            ADD_FAILURE() << "cannot listen on " << path;
    }
    ~SilentServer()
    {
        for (int fd : {fClient, fFD}) {
            if (fd >= 0)
                close(fd);
        }
        unlink(fPath.c_str());
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    // Waits until a client has connected.
    void Accept() { fClient = accept4(fFD, nullptr, nullptr, SOCK_CLOEXEC); }

private:
    std::string fPath;
    int fFD = -1;
    int fClient = -1;
};
