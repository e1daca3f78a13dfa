// media_server: the platform's media services as a program. The nodes'
// trace lines go to standard output as they are (standard error when the
// audio goes to standard output; --trace chooses); the server's own lines
// go to standard error.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "outputs/OutputList.h"
#include "server/MediaServer.h"
#include "server/ServerOptions.h"

namespace {

// --list-outputs: the outputs on standard output, one --output value a line;
// an audio server that cannot be asked is one line on standard error, and
// the rest are listed all the same.
int ShowOutputs()
{
    platform::OutputListing listing = platform::ListOutputs();
    for (const std::string& line : listing.unreachable)
        std::fprintf(stderr, "media_server: %s\n", line.c_str());
    for (const std::string& line : platform::FormatOutputLines(listing.choices))
        std::printf("%s\n", line.c_str());
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::perror("media_server: cannot write the list of outputs");
        return 1;
    }
    return 0;
}

// A standard descriptor closed by the caller would be taken by the next
// descriptor opened (a signalfd, the audio file) and written to as if it
// were the stream: each closed one gets /dev/null. True when standard
// output was closed.
bool KeepStandardDescriptorsOpen()
{
    bool outputClosed = false;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        outputClosed = outputClosed || fd == STDOUT_FILENO;
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    return outputClosed;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace platform;
    CommandLine line = ParseServerOptions(argc, argv, DefaultImagePath());
    switch (line.action) {
    case CommandLine::Action::Help:
        std::fputs(line.text.c_str(), stdout);
        return 0;
    case CommandLine::Action::ListOutputs:
        return ShowOutputs();
    case CommandLine::Action::Fail:
        std::fprintf(stderr, "%s\n", line.text.c_str());
        return 1;
    case CommandLine::Action::Run:
        break;
    }
    // A reader that closes the pipe of the audio makes a write fail with
    // EPIPE, which ends the output; the signal would end the process
    // before it could say so.
    std::signal(SIGPIPE, SIG_IGN);
    line.options.standardOutputClosed = KeepStandardDescriptorsOpen();
    MediaServer server(std::move(line.options));
    return server.Run();
}
