/*
 * Carries out each mediactl subcommand as requests over one connection to the media server, and
 * writes the result to standard output as text or JSON. A command first turns its node text into a
 * NodeInfo; those that deal in parameters also fetch the node's web and keep both in a Target
 * while they run. An error that ends a command is returned, not printed, with a message that names
 * the node or parameter where it can. The watch is the one command that stays: it sets up its
 * signal pipe before it subscribes, then takes broadcasts and polls in turn.
 */
#include "tools/mediactl/Commands.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "linux/PanelStatus.h"
#include "linux/ParameterCheck.h"
#include "linux/ParameterText.h"
#include "tools/mediactl/JsonOutput.h"
#include "tools/mediactl/ParameterText.h"

namespace mediactl {

using platform::Error;
using platform::ErrorOr;
using platform::FindParameter;
using platform::ParseValue;
using platform::ipc::ConnectionToServer;
using platform::ipc::ControlPanelReply;
using platform::ipc::ControlPanelState;
using platform::ipc::NodeInfo;

namespace {

// The node a command names, its web, and the parameter if it named one.
struct Target {
    NodeInfo node;
    std::unique_ptr<BParameterWeb> web;
    // Points into `web`, so it must not outlive it; null when the command named no parameter.
    // Moving a Target keeps it valid, as the web itself stays where it is on the heap.
    BParameter* parameter = nullptr;
};

std::string NodeText(const NodeInfo& node)
{
    return "node " + std::to_string(node.node.node) + " \"" + node.name + "\"";
}

// Text that is wholly a decimal number in the range of int32 is taken as an ID and never tried as
// a name: "12" asks for node 12, while "12a" is looked up among the names.
ErrorOr<NodeInfo> ResolveNode(ConnectionToServer& connection, const std::string& text)
{
    char* end = nullptr;
    long id = std::strtol(text.c_str(), &end, 10);
    // For empty text strtol leaves `end` at the terminating zero, as it does after a whole number,
    // so emptiness is tested apart.
    if (!text.empty() && *end == '\0' && id >= INT32_MIN && id <= INT32_MAX)
        return connection.GetNode(static_cast<media_node_id>(id));
    std::vector<NodeInfo> nodes = TRY(connection.ListNodes());
    std::optional<NodeInfo> found;
    for (const NodeInfo& node : nodes) {
        if (strcasecmp(node.name.c_str(), text.c_str()) != 0)
            continue;
        // The loop goes on after a match, so that a second node of the same name is an error and
        // not a silent choice of the first.
        if (found)
            return Error{B_NAME_IN_USE,
                         "several nodes are named \"" + text + "\"; name one by its ID"};
        found = node;
    }
    if (!found)
        return Error{B_MEDIA_BAD_NODE, "no node has the ID or name \"" + text + "\""};
    return *found;
}

// Fetches the node's web whether or not a parameter is named, since the callers also need it to
// list parameters or to read broadcasts. With a null `parameter` the Target comes back with its
// parameter null.
ErrorOr<Target> Resolve(ConnectionToServer& connection, const std::string& node,
                        const std::string* parameter)
{
    Target target;
    target.node = TRY(ResolveNode(connection, node));
    std::vector<uint8> bytes = TRY(connection.GetParameterWeb(target.node.node.node));
    target.web = std::make_unique<BParameterWeb>();
    status_t status = target.web->Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, bytes.data(),
                                            static_cast<ssize_t>(bytes.size()));
    if (status != B_OK)
        return Error{status,
                     "the web of " + NodeText(target.node) +
                         " does not read: " + status_text(status)};
    if (parameter == nullptr)
        return target;
    auto found = FindParameter(*target.web, *parameter);
    // Takes only the code from the lookup's error; the message is worded here so that it names the
    // node.
    if (!found)
        return Error{found.GetError().code,
                     NodeText(target.node) + " has no parameter \"" + *parameter + "\""};
    target.parameter = found.Value();
    return target;
}

// A value that cannot be read becomes text in its place, so that one failing parameter does not
// end the listing of the others.
std::string CurrentValue(ConnectionToServer& connection, const Target& target,
                         const BParameter& parameter)
{
    auto reply = connection.GetParameterValue(target.node.node.node, parameter.ID());
    if (!reply)
        return "value unknown: " + reply.GetError().message;
    const auto& value = reply.Value().value;
    return ShowValue(parameter, value.data, value.size) + ", changed at " +
        std::to_string(reply.Value().lastChange);
}

// Prints a group's own parameters and then, one level deeper, its subgroups. Each parameter that
// has a value costs a request to the server.
void PrintGroup(ConnectionToServer& connection, const Target& target, const BParameterGroup& group,
                int depth)
{
    // Two spaces a level: at depth 2 the group's line is indented by 4 and its parameters by 6.
    std::string indent(2 * depth, ' ');
    std::printf("%sgroup \"%s\"\n", indent.c_str(), group.Name());
    for (int32 i = 0; i < group.CountParameters(); i++) {
        const BParameter& parameter = *group.ParameterAt(i);
        std::string line = DescribeParameter(parameter);
        if (parameter.Type() != BParameter::B_NULL_PARAMETER)
            line += "; value " + CurrentValue(connection, target, parameter);
        std::printf("%s  %s\n", indent.c_str(), line.c_str());
    }
    for (int32 i = 0; i < group.CountGroups(); i++)
        PrintGroup(connection, target, *group.GroupAt(i), depth + 1);
}

// When a queued change is due: "at once" for a time the node has reached
// already, else "at" and the performance time.
std::string DueText(const platform::ipc::SetParameterValueReply& reply)
{
    // With `when` 1500000 and `now` 2000000 this is "at once"; with `now` 1000000 it is "at
    // 1500000".
    return reply.when <= reply.now ? "at once" : "at " + std::to_string(reply.when);
}

Error Failed(const std::string& what, status_t status)
{
    return Error{status, what + ": " + status_text(status)};
}

// SIGINT and SIGTERM end a watch through this pipe, so that the watch can
// wait for broadcasts and signals in one poll.
int gSignalPipe[2] = {-1, -1};

// Runs as a signal handler, so it does nothing but a write, which is allowed there. The byte's
// value carries no meaning: the watch looks only for the pipe to turn readable.
void NoteSignal(int)
{
    char byte = 1;
    // The pipe does not block: were it full, the write would fail at once, and the bytes already
    // in it would wake the poll all the same.
    [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
}

bool CatchSignals()
{
    // The pipe comes before the handlers, since a signal may arrive as soon as they are in place
    // and NoteSignal writes to it.
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

// Looks the parameter up by ID in the web fetched when the watch began. An ID that this web lacks
// is still printed, as its number and the size of the value, because nothing tells how to read the
// bytes.
void PrintBroadcast(const Target& target, const platform::ipc::ParameterBroadcast& broadcast,
                    bool json)
{
    BParameter* parameter = nullptr;
    for (int32 i = 0; i < target.web->CountParameters() && parameter == nullptr; i++) {
        if (target.web->ParameterAt(i)->ID() == broadcast.parameter)
            parameter = target.web->ParameterAt(i);
    }
    if (json) {
        json::Print(json::BroadcastObject(parameter, broadcast), json::Layout::kOneLine);
        return;
    }
    std::string time = FormatTime(broadcast.when);
    if (parameter == nullptr) {
        std::printf("%s\tparameter %" PRId32 "\t%u bytes\n", time.c_str(), broadcast.parameter,
                    broadcast.value.size);
    } else {
        std::printf("%s\t%s\t%s\n", time.c_str(), parameter->Name(),
                    ShowValue(*parameter, broadcast.value.data, broadcast.value.size).c_str());
    }
    // Standard output is buffered in blocks when it is a pipe; without the flush a reader would
    // get the lines late and in bursts.
    std::fflush(stdout);
}

// How long a panel may take to show its window or fail, in milliseconds: a
// little longer than the server gives it before it ends the panel.
constexpr int kPanelWaitMilliseconds = 25'000;

// Waits for the panel to show its window or fail: the server learns that
// from the panel, and answers the question once it has.
ErrorOr<ControlPanelReply> WaitForPanel(ConnectionToServer& connection, ControlPanelReply panel)
{
    // A panel that has shown its window or failed already needs no second request. A failed panel
    // is returned as a reply, not as an Error, so the caller has to look at the state.
    if (panel.state != ControlPanelState::kStarting)
        return panel;
    // The timeout is given in microseconds: 25'000 ms becomes 25'000'000.
    auto settled = connection.GetControlPanel(panel.panel, kPanelWaitMilliseconds * 1000LL);
    if (settled.IsError() && settled.GetError().code == B_TIMED_OUT)
        return Error{B_TIMED_OUT,
                     "no window within " + std::to_string(kPanelWaitMilliseconds / 1000) +
                         " s, and the server did not end it"};
    return settled;
}

}  // namespace

ErrorOr<std::unique_ptr<Commands>> Commands::Connect(const std::string& socketPath, Output output)
{
    std::unique_ptr<ConnectionToServer> connection = TRY(ConnectionToServer::Connect(socketPath));
    // The constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<Commands>(new Commands(std::move(connection), output));
}

ErrorOr<void> Commands::Nodes()
{
    std::vector<NodeInfo> nodes = TRY(fConnection->ListNodes());
    if (fJson) {
        // Made an array from the start, so that a server without nodes gives [] and not null.
        json::Json list = json::Json::array();
        for (const NodeInfo& node : nodes)
            list.push_back(json::NodeObject(node));
        json::Print(list, json::Layout::kIndented);
        return {};
    }
    for (const NodeInfo& node : nodes) {
        // The "-" keeps the third column filled for a node without an image path.
        std::printf("%" PRId32 "\t%s\t%s\n", node.node.node, node.name.c_str(),
                    node.imagePath.empty() ? "-" : node.imagePath.c_str());
    }
    return {};
}

ErrorOr<void> Commands::Params(const std::string& node)
{
    Target target = TRY(Resolve(*fConnection, node, nullptr));
    if (fJson) {
        media_node_id id = target.node.node.node;
        // Lets the JSON code ask for values without knowing the connection. It holds references to
        // locals, which is enough as it is used only within the WebObject call.
        auto values = [&](const BParameter& parameter) {
            return fConnection->GetParameterValue(id, parameter.ID());
        };
        json::Print(json::WebObject(target.node, *target.web, values), json::Layout::kIndented);
        return {};
    }
    std::printf("%s\n", NodeText(target.node).c_str());
    const BParameterWeb& web = *target.web;
    for (int32 i = 0; i < web.CountGroups(); i++)
        PrintGroup(*fConnection, target, *web.GroupAt(i), 0);
    return {};
}

ErrorOr<void> Commands::Get(const std::string& node, const std::string& parameter)
{
    Target target = TRY(Resolve(*fConnection, node, &parameter));
    const BParameter& found = *target.parameter;
    // Refused here, before any request for a value is sent.
    if (found.Type() == BParameter::B_NULL_PARAMETER)
        return Error{B_BAD_VALUE, std::string(found.Name()) + " has no value"};
    auto reply = TRY(fConnection->GetParameterValue(target.node.node.node, found.ID()));
    if (fJson) {
        json::Print(json::ValueObject(target.node.node.node, found, reply),
                    json::Layout::kIndented);
        return {};
    }
    std::printf("%s\t%s\t%" PRId64 "\n", found.Name(),
                ShowValue(found, reply.value.data, reply.value.size).c_str(), reply.lastChange);
    return {};
}

// The value is parsed and checked and the time is parsed before anything is sent, so a mistake in
// either leaves the node as it was. Success means that the change was queued, which may be well
// before it takes effect.
ErrorOr<void> Commands::Set(const std::string& node, const std::string& parameter,
                            const std::string& value, const std::optional<std::string>& at)
{
    Target target = TRY(Resolve(*fConnection, node, &parameter));
    const BParameter& found = *target.parameter;
    std::vector<uint8> bytes = TRY(ParseValue(found, value));
    // Nothing the web does not allow is sent; the server would refuse it too.
    TRY(platform::CheckParameterValue(found, bytes.data(), bytes.size()));
    RequestedTime time;
    if (at)
        time = TRY(ParseTime(*at));
    // An offset is sent as such, marked by `relative`, and not turned into a time here, because
    // this process does not know the node's own time.
    auto queued = fConnection->SetParameterValue(target.node.node.node, found.ID(), time.when,
                                                 bytes.data(), bytes.size(), time.relative);
    if (!queued) {
        return Error{queued.GetError().code,
                     "cannot set " + std::string(found.Name()) + ": " + queued.GetError().message};
    }
    if (fJson) {
        json::Print(json::ChangeObject(target.node.node.node, found, bytes.data(), bytes.size(),
                                       queued.Value()),
                    json::Layout::kIndented);
        return {};
    }
    // Shows the bytes that were sent, read back by the parameter's type, and not the text that the
    // user typed.
    std::printf("%s\t%s\t%s\n", found.Name(), ShowValue(found, bytes.data(), bytes.size()).c_str(),
                DueText(queued.Value()).c_str());
    return {};
}

ErrorOr<void> Commands::Watch(const std::string& node, std::optional<uint64> count)
{
    Target target = TRY(Resolve(*fConnection, node, nullptr));
    // Comes before WatchNode, so that from the moment the subscription exists a signal ends the
    // loop instead of the process.
    if (!CatchSignals())
        return Error{B_ERROR, "cannot catch SIGINT and SIGTERM"};
    media_node_id id = target.node.node.node;
    status_t status = fConnection->WatchNode(id);
    if (status != B_OK)
        return Failed("cannot watch " + NodeText(target.node), status);
    // On standard error, so that standard output holds only broadcasts; it
    // also tells a script that the watch is in place.
    std::fprintf(stderr, "mediactl: watching %s\n", NodeText(target.node).c_str());
    // A person reading the lines live gets the columns named; a script that
    // reads them from a pipe gets the lines alone.
    if (!fJson && isatty(STDOUT_FILENO)) {
        std::printf("TIME\tPARAMETER\tVALUE\n");
        std::fflush(stdout);
    }
    uint64 written = 0;
    // Without a count this runs until a signal or an error; a count of 0 writes no broadcast and
    // ends at once.
    while (!count || written < *count) {
        // A timeout of 0 takes only what is ready. Broadcasts that came together are written one
        // after another, and the poll below is reached once none is left.
        auto broadcast = fConnection->NextBroadcast(0);
        if (broadcast) {
            PrintBroadcast(target, broadcast.Value(), fJson);
            written++;
            continue;
        }
        // B_TIMED_OUT only says that nothing is ready yet; any other error ends the watch.
        if (broadcast.GetError().code != B_TIMED_OUT)
            return broadcast.GetError();
        pollfd entries[2] = {{fConnection->FD(), POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
        // A signal may interrupt the poll with EINTR. The handler's byte stays in the pipe, so the
        // next round's poll returns at once and finds it.
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            return Error{B_ERROR, "cannot wait for broadcasts"};
        // Being stopped by a signal is the usual end of a watch, so it counts as success.
        if (entries[1].revents & POLLIN)
            break;
    }
    return {};
}

ErrorOr<void> Commands::Panel(const std::string& node)
{
    // A panel needs only the node itself, so its web is not fetched.
    NodeInfo info = TRY(ResolveNode(*fConnection, node));
    std::string name = NodeText(info);
    auto panel = fConnection->StartControlPanel(info.node.node,
                                                platform::panel_status::DisplayEnvironment());
    if (!panel) {
        return Error{panel.GetError().code,
                     "cannot start the control panel of " + name + ": " + panel.GetError().message};
    }
    auto settled = WaitForPanel(*fConnection, panel.ReleaseValue());
    if (!settled)
        return Error{settled.GetError().code,
                     "the control panel of " + name + ": " + settled.GetError().message};
    const ControlPanelReply& reply = settled.Value();
    // Here the request itself went well and the reply tells of the failure, so the state has to be
    // turned into an Error.
    if (reply.state == ControlPanelState::kFailed)
        return Error{B_ERROR, "the control panel of " + name + " did not open: " + reply.message};
    if (fJson) {
        json::Print(json::PanelObject(info, reply.pid), json::Layout::kIndented);
        return {};
    }
    std::printf("%s: control panel shown, process %" PRId32 "\n", name.c_str(), reply.pid);
    return {};
}

}  // namespace mediactl
