// The terminal of a real-time run, with its status line and the trace on
// one terminal: what the terminal shows, line by line.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/Console.h"

namespace {

// The lines a terminal shows for `bytes`: each carriage return goes back
// to the line's start, and what follows covers what was there.
std::vector<std::string> ShownLines(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            std::string& line = lines.back();
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            column++;
        }
    }
    // The blanks that cover a longer line before are not seen.
    for (std::string& line : lines)
        line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

std::string ReadAvailable(int fd)
{
    std::string text;
    char chunk[4096];
    pollfd entry{fd, POLLIN, 0};
    while (poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN)) {
        ssize_t got = read(fd, chunk, sizeof(chunk));
        if (got <= 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

// Trace lines that a node prints while the status line is shown, and the
// server's own lines, each take a line of their own above the status line.
TEST(Console, TheTraceOnTheStatusLinesTerminalTakesALineOfItsOwnAboveIt)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // no newline translation: the bytes as written
    tcsetattr(slave, TCSANOW, &raw);
    std::FILE* err = fdopen(dup(slave), "w");
    ASSERT_NE(err, nullptr);
    std::setvbuf(err, nullptr, _IONBF, 0);

    // The test's own standard output becomes the terminal for a while, as
    // the server's is; nothing is checked until it is back.
    std::fflush(stdout);
    int savedOut = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    bool shares = false, relayed = false;
    {
        platform::Console console(err);
        shares = platform::Console::SharesTerminalWithTrace(err);
        relayed = console.RelayTrace();
        console.Status("00:00:01.0  peak  -20.0 dBFS");
        // Each line flushed as the server's line-buffered trace is.
        std::printf("OrvalinNode::LateNoticeReceived()\n");
        std::fflush(stdout);
        std::printf("\tlatency now 12345\n");
        std::fflush(stdout);
        console.Line("media_server: a line of the server's");
        console.Status("00:00:01.2  peak  -20.0 dBFS");
        // A last line without its newline is written all the same.
        std::printf("Failed to get buffer. at 1234567");
        std::fflush(stdout);
        console.StopRelay();
        console.EndStatus();
    }
    std::fflush(stdout);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    std::fclose(err);

    EXPECT_TRUE(shares);
    EXPECT_TRUE(relayed);
    std::vector<std::string> expected = {
        "OrvalinNode::LateNoticeReceived()",    "\tlatency now 12345",
        "media_server: a line of the server's", "Failed to get buffer. at 1234567",
        "00:00:01.2  peak  -20.0 dBFS",         "",
    };
    EXPECT_EQ(ShownLines(ReadAvailable(master)), expected);
    close(slave);
    close(master);
}

TEST(Console, NoRelayForATraceThatGoesElsewhere)
{
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* err = fdopen(dup(slave), "w");
    ASSERT_NE(err, nullptr);
    // The test's standard output is a pipe or a file under ctest, or another
    // terminal: not this one.
    EXPECT_FALSE(platform::Console::SharesTerminalWithTrace(err));
    std::fclose(err);
    close(slave);
    close(master);
}

}  // namespace
