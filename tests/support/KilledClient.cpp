/*
 * Forks a child that connects, sends the partial message and reports one verdict byte through a
 * pipe, then pauses for good. The parent blocks on that byte, which places the kill after the last
 * send without any sleeping. It kills and reaps the child first and judges the verdict and the
 * exit status afterwards, so a failed verdict leaves no process behind.
 */
#include "KilledClient.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// What the child tells the parent through the pipe, in one byte.
constexpr char kWritten = 'w';
constexpr char kNoConnection = 'c';
constexpr char kShortWrite = 's';

// The child's side; never returns.
[[noreturn]] void RunClient(const sockaddr_un& address, const std::vector<uint8_t>& partial,
                            int ready)
{
    char verdict = kWritten;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        verdict = kNoConnection;
    } else {
        for (size_t sent = 0; sent < partial.size();) {
            // A send may take fewer bytes than offered, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns a closed peer into an error; SIGPIPE would end the child before
            // it could report.
            ssize_t n = send(fd, partial.data() + sent, partial.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                verdict = kShortWrite;
                break;
            }
            sent += static_cast<size_t>(n);
        }
    }
    [[maybe_unused]] ssize_t told = write(ready, &verdict, 1);
    // Held open until the kill, with the message unfinished.
    for (;;)
        pause();
}

}  // namespace

testing::AssertionResult KillClientMidMessage(const std::string& socketPath,
                                              const std::vector<uint8_t>& partial)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused too, which keeps a byte for the terminating zero: with the 108-byte
    // sun_path of Linux, the longest path taken is 107.
    if (socketPath.size() >= sizeof address.sun_path)
        return testing::AssertionFailure() << "socket path too long: " << socketPath;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return testing::AssertionFailure() << "pipe2: " << std::strerror(errno);
    pid_t child = fork();
    if (child < 0) {
        close(ready[0]);
        close(ready[1]);
        return testing::AssertionFailure() << "fork: " << std::strerror(errno);
    }
    if (child == 0)
        RunClient(address, partial, ready[1]);
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of blocking.
    close(ready[1]);
    char verdict = 0;
    ssize_t got;
    do
        got = read(ready[0], &verdict, 1);
    while (got < 0 && errno == EINTR);
    close(ready[0]);
    // Sent whatever the verdict, since the child pauses after a failure as well and waitpid would
    // otherwise never return.
    kill(child, SIGKILL);
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    if (got != 1)
        return testing::AssertionFailure() << "the client ended before it said how far it got";
    if (verdict == kNoConnection)
        return testing::AssertionFailure() << "the client could not connect to " << socketPath;
    if (verdict == kShortWrite)
        return testing::AssertionFailure() << "the client could not write its partial message";
    // An exit, or a death by another signal, means the child was gone before the kill took effect.
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return testing::AssertionFailure() << "the client ended with status " << status;
    return testing::AssertionSuccess();
}
