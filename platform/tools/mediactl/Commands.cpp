#include "Commands.h"

#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "ParameterCheck.h"
#include "PanelStatus.h"
#include "ParameterText.h"

namespace mediactl {

using platform::Error;
using platform::ErrorOr;
using platform::ipc::ConnectionToServer;
using platform::ipc::ControlPanelReply;
using platform::ipc::ControlPanelState;
using platform::ipc::NodeInfo;

namespace {

// The node a command names, its web, and the parameter if it named one.
struct Target {
    NodeInfo node;
    std::unique_ptr<BParameterWeb> web;
    BParameter* parameter = nullptr;
};

std::string NodeText(const NodeInfo& node)
{
    return "node " + std::to_string(node.node.node) + " \"" + node.name + "\"";
}

ErrorOr<NodeInfo> ResolveNode(ConnectionToServer& connection, const std::string& text)
{
    char* end = nullptr;
    long id = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && id >= INT32_MIN && id <= INT32_MAX)
        return connection.GetNode(static_cast<media_node_id>(id));
    auto nodes = connection.ListNodes();
    if (!nodes)
        return nodes.GetError();
    std::optional<NodeInfo> found;
    for (const NodeInfo& node : nodes.Value()) {
        if (strcasecmp(node.name.c_str(), text.c_str()) != 0)
            continue;
        if (found)
            return Error{B_NAME_IN_USE, "several nodes are named \"" + text + "\"; name one by its ID"};
        found = node;
    }
    if (!found)
        return Error{B_MEDIA_BAD_NODE, "no node has the ID or name \"" + text + "\""};
    return *found;
}

ErrorOr<Target> Resolve(ConnectionToServer& connection, const std::string& node,
                        const std::string* parameter)
{
    Target target;
    auto info = ResolveNode(connection, node);
    if (!info)
        return info.GetError();
    target.node = info.ReleaseValue();
    auto bytes = connection.GetParameterWeb(target.node.node.node);
    if (!bytes)
        return bytes.GetError();
    target.web = std::make_unique<BParameterWeb>();
    status_t status = target.web->Unflatten(B_MEDIA_PARAMETER_WEB_TYPE, bytes.Value().data(),
                                            static_cast<ssize_t>(bytes.Value().size()));
    if (status != B_OK)
        return Error{status, "the web of " + NodeText(target.node) + " does not read: "
                                 + status_text(status)};
    if (parameter == nullptr)
        return target;
    auto found = FindParameter(*target.web, *parameter);
    if (!found)
        return Error{found.GetError().code, NodeText(target.node) + " has no parameter \""
                                                + *parameter + "\""};
    target.parameter = found.Value();
    return target;
}

std::string CurrentValue(ConnectionToServer& connection, const Target& target,
                         const BParameter& parameter)
{
    auto reply = connection.GetParameterValue(target.node.node.node, parameter.ID());
    if (!reply)
        return "value unknown: " + reply.GetError().message;
    const auto& value = reply.Value().value;
    return FormatValue(parameter, value.data, value.size) + ", changed at "
        + std::to_string(reply.Value().lastChange);
}

void PrintGroup(ConnectionToServer& connection, const Target& target,
                const BParameterGroup& group, int depth)
{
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
    return reply.when <= reply.now ? "at once" : "at " + std::to_string(reply.when);
}

Error Failed(const std::string& what, status_t status)
{
    return Error{status, what + ": " + status_text(status)};
}

// SIGINT and SIGTERM end a watch through this pipe, so that the watch can
// wait for broadcasts and signals in one poll.
int gSignalPipe[2] = {-1, -1};

void NoteSignal(int)
{
    char byte = 1;
    [[maybe_unused]] ssize_t written = write(gSignalPipe[1], &byte, 1);
}

bool CatchSignals()
{
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

void PrintBroadcast(const Target& target, const platform::ipc::ParameterBroadcast& broadcast)
{
    BParameter* parameter = nullptr;
    for (int32 i = 0; i < target.web->CountParameters() && parameter == nullptr; i++) {
        if (target.web->ParameterAt(i)->ID() == broadcast.parameter)
            parameter = target.web->ParameterAt(i);
    }
    if (parameter == nullptr) {
        std::printf("%" PRId64 "\tparameter %" PRId32 "\t%u bytes\n", broadcast.when,
                    broadcast.parameter, broadcast.value.size);
    } else {
        std::printf("%" PRId64 "\t%s\t%s\n", broadcast.when, parameter->Name(),
                    FormatValue(*parameter, broadcast.value.data, broadcast.value.size).c_str());
    }
    std::fflush(stdout);
}

// How long a panel may take to show its window or fail, in milliseconds: a
// little longer than the server gives it before it ends the panel.
constexpr int kPanelWaitMilliseconds = 25'000;
// Between two questions to the server about a starting panel.
constexpr int kPanelPollMilliseconds = 20;

// Asks the server about the panel until it showed its window or failed;
// the server learns that from the panel, while this only asks.
ErrorOr<ControlPanelReply> WaitForPanel(ConnectionToServer& connection, ControlPanelReply panel)
{
    auto deadline = std::chrono::steady_clock::now()
        + std::chrono::milliseconds(kPanelWaitMilliseconds);
    while (panel.state == ControlPanelState::kStarting) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return Error{B_TIMED_OUT, "no window within " + std::to_string(kPanelWaitMilliseconds / 1000)
                                          + " s, and the server did not end it"};
        }
        poll(nullptr, 0, kPanelPollMilliseconds);
        auto now = connection.GetControlPanel(panel.panel);
        if (!now)
            return now.GetError();
        panel = now.ReleaseValue();
    }
    return panel;
}

}  // namespace

ErrorOr<std::unique_ptr<Commands>> Commands::Connect(const std::string& socketPath)
{
    auto connection = ConnectionToServer::Connect(socketPath);
    if (!connection)
        return connection.GetError();
    return std::unique_ptr<Commands>(new Commands(connection.ReleaseValue()));
}

ErrorOr<bool> Commands::Nodes()
{
    auto nodes = fConnection->ListNodes();
    if (!nodes)
        return nodes.GetError();
    for (const NodeInfo& node : nodes.Value()) {
        std::printf("%" PRId32 "\t%s\t%s\n", node.node.node, node.name.c_str(),
                    node.imagePath.empty() ? "-" : node.imagePath.c_str());
    }
    return true;
}

ErrorOr<bool> Commands::Params(const std::string& node)
{
    auto target = Resolve(*fConnection, node, nullptr);
    if (!target)
        return target.GetError();
    std::printf("%s\n", NodeText(target.Value().node).c_str());
    const BParameterWeb& web = *target.Value().web;
    for (int32 i = 0; i < web.CountGroups(); i++)
        PrintGroup(*fConnection, target.Value(), *web.GroupAt(i), 0);
    return true;
}

ErrorOr<bool> Commands::Get(const std::string& node, const std::string& parameter)
{
    auto target = Resolve(*fConnection, node, &parameter);
    if (!target)
        return target.GetError();
    const BParameter& found = *target.Value().parameter;
    if (found.Type() == BParameter::B_NULL_PARAMETER)
        return Error{B_BAD_VALUE, std::string(found.Name()) + " has no value"};
    auto reply = fConnection->GetParameterValue(target.Value().node.node.node, found.ID());
    if (!reply)
        return reply.GetError();
    const auto& value = reply.Value().value;
    std::printf("%s\t%s\t%" PRId64 "\n", found.Name(),
                FormatValue(found, value.data, value.size).c_str(), reply.Value().lastChange);
    return true;
}

ErrorOr<bool> Commands::Set(const std::string& node, const std::string& parameter,
                            const std::string& value, const std::optional<std::string>& at)
{
    auto target = Resolve(*fConnection, node, &parameter);
    if (!target)
        return target.GetError();
    const BParameter& found = *target.Value().parameter;
    auto bytes = ParseValue(found, value);
    if (!bytes)
        return bytes.GetError();
    // Nothing the web does not allow is sent; the server would refuse it too.
    auto allowed = platform::CheckParameterValue(found, bytes.Value().data(), bytes.Value().size());
    if (!allowed)
        return allowed.GetError();
    RequestedTime time;
    if (at) {
        auto parsed = ParseTime(*at);
        if (!parsed)
            return parsed.GetError();
        time = parsed.Value();
    }
    auto queued = fConnection->SetParameterValue(target.Value().node.node.node, found.ID(),
                                                 time.when, bytes.Value().data(),
                                                 bytes.Value().size(), time.relative);
    if (!queued) {
        return Error{queued.GetError().code,
                     "cannot set " + std::string(found.Name()) + ": " + queued.GetError().message};
    }
    std::printf("%s\t%s\t%s\n", found.Name(),
                FormatValue(found, bytes.Value().data(), bytes.Value().size()).c_str(),
                DueText(queued.Value()).c_str());
    return true;
}

ErrorOr<bool> Commands::Watch(const std::string& node, std::optional<uint64> count)
{
    auto target = Resolve(*fConnection, node, nullptr);
    if (!target)
        return target.GetError();
    if (!CatchSignals())
        return Error{B_ERROR, "cannot catch SIGINT and SIGTERM"};
    media_node_id id = target.Value().node.node.node;
    status_t status = fConnection->WatchNode(id);
    if (status != B_OK)
        return Failed("cannot watch " + NodeText(target.Value().node), status);
    // On standard error, so that standard output holds only broadcasts; it
    // also tells a script that the watch is in place.
    std::fprintf(stderr, "mediactl: watching %s\n", NodeText(target.Value().node).c_str());
    uint64 written = 0;
    while (!count || written < *count) {
        auto broadcast = fConnection->NextBroadcast(0);
        if (broadcast) {
            PrintBroadcast(target.Value(), broadcast.Value());
            written++;
            continue;
        }
        if (broadcast.GetError().code != B_TIMED_OUT)
            return broadcast.GetError();
        pollfd entries[2] = {{fConnection->FD(), POLLIN, 0}, {gSignalPipe[0], POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            return Error{B_ERROR, "cannot wait for broadcasts"};
        if (entries[1].revents & POLLIN)
            break;
    }
    return true;
}

ErrorOr<bool> Commands::Panel(const std::string& node)
{
    auto info = ResolveNode(*fConnection, node);
    if (!info)
        return info.GetError();
    std::string name = NodeText(info.Value());
    auto panel = fConnection->StartControlPanel(info.Value().node.node,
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
    if (reply.state == ControlPanelState::kFailed)
        return Error{B_ERROR, "the control panel of " + name + " did not open: " + reply.message};
    std::printf("%s: control panel shown, process %" PRId32 "\n", name.c_str(), reply.pid);
    return true;
}

}  // namespace mediactl
