#include "linux/PanelStatus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::panel_status {

namespace {

std::atomic<int> gStatusFD{-1};

// The decimal number in `text`, or -1.
long NumberIn(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return -1;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    return *end == '\0' && errno == 0 && value >= 0 ? value : -1;
}

void Report(std::string_view line)
{
    int fd = gStatusFD.exchange(-1);
    if (fd < 0)
        return;
    // A socket, so that a server gone meanwhile costs an error here rather
    // than a SIGPIPE that would end the panel.
    ssize_t written;
    do {
        written = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    } while (written < 0 && errno == EINTR);
    close(fd);
}

}  // namespace

bool IsDisplayVariable(std::string_view name)
{
    for (const char* variable : kDisplayVariables) {
        if (name == variable)
            return true;
    }
    return false;
}

std::vector<std::string> DisplayEnvironment()
{
    std::vector<std::string> entries;
    for (const char* variable : kDisplayVariables) {
        if (const char* value = std::getenv(variable))
            entries.push_back(std::string(variable) + "=" + value);
    }
    return entries;
}

void Begin()
{
    long fd = NumberIn(std::getenv(kStatusFdVariable));
    long parent = NumberIn(std::getenv(kParentVariable));
    // Nothing that this panel starts in turn may take them for its own.
    unsetenv(kStatusFdVariable);
    unsetenv(kParentVariable);
    if (fd >= 0 && fd <= INT32_MAX && fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) == 0)
        gStatusFD.store(static_cast<int>(fd));
    if (parent <= 0)
        return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A server that went before the line above leaves the panel with
    // another parent, and no signal would come.
    if (getppid() != static_cast<pid_t>(parent))
        raise(SIGTERM);
}

void ReportShown()
{
    Report(kShownLine);
}

void ReportNoWindow()
{
    Report(kNoWindowLine);
}

}  // namespace platform::panel_status
