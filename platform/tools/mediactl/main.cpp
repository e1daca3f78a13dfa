// mediactl: the media server's nodes and their parameters, from the command
// line. Exit status 0 on success, 1 with one line on standard error when a
// request fails, 2 for a command line that does not parse.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string_view>
#include <vector>

#include "ipc/RuntimeDir.h"
#include "tools/mediactl/Commands.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "mediactl: %s\n", message.c_str());
    return kFailed;
}

struct Arguments {
    std::string socket;
    std::string node;
    std::string parameter;
    std::string value;
    std::string at;
    uint64 count = 0;
    bool json = false;
};

void AddNode(CLI::App* command, Arguments& arguments)
{
    command->add_option("NODE", arguments.node, "the node's ID, or its name")->required();
}

void AddParameter(CLI::App* command, Arguments& arguments)
{
    command
        ->add_option("PARAM", arguments.parameter,
                     "the parameter's ID, or its name with case ignored and spaces, hyphens "
                     "and underscores alike (\"pulse width\", pulse-width)")
        ->required();
}

// The command line: its subcommands, and the options whose presence changes
// what a subcommand does.
struct CommandLine {
    CLI::App app{"The media server's nodes and their parameters.", "mediactl"};
    Arguments arguments;
    CLI::App* nodes = nullptr;
    CLI::App* params = nullptr;
    CLI::App* get = nullptr;
    CLI::App* set = nullptr;
    CLI::Option* at = nullptr;
    CLI::App* watch = nullptr;
    CLI::Option* count = nullptr;
    CLI::App* panel = nullptr;
};

void DescribeCommands(CommandLine& line)
{
    Arguments& arguments = line.arguments;
    CLI::App& app = line.app;
    // At most one; that there is one is checked after the parse, so that an
    // unknown option is named before a missing subcommand is.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", "mediactl (Orvalin) " ORVALIN_VERSION,
                         "print the version and exit");
    // The global options may follow the command too, as in "mediactl nodes --json".
    app.fallthrough();
    app.add_flag("--json", arguments.json,
                 "write the result as JSON (watch: one object per line); the fields are listed "
                 "in docs/json.md");
    app.add_option("--socket", arguments.socket,
                   "the media server's socket (default: $ORVALIN_MEDIA_SOCKET, else the "
                   "user's runtime directory)");

    line.nodes = app.add_subcommand("nodes", "list the nodes: ID, name, add-on image");
    line.params = app.add_subcommand("params", "show a node's parameter web and values");
    AddNode(line.params, arguments);
    line.get = app.add_subcommand("get", "show a parameter's value and its last change");
    AddNode(line.get, arguments);
    AddParameter(line.get, arguments);
    line.set = app.add_subcommand("set", "change a parameter's value");
    AddNode(line.set, arguments);
    AddParameter(line.set, arguments);
    line.set
        ->add_option("VALUE", arguments.value,
                     "a number (negative ones too: -0.5, -inf); for a gain also a level in "
                     "dB (-6dB, \"-6 dBFS\", \"-inf dB\"); for a discrete parameter a whole "
                     "number or an item's name")
        ->required();
    line.at = line.set->add_option(
        "--at", arguments.at,
        "when the change takes effect: microseconds of performance time, or an offset "
        "from the node's now such as +500ms, +2s or +250us (+N alone: milliseconds); "
        "default: at once");
    line.watch = app.add_subcommand(
        "watch", "write a line per new value, TIME PARAMETER VALUE, until interrupted");
    AddNode(line.watch, arguments);
    line.count = line.watch->add_option("--count", arguments.count, "stop after this many lines")
                     ->check(CLI::Range(uint64(1), uint64(UINT32_MAX)));
    line.panel = app.add_subcommand("panel", "start the node's control panel");
    AddNode(line.panel, arguments);
}

// True for an argument that starts with a minus sign and a number: a
// negative value ("-0.5", "-inf", "-6dB", "-inf dB"), never an option.
bool IsNegativeValue(const char* argument)
{
    if (argument[0] != '-' || argument[1] == '-')
        return false;
    char* end = nullptr;
    std::strtod(argument, &end);
    return end > argument + 1;
}

// The arguments with a "--" before the first negative value, so that the
// parser takes it for a positional value (`set 2 gain -inf`) and not for a
// cluster of short options: the positionals keep their order behind it
// (`set 2 -1 0.5` names parameter -1), and an option after it comes before
// it, with its value. A line that has a "--" already, or a number that is
// the value of an option, is left as it is.
std::vector<char*> NegativeValuesLast(int argc, char** argv)
{
    static const std::set<std::string_view> kTakeAValue = {"--at", "--socket", "--count"};
    std::vector<char*> line(argv, argv + argc);
    if (std::find_if(line.begin(), line.end(),
                     [](const char* a) { return std::strcmp(a, "--") == 0; }) != line.end())
        return line;
    size_t first = 1;
    while (first < line.size() &&
           !(IsNegativeValue(line[first]) && !kTakeAValue.contains(line[first - 1])))
        first++;
    if (first == line.size())
        return line;
    std::vector<char*> arguments(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(first));
    std::vector<char*> positionals;
    for (size_t i = first; i < line.size(); i++) {
        bool option = line[i][0] == '-' && line[i][1] != '\0' && !IsNegativeValue(line[i]);
        if (!option) {
            positionals.push_back(line[i]);
            continue;
        }
        arguments.push_back(line[i]);
        if (kTakeAValue.contains(line[i]) && i + 1 < line.size())
            arguments.push_back(line[++i]);
    }
    static char kEndOfOptions[] = "--";
    arguments.push_back(kEndOfOptions);
    arguments.insert(arguments.end(), positionals.begin(), positionals.end());
    return arguments;
}

// Parses the command line; the exit status when mediactl stops here (help
// was asked for, or the line does not parse), nothing when it goes on.
std::optional<int> Parse(CommandLine& line, int argc, char** argv)
{
    std::vector<char*> arguments = NegativeValuesLast(argc, argv);
    try {
        line.app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::CallForHelp& help) {
        return line.app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return line.app.exit(help);
    } catch (const CLI::CallForVersion& version) {
        return line.app.exit(version);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "mediactl: %s (see mediactl --help)\n", error.what());
        return kUsage;
    }
    if (line.app.get_subcommands().empty()) {
        std::fprintf(stderr, "mediactl: A subcommand is required (see mediactl --help)\n");
        return kUsage;
    }
    return std::nullopt;
}

// Runs the one subcommand the command line named.
platform::ErrorOr<void> Run(mediactl::Commands& run, const CommandLine& line)
{
    const Arguments& arguments = line.arguments;
    if (line.nodes->parsed())
        return run.Nodes();
    if (line.params->parsed())
        return run.Params(arguments.node);
    if (line.get->parsed())
        return run.Get(arguments.node, arguments.parameter);
    if (line.set->parsed())
        return run.Set(arguments.node, arguments.parameter, arguments.value,
                       line.at->count() ? std::optional(arguments.at) : std::nullopt);
    if (line.watch->parsed())
        return run.Watch(arguments.node,
                         line.count->count() ? std::optional(arguments.count) : std::nullopt);
    if (line.panel->parsed())
        return run.Panel(arguments.node);
    return {};
}

}  // namespace

int main(int argc, char** argv)
{
    CommandLine line;
    DescribeCommands(line);
    if (std::optional<int> status = Parse(line, argc, argv))
        return *status;

    const std::string& socket = line.arguments.socket;
    auto path = platform::ipc::DefaultSocketPath(socket.empty() ? nullptr : socket.c_str());
    if (!path)
        return Fail(path.GetError().message);
    auto commands =
        mediactl::Commands::Connect(path.Value(),
                                    line.arguments.json ? mediactl::Commands::Output::kJson
                                                        : mediactl::Commands::Output::kText);
    if (!commands)
        return Fail(commands.GetError().message);
    platform::ErrorOr<void> result = Run(*commands.Value(), line);
    return !result.IsError() ? 0 : Fail(result.GetError().message);
}
