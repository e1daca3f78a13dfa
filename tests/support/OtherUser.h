#pragma once
// A client of another user, for tests that the servers refuse it: a child
// process drops to `uid`, connects to a Unix-domain socket, sends `request`
// and passes back everything the server answers until it closes.

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

struct OtherUserExchange {
    // The child's exit status: 0, 2 when it could not connect, 3 when it
    // could not become the other user, -1 when it did not exit.
    int exitStatus = -1;
    std::vector<unsigned char> answer;
};

// Needs root, to change the uid. The socket and its folder must let the
// other user reach them, so that the server's own check is what refuses it.
inline OtherUserExchange ExchangeAsOtherUser(const std::string& socketPath,
                                             const std::vector<unsigned char>& request,
                                             uid_t uid = 65534)
{
    OtherUserExchange result;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    int out[2];
    if (pipe(out) != 0)
        return result;
    pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0) {
        // Only async-signal-safe calls here: the parent has threads.
        close(out[0]);
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(3);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            _exit(2);
        // The server may close first; that must not kill the child.
        [[maybe_unused]] ssize_t sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        unsigned char chunk[512];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof(chunk))) > 0)
            sent = write(out[1], chunk, static_cast<size_t>(got));
        _exit(0);
    }
    close(out[1]);
    unsigned char chunk[512];
    ssize_t got;
    while ((got = read(out[0], chunk, sizeof(chunk))) > 0)
        result.answer.insert(result.answer.end(), chunk, chunk + got);
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}
