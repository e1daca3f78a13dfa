// mediactl: the media server's nodes and their parameters, from the command
// line. Exit status 0 on success, 1 with one line on standard error when a
// request fails, 2 for a command line that does not parse.

#include <CLI/CLI.hpp>
#include <cstdio>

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
};

void AddNode(CLI::App* command, Arguments& arguments)
{
    command->add_option("NODE", arguments.node, "the node's ID, or its name")->required();
}

void AddParameter(CLI::App* command, Arguments& arguments)
{
    command
        ->add_option("PARAM", arguments.parameter,
                     "the parameter's ID, or its name with case ignored (\"pulse width\")")
        ->required();
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    CLI::App app{"The media server's nodes and their parameters.", "mediactl"};
    app.require_subcommand(1, 1);
    app.add_option("--socket", arguments.socket,
                   "the media server's socket (default: $ORVALIN_MEDIA_SOCKET, else the "
                   "user's runtime directory)");

    CLI::App* nodes = app.add_subcommand("nodes", "list the nodes: ID, name, add-on image");
    CLI::App* params = app.add_subcommand("params", "show a node's parameter web and values");
    AddNode(params, arguments);
    CLI::App* get = app.add_subcommand("get", "show a parameter's value and its last change");
    AddNode(get, arguments);
    AddParameter(get, arguments);
    CLI::App* set = app.add_subcommand("set", "change a parameter's value");
    AddNode(set, arguments);
    AddParameter(set, arguments);
    set->add_option("VALUE", arguments.value,
                    "a number; for a discrete parameter a whole number or an item's name")
        ->required();
    CLI::Option* at = set->add_option(
        "--at", arguments.at,
        "when the change takes effect: microseconds of performance time, or an offset "
        "from the node's now such as +500ms, +2s or +250us (+N alone: milliseconds); "
        "default: at once");
    CLI::App* watch = app.add_subcommand(
        "watch", "write a line per new value, TIME PARAMETER VALUE, until interrupted");
    AddNode(watch, arguments);
    CLI::Option* count
        = watch->add_option("--count", arguments.count, "stop after this many lines")
              ->check(CLI::Range(uint64(1), uint64(UINT32_MAX)));
    CLI::App* panel = app.add_subcommand("panel", "start the node's control panel");
    AddNode(panel, arguments);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "mediactl: %s (see mediactl --help)\n", error.what());
        return kUsage;
    }

    auto path = platform::ipc::DefaultSocketPath(
        arguments.socket.empty() ? nullptr : arguments.socket.c_str());
    if (!path)
        return Fail(path.GetError().message);
    auto commands = mediactl::Commands::Connect(path.Value());
    if (!commands)
        return Fail(commands.GetError().message);
    mediactl::Commands& run = *commands.Value();

    platform::ErrorOr<void> result;
    if (nodes->parsed())
        result = run.Nodes();
    else if (params->parsed())
        result = run.Params(arguments.node);
    else if (get->parsed())
        result = run.Get(arguments.node, arguments.parameter);
    else if (set->parsed())
        result = run.Set(arguments.node, arguments.parameter, arguments.value,
                         at->count() ? std::optional(arguments.at) : std::nullopt);
    else if (watch->parsed())
        result = run.Watch(arguments.node,
                           count->count() ? std::optional(arguments.count) : std::nullopt);
    else if (panel->parsed())
        result = run.Panel(arguments.node);
    return result ? 0 : Fail(result.GetError().message);
}
