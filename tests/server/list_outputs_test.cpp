// media_server --list-outputs against private PipeWire and PulseAudio
// servers: each server's null sink by name and description, every line a
// value that --output takes, and a server that does not answer one line on
// standard error while the rest is listed.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "PipeWireServer.h"
#include "PulseServer.h"
#include "server/ServerOptions.h"

namespace {

// Runs the built server once for each up/down combination of the two sound servers and checks its
// listing, its error text and its exit status. The fixture starts both servers before the test
// body and keeps them running throughout; a server counts as down when an environment variable
// inherited by the child names an address where nothing listens. The output is split into lines,
// looked up by value, and each value is then fed back through the option parser in this process.
const std::string kServer = ORVALIN_BIN_DIR "/media_server";
const std::string kImage = ORVALIN_BIN_DIR "/orvalin";

// A final newline adds no empty entry, but an empty line in the middle is kept and would then fail
// the parser check.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The line's --output value: the text before its first two spaces.
std::string ValueOf(const std::string& line)
{
    // With no double space, find gives npos and substr returns the whole line, so a value without
    // a description works too. Single spaces stay in the value.
    return line.substr(0, line.find("  "));
}

// The line whose value is `value`, or none.
std::optional<std::string> LineOf(const std::vector<std::string>& lines, const std::string& value)
{
    // The whole value must match, so "pulse" does not find "pulse:orvalin_test". Of duplicates,
    // the first is returned.
    for (const std::string& line : lines) {
        if (ValueOf(line) == value)
            return line;
    }
    return std::nullopt;
}

// Parses in this process, starting no server. A value that parses but leaves the target at Default
// counts as not taken.
bool TakenByOutput(const std::string& value, std::string* why)
{
    const char* argv[] = {"media_server", "--output", value.c_str()};
    platform::CommandLine line = platform::ParseServerOptions(3, argv, kImage);
    *why = line.text;
    return line.action == platform::CommandLine::Action::Run &&
        line.options.output.kind != platform::OutputTarget::Kind::Default;
}

// Points this process, and the programs it runs, at no server while it
// lives.
class Unreachable {
public:
    Unreachable(const char* variable, const char* nowhere) : fVariable(variable)
    {
        const char* old = std::getenv(variable);
        // Copied before setenv, which may invalidate the pointer from getenv. An empty optional
        // records that the variable was unset, as distinct from set to an empty string.
        fOld = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv(variable, nowhere, 1);
    }
    ~Unreachable()
    {
        if (fOld)
            setenv(fVariable, fOld->c_str(), 1);
        else
            unsetenv(fVariable);
    }
    // A copy would restore the variable a second time, and possibly too early.
    Unreachable(const Unreachable&) = delete;
    Unreachable& operator=(const Unreachable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; a string literal does.
    const char* fVariable;
    std::optional<std::string> fOld;
};

class ListOutputsTest : public testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so it can use both pointers
    // unchecked.
    void SetUp() override
    {
        std::string missing;
        if (!PipeWireServer::Installed(&missing))
            GTEST_SKIP() << "no " << missing;
        if (!PulseServer::Installed())
            GTEST_SKIP() << "no pulseaudio program";
        std::string whyNot;
        pipewire = PipeWireServer::Start(&whyNot);
        ASSERT_NE(pipewire, nullptr) << whyNot;
        pulse = PulseServer::Start(&whyNot);
        ASSERT_NE(pulse, nullptr) << whyNot;
    }

    std::unique_ptr<PipeWireServer> pipewire;
    std::unique_ptr<PulseServer> pulse;
};

TEST_F(ListOutputsTest, EachServerThatAnswersListsItsSinksAndOneThatDoesNotIsOneLine)
{
    struct Case {
        bool pipewireUp;
        bool pulseUp;
    };
    for (Case c : {Case{true, true}, Case{false, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(std::string("pipewire ") + (c.pipewireUp ? "up" : "down") + ", pulse " +
                     (c.pulseUp ? "up" : "down"));
        // Declared inside the loop, so the variables are restored at the end of each case, even
        // when an ASSERT returns early.
        std::optional<Unreachable> noPipeWire, noPulse;
        if (!c.pipewireUp)
            noPipeWire.emplace("PIPEWIRE_REMOTE", "orvalin-no-daemon");
        if (!c.pulseUp)
            noPulse.emplace("PULSE_SERVER", "unix:/nonexistent/native");
        Finished run = RunChild({kServer, "--list-outputs"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> lines = Lines(run.out);

        std::optional<std::string> pipewireSink = LineOf(lines, "pipewire:orvalin_test");
        std::optional<std::string> pulseSink = LineOf(lines, "pulse:orvalin_test");
        EXPECT_EQ(pipewireSink.has_value(), c.pipewireUp) << run.out;
        EXPECT_EQ(pulseSink.has_value(), c.pulseUp) << run.out;
        EXPECT_EQ(LineOf(lines, "pipewire").has_value(), c.pipewireUp) << run.out;
        EXPECT_EQ(LineOf(lines, "pulse").has_value(), c.pulseUp) << run.out;
        if (pipewireSink) {
            // The two leading spaces are part of the match, so extra text before the description
            // fails.
            EXPECT_TRUE(pipewireSink->ends_with("  Orvalin test sink")) << *pipewireSink;
        }
        if (pulseSink) {
            EXPECT_TRUE(pulseSink->ends_with("  Null Output")) << *pulseSink;
        }
        EXPECT_TRUE(LineOf(lines, "wav:PATH")) << run.out;
        EXPECT_TRUE(LineOf(lines, "null")) << run.out;

        // Compared exactly: with both down, PipeWire's line comes first; with both up, standard
        // error must be empty.
        std::string expectedErr;
        if (!c.pipewireUp)
            expectedErr += "media_server: pipewire: no daemon answers (Host is down)\n";
        if (!c.pulseUp)
            expectedErr += "media_server: pulse: no server answers (Connection refused)\n";
        EXPECT_EQ(run.err, expectedErr);

        // Every description starts in one column, after the longest value.
        size_t column = 0;
        for (const std::string& line : lines) {
            std::string why;
            EXPECT_TRUE(TakenByOutput(ValueOf(line), &why)) << line << ": " << why;
            // The search starts at the value's end: for "null  text" it starts at 4 and finds 6. A
            // line without a description gives npos and is skipped.
            size_t at = line.find_first_not_of(' ', ValueOf(line).size());
            if (at == std::string::npos)
                continue;
            // Zero means no description seen yet; the first one sets the column for the rest.
            if (column == 0)
                column = at;
            EXPECT_EQ(at, column) << line;
        }
    }
}

}  // namespace
