// Every program of the platform answers --help and --version on standard
// output with exit 0, and an option it does not know with one line on
// standard error and its usage status.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "ChildProcess.h"

namespace {

struct Program {
    const char* name;
    int usageStatus;  // the exit status of a command line it cannot take
};

constexpr Program kPrograms[] = {
    {"media_server", 1},
    {"mediactl", 2},
    {"listres", 2},
};

Finished RunProgram(const Program& program, const std::string& argument)
{
    return RunChild({std::string(ORVALIN_BIN_DIR "/") + program.name, argument});
}

TEST(HelpAndVersion, EveryProgramAnswersBoth)
{
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        Finished version = RunProgram(program, "--version");
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(program.name) + " (Orvalin) " ORVALIN_VERSION "\n");
        EXPECT_EQ(version.err, "");

        Finished help = RunProgram(program, "--help");
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_NE(help.out.find(program.name), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        // The parser's own spellings (a flag's default, --no-control{false})
        // are not for the reader.
        EXPECT_EQ(help.out.find_first_of("{}"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");

        Finished unknown = RunProgram(program, "--no-such-option");
        EXPECT_EQ(unknown.exitCode, program.usageStatus);
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err.rfind(std::string(program.name) + ": ", 0), 0u) << unknown.err;
        EXPECT_NE(unknown.err.find("--no-such-option"), std::string::npos) << unknown.err;
        EXPECT_EQ(std::count(unknown.err.begin(), unknown.err.end(), '\n'), 1) << unknown.err;
    }
}

}  // namespace
