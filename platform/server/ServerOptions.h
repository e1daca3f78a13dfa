#pragma once
// The media server's command line.

#include <optional>
#include <string>
#include <vector>

#include "kit/MediaNode.h"
#include "outputs/FileFormat.h"
#include "server/Duration.h"

namespace platform {

// The highest frame rate a run takes, from --rate or from a device: what
// libsndfile and PulseAudio both take.
constexpr uint32 kMaxRate = 768000;

// One --set NAME=VALUE, split at its first '='; neither part is empty.
struct ParameterSetting {
    std::string name;
    std::string value;
    bool operator==(const ParameterSetting&) const = default;
};

// Where the stream goes.
struct OutputTarget {
    enum class Kind { Default, File, PipeWire, Pulse, Null };
    Kind kind = Kind::Default;
    // The path of a file output ("-": standard output), the target node of
    // a PipeWire output or the sink of a pulse output (empty: the server's
    // default sink).
    std::string target;
    // What a file output holds.
    FileFormat file;

    bool ToStandardOutput() const { return kind == Kind::File && target == kStandardOutput; }
};

struct ServerOptions {
    std::vector<std::string> images;
    OutputTarget output;
    // How much of the stream to play or render: a time of performance
    // time, or frames at the connection's rate; none: until a signal. An
    // offline render always has one.
    std::optional<Duration> duration;
    bool offline = false;
    // What the output asks for in the connection; 0 leaves it a wildcard.
    uint32 rate = 0;  // frames per second
    uint32 channels = 0;
    uint32 bufferBytes = 0;
    // The buffer size in frames instead (at most one of the two is set):
    // bytes once the channel count is known, at the connection when it is
    // left to the producer.
    uint32 bufferFrames = 0;
    // Initial parameter values by name, in the order given: each is set on
    // every node whose web has a parameter of that name, before the start.
    // The command line only splits them; the webs check them.
    std::vector<ParameterSetting> settings;
    BMediaNode::run_mode runMode = BMediaNode::B_INCREASE_LATENCY;
    // Where control clients connect; empty: the user's default socket.
    std::string socket;
    // False: no socket at all, and no control clients. An offline render
    // listens only on a --socket given.
    bool control = true;
    // Where the nodes' trace goes: a file, "-" for standard output or
    // "none"; empty: standard output, or standard error when the audio goes
    // to standard output.
    std::string trace;
    // -q: no trace (unless --trace names where it goes), no status or
    // progress line and no lines at the start or at a clean end; errors,
    // losses and a failed render are said all the same.
    bool quiet = false;
    // Set by the program, not the command line: fd 1 was closed when it
    // started (and now holds /dev/null, so that nothing else lands there).
    bool standardOutputClosed = false;
};

struct CommandLine {
    enum class Action {
        Run,  // `options` are valid
        Help,  // `text` is the help or the version, for standard output; exit 0
        Fail,  // `text` is the one line for standard error; exit 1
        ListOutputs,  // --list-outputs: the outputs reachable now, then exit
    };
    Action action = Action::Fail;
    ServerOptions options;
    std::string text;
};

// Parses and checks the arguments. Every image must exist; with none given,
// `defaultImage` is the one. Throws nothing.
CommandLine ParseServerOptions(int argc, const char* const* argv, const std::string& defaultImage);

// The orvalin image beside the running executable, else beside libmedia.so.
std::string DefaultImagePath();

// "offline", "drop-data" and the like, as the command line spells them.
const char* RunModeName(BMediaNode::run_mode mode);

}  // namespace platform
