// The media server's command line: what each good line sets, the one line
// and the exit status of each bad one, in process and through the program.

#include <gtest/gtest.h>

#include "TempDir.h"
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "server/ServerOptions.h"

namespace {

using platform::CommandLine;
using platform::Duration;
using platform::OutputTarget;
using platform::ParameterSetting;
using platform::ParseServerOptions;
using platform::ServerOptions;

namespace fs = std::filesystem;

// Checks the media server's command line at two levels. Parse hands argument lists straight to
// ParseServerOptions and the tests compare the action, text and options that come back; RunServer
// starts the built program and the tests compare its exit status and output. The table kBadLines
// feeds both levels, so a message must be the same from the parser and from the program. This path
// is the image the parser falls back on when a line names none, and the full line below also
// passes it as an explicit image.
const std::string kImage = ORVALIN_BIN_DIR "/orvalin";

// Takes the arguments without the program name and by value, so that it can put the name in front
// itself. The pointers given to the parser point into `args` and hold only until this returns.
CommandLine Parse(std::vector<std::string> args)
{
    // Must come before the pointers are gathered: an insert moves the strings, and a c_str() taken
    // earlier would dangle.
    args.insert(args.begin(), "media_server");
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return ParseServerOptions(static_cast<int>(argv.size()), argv.data(), kImage);
}

TEST(ServerOptionsTest, GoodLinesSetWhatTheySay)
{
    // An empty line is a good one: it runs with the default image, the default output and no end
    // time.
    CommandLine plain = Parse({});
    ASSERT_EQ(plain.action, CommandLine::Action::Run) << plain.text;
    const ServerOptions& defaults = plain.options;
    EXPECT_EQ(defaults.images, std::vector<std::string>{kImage});
    EXPECT_EQ(defaults.output.kind, OutputTarget::Kind::Default);
    EXPECT_FALSE(defaults.duration);
    EXPECT_FALSE(defaults.offline);
    // 0 stands for "not given" in all four fields. They are unsigned, so one sum of 0 covers them
    // together.
    EXPECT_EQ(defaults.rate + defaults.channels + defaults.bufferBytes + defaults.bufferFrames, 0u);
    EXPECT_TRUE(defaults.settings.empty());
    EXPECT_EQ(defaults.runMode, BMediaNode::B_INCREASE_LATENCY);

    // Mixes the forms a line may take: a value as its own argument or after '=', spaces inside a
    // file name and a parameter name, and images before and after options. 1024 bytes at one
    // channel is 256 whole frames of 4 bytes, so the size passes the whole-frame rule.
    CommandLine full = Parse({"--output",  "wav:/tmp/a b.wav",
                              "--seconds", "2.5",
                              "--offline", "--rate",
                              "48000",     "--channels",
                              "1",         "--buffer-bytes",
                              "1024",      "--set",
                              "gain=0.25", "--set=Pulse Width=12.5",
                              "--set",     "x=a=b",
                              kImage,      "--set",
                              "gain=0.5",  kImage});
    ASSERT_EQ(full.action, CommandLine::Action::Run) << full.text;
    const ServerOptions& o = full.options;
    EXPECT_EQ(o.output.kind, OutputTarget::Kind::File);
    EXPECT_EQ(o.output.target, "/tmp/a b.wav");
    // 2.5 seconds are held as 2,500,000 microseconds, not rounded to whole seconds.
    EXPECT_EQ(o.duration, Duration::Microseconds(2500000));
    EXPECT_TRUE(o.offline);
    // No --run-mode is given here: --offline alone replaces the default B_INCREASE_LATENCY.
    EXPECT_EQ(o.runMode, BMediaNode::B_OFFLINE);
    EXPECT_EQ(o.rate, 48000u);
    EXPECT_EQ(o.channels, 1u);
    EXPECT_EQ(o.bufferBytes, 1024u);
    // The size was given in bytes, and the parser does not work out the other unit from it.
    EXPECT_EQ(o.bufferFrames, 0u);
    // Split at the first '=', kept in order, repeats and all: the nodes'
    // webs check them once the nodes are made, and the last one wins.
    const std::vector<ParameterSetting> settings = {
        {"gain", "0.25"}, {"Pulse Width", "12.5"}, {"x", "a=b"}, {"gain", "0.5"}};
    EXPECT_EQ(o.settings, settings);
    // Each --set takes one value: an image after it is an image.
    EXPECT_EQ(o.images.size(), 2u);

    // One row: the arguments, then the output kind, the target, the run mode and the offline flag
    // they must give. The target is the text after the colon, and is empty where the output is
    // named without one.
    struct Case {
        std::vector<std::string> args;
        OutputTarget::Kind kind;
        std::string target;
        BMediaNode::run_mode mode;
        bool offline;
    };
    const Case cases[] = {
        {{"--output", "pulse"},
         OutputTarget::Kind::Pulse,
         "",
         BMediaNode::B_INCREASE_LATENCY,
         false},
        {{"--output", "pipewire"},
         OutputTarget::Kind::PipeWire,
         "",
         BMediaNode::B_INCREASE_LATENCY,
         false},
        {{"--output", "pipewire:alsa_output.pci"},
         OutputTarget::Kind::PipeWire,
         "alsa_output.pci",
         BMediaNode::B_INCREASE_LATENCY,
         false},
        {{"--output=pulse:speakers", "--run-mode", "drop-data"},
         OutputTarget::Kind::Pulse,
         "speakers",
         BMediaNode::B_DROP_DATA,
         false},
        {{"--output", "null", "--run-mode", "recording"},
         OutputTarget::Kind::Null,
         "",
         BMediaNode::B_RECORDING,
         false},
        {{"--output", "null", "--run-mode", "decrease-precision"},
         OutputTarget::Kind::Null,
         "",
         BMediaNode::B_DECREASE_PRECISION,
         false},
        // An offline run mode is an offline render.
        {{"--output", "null", "--run-mode", "offline", "--duration", "1"},
         OutputTarget::Kind::Null,
         "",
         BMediaNode::B_OFFLINE,
         true},
    };
    for (const Case& c : cases) {
        CommandLine line = Parse(c.args);
        SCOPED_TRACE(c.args[0]);
        // An ASSERT, since the options of a refused line are not worth comparing; the parser's own
        // message then tells why it was refused.
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        EXPECT_EQ(line.options.output.kind, c.kind);
        EXPECT_EQ(line.options.output.target, c.target);
        EXPECT_EQ(line.options.runMode, c.mode);
        EXPECT_EQ(line.options.offline, c.offline);
    }
}

// --duration and --seconds take the same forms; the buffer size may be
// given in frames, bytes left to the connection when the channels are.
TEST(ServerOptionsTest, DurationsAndBufferFrames)
{
    struct Case {
        std::vector<std::string> args;
        Duration duration;
        uint32 bufferFrames;
    };
    // "1:30" is 90 s, so 90,000,000 microseconds, while "44100f" stays a count of frames and is
    // not turned into time. The two large buffers sit exactly on the limit of 1,048,576 bytes:
    // 262,144 frames of 4 bytes with no channel count given, and 131,072 frames of 8 bytes with
    // two channels.
    const Case cases[] = {
        {{"--duration", "1:30"}, Duration::Microseconds(90000000), 0},
        {{"--seconds", "1500ms"}, Duration::Microseconds(1500000), 0},
        {{"--seconds=44100f", "--buffer-frames", "256"}, Duration::Frames(44100), 256},
        {{"--duration", "1", "--buffer-frames", "262144"}, Duration::Microseconds(1000000), 262144},
        {{"--duration", "1", "--channels", "2", "--buffer-frames", "131072"},
         Duration::Microseconds(1000000),
         131072},
    };
    for (const Case& c : cases) {
        CommandLine line = Parse(c.args);
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ASSERT_EQ(line.action, CommandLine::Action::Run) << line.text;
        EXPECT_EQ(line.options.duration, c.duration);
        EXPECT_EQ(line.options.bufferFrames, c.bufferFrames);
        // Stays 0 even in the row that gives the channels, where the byte size could be worked
        // out.
        EXPECT_EQ(line.options.bufferBytes, 0u);
    }
}

// Bad command lines, each with the one line it must give.
struct BadLine {
    // Without the program name, which Parse and RunServer each add.
    std::vector<std::string> args;
    // The whole line with its "media_server: " prefix but no newline; the program test adds that.
    std::string message;
};

// Labels a failing row in the test output. Nothing is quoted, so an empty last argument shows only
// as a trailing space.
std::string Joined(const std::vector<std::string>& args)
{
    std::string text;
    for (const std::string& arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

// Each row is run twice, in process and through the program, and must match to the letter. Several
// sit just past a limit: 131,073 frames of 8 bytes exceed 1,048,576 bytes by one frame, and 2052
// bytes are 256.5 frames of 8. 18446744073709551617 is 2^64 + 1, which would pass as 1 if it
// wrapped. The offline rows for pipewire and pulse give a duration, so that its absence cannot be
// the complaint; --offline with recording gives none, so the mode conflict has to be reported
// first.
const BadLine kBadLines[] = {
    {{"--output", "foo"},
     "media_server: --output takes FILE.wav (.rf64, .flac, .aiff, .caf, .raw), TYPE:FILE, - "
     "(standard "
     "output), pipewire, pipewire:TARGET, pulse, pulse:SINK or null, "
     "not 'foo'"},
    {{"--output", "wav:"},
     "media_server: --output takes FILE.wav (.rf64, .flac, .aiff, .caf, .raw), TYPE:FILE, - "
     "(standard "
     "output), pipewire, pipewire:TARGET, pulse, pulse:SINK or null, "
     "not 'wav:'"},
    {{"--rate", "0"}, "media_server: --rate takes 1 to 768000 frames per second, not 0"},
    {{"--rate", "abc"}, "media_server: Could not convert: --rate = abc (see --help)"},
    {{"--channels", "0"}, "media_server: --channels takes 1 to 32, not 0"},
    {{"--seconds", "-1"}, "media_server: --seconds takes a duration above 0, not '-1'"},
    {{"--seconds", "0"}, "media_server: --seconds takes a duration above 0, not '0'"},
    {{"--seconds", "10000000000000"},
     "media_server: --seconds takes at most 9223372036854.775807 seconds (about 292,000 years), "
     "not '10000000000000'"},
    {{"--duration", "5x"},
     "media_server: --duration takes seconds (90, 90s, 2.5), milliseconds (1500ms), "
     "microseconds (250us), a clock time (1:30, 1:02:03.5) or frames (44100f), not '5x'"},
    {{"--duration", "1", "--seconds", "1"},
     "media_server: --duration excludes --seconds (see --help)"},
    {{"--buffer-frames", "0"}, "media_server: --buffer-frames takes 1 to 262144 frames, not 0"},
    {{"--buffer-frames", "262145"},
     "media_server: --buffer-frames takes 1 to 262144 frames, not 262145"},
    {{"--channels", "2", "--buffer-frames", "131073"},
     "media_server: --buffer-frames takes 1 to 131072 frames of 2 channels, not 131073"},
    {{"--buffer-frames", "18446744073709551617"},
     "media_server: --buffer-frames takes 1 to 262144 frames, not 18446744073709551617"},
    {{"--buffer-bytes", "4096x"},
     "media_server: --buffer-bytes takes 4 to 1048576 bytes, not 4096x"},
    {{"--buffer-frames", "-1"}, "media_server: --buffer-frames takes 1 to 262144 frames, not -1"},
    {{"--buffer-frames", "64", "--buffer-bytes", "512"},
     "media_server: --buffer-bytes excludes --buffer-frames (see --help)"},
    // Offline, nothing else would end the render before the disk is full.
    {{"--offline", "--output", "null"},
     "media_server: an offline render needs a duration: give one with --duration (10s, 1:30, "
     "441000f)"},
    {{"--run-mode", "offline", "--output", "null"},
     "media_server: an offline render needs a duration: give one with --duration (10s, 1:30, "
     "441000f)"},
    {{"--buffer-bytes", "0"}, "media_server: --buffer-bytes takes 4 to 1048576 bytes, not 0"},
    {{"--channels", "2", "--buffer-bytes", "2052"},
     "media_server: --buffer-bytes must hold whole frames of 8 bytes, not 2052"},
    {{"--set", "gain"}, "media_server: --set takes NAME=VALUE, not 'gain'"},
    {{"--set", "=0.5"}, "media_server: --set takes NAME=VALUE, not '=0.5'"},
    {{"--set", "gain="}, "media_server: --set takes NAME=VALUE, not 'gain='"},
    {{"--set", "gain=0.5", "--set", ""}, "media_server: --set takes NAME=VALUE, not ''"},
    {{"--set"}, "media_server: --set: 1 required NAME=VALUE missing (see --help)"},
    // The options that named the tone node's parameters are gone.
    {{"--gain", "0.5"},
     "media_server: The following argument was not expected: --gain (see --help)"},
    {{"--run-mode", "fast"},
     "media_server: --run-mode takes offline, decrease-precision, increase-latency, drop-data or "
     "recording, not 'fast'"},
    {{"--output", "pipewire:"},
     "media_server: --output takes FILE.wav (.rf64, .flac, .aiff, .caf, .raw), TYPE:FILE, - "
     "(standard "
     "output), pipewire, pipewire:TARGET, pulse, pulse:SINK or null, "
     "not 'pipewire:'"},
    {{"--offline", "--duration", "1", "--output", "pipewire"},
     "media_server: an offline render goes to a file or null output, not to pipewire"},
    {{"--offline", "--duration", "1", "--output", "pulse"},
     "media_server: an offline render goes to a file or null output, not to pulse"},
    {{"--offline", "--run-mode", "recording"},
     "media_server: --offline runs the nodes in offline mode, not recording"},
    {{"/no/such/image"}, "media_server: no such image: /no/such/image"},
    {{"--loud"}, "media_server: The following argument was not expected: --loud (see --help)"},
};

TEST(ServerOptionsTest, BadLinesGiveOneClearLine)
{
    for (const BadLine& bad : kBadLines) {
        CommandLine line = Parse(bad.args);
        // EXPECT rather than ASSERT, so one bad row does not hide the rows after it.
        EXPECT_EQ(line.action, CommandLine::Action::Fail) << Joined(bad.args);
        EXPECT_EQ(line.text, bad.message);
    }
}

// Runs the built media server with `args`, no PulseAudio server in reach.
Finished RunServer(const std::vector<std::string>& args, const fs::path& folder)
{
    std::vector<std::string> argv{ORVALIN_BIN_DIR "/media_server"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The variable points PulseAudio clients at a socket path inside the test's folder where
    // nothing listens, so a connection fails the same way on a machine that has a sound server
    // running.
    return RunChild(argv, {.env = {"PULSE_SERVER=" + (folder / "no-such-socket").string()}});
}

// googletest builds a new fixture for each test, so each has a temporary folder of its own.
class ServerProgramTest : public testing::Test {
protected:
    TempDir temp{"orvalin-server"};
    // Refers into `temp`, which must stay declared above it: members are initialised in the order
    // of their declaration.
    const fs::path& folder = temp.Path();
};

TEST_F(ServerProgramTest, HelpListsEveryOptionAndExitsZero)
{
    Finished help = RunServer({"--help"}, folder);
    EXPECT_EQ(help.exitCode, 0);
    // Help that was asked for goes to standard output, and standard error stays empty.
    EXPECT_EQ(help.err, "");
    // Looks only for the names, so the wording and layout of the help can change freely. IMAGE
    // stands for the positional argument.
    for (const char* option :
         {"--output", "--duration", "--seconds", "--offline", "--rate", "--channels",
          "--buffer-bytes", "--buffer-frames", "--set", "--run-mode", "--version", "IMAGE"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

TEST_F(ServerProgramTest, FailuresExitOneWithOneLineAndLeaveNoFile)
{
    for (const BadLine& bad : kBadLines) {
        Finished outcome = RunServer(bad.args, folder);
        EXPECT_EQ(outcome.exitCode, 1) << Joined(bad.args);
        // Comparing the whole of standard error also shows that nothing is printed before or after
        // the one line.
        EXPECT_EQ(outcome.err, bad.message + "\n");
    }

    // Failures past the command line: an unwritable output, an image that
    // will not load, an absent PulseAudio server. Checked before any node
    // is made, so nothing is traced and no file is left.
    std::string wav = (folder / "out.wav").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The first output lies in a folder that does not exist. /etc/hostname is a file that exists,
    // so it gets past the "no such image" check and fails only when loaded; that row also names a
    // writable WAV path, which shows that the image is refused before the output is created. The
    // PulseAudio message stops at its colon, as the reason after it is not fixed here.
    const Case cases[] = {
        {{"--output", "wav:" + (folder / "none/x.wav").string()},
         "media_server: cannot create " + (folder / "none/x.wav").string() +
             ": No such file or directory"},
        {{"--output", "wav:" + wav, "/etc/hostname"},
         "media_server: cannot load add-on image /etc/hostname: not an ELF image"},
        {{"--output", "pulse"}, "media_server: cannot connect to the PulseAudio server: "},
    };
    for (const Case& c : cases) {
        Finished outcome = RunServer(c.args, folder);
        // Labels the row by its second argument, so a new row needs at least two.
        EXPECT_EQ(outcome.exitCode, 1) << c.args[1];
        // rfind from position 0 can match only at the very start, so this is a prefix test: 0 if
        // the text starts with the message, npos otherwise.
        EXPECT_EQ(outcome.err.rfind(c.message, 0), 0u) << outcome.err;
        // Together with the prefix this means one line in all, whatever reason follows the prefix.
        EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_FALSE(fs::exists(wav));
    }
}

}  // namespace
