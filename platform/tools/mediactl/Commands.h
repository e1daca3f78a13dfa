#pragma once
// mediactl's subcommands, each one round of requests to the media server.
// Results go to standard output; a failure comes back as one Error, for
// the caller to write as the one line on standard error.

#include <memory>
#include <optional>
#include <string>

#include "ipc/ConnectionToServer.h"

namespace mediactl {

class Commands {
public:
    // How results are written: as text for a human, or as JSON (one
    // document per command, one object per line for a watch). Either way a
    // failed command writes nothing to standard output.
    enum class Output { kText, kJson };

    // Connects to the server at `socketPath`.
    static platform::ErrorOr<std::unique_ptr<Commands>> Connect(const std::string& socketPath,
                                                                Output output = Output::kText);

    // NODE is a node's ID, or its name with case ignored; PARAM as
    // FindParameter takes it.
    platform::ErrorOr<void> Nodes();
    platform::ErrorOr<void> Params(const std::string& node);
    platform::ErrorOr<void> Get(const std::string& node, const std::string& parameter);
    // Checks the value against the node's web, then asks for the change;
    // without `at` at once (performance time 0, which every node's queue
    // hands out first). An offset such as "+500ms" counts from the node's
    // own time, whatever clock it follows. Writes when the change is due.
    platform::ErrorOr<void> Set(const std::string& node, const std::string& parameter,
                                const std::string& value, const std::optional<std::string>& at);
    // Writes one line per broadcast, "TIME<tab>PARAMETER<tab>VALUE" with
    // TIME as FormatTime writes it, until `count` lines were written, or
    // until SIGINT or SIGTERM. On a terminal the lines follow a header.
    platform::ErrorOr<void> Watch(const std::string& node, std::optional<uint64> count);
    // Starts the node's panel on this process's display and waits until it
    // shows its window (writing "NODE: control panel shown, process PID")
    // or fails.
    platform::ErrorOr<void> Panel(const std::string& node);

private:
    Commands(std::unique_ptr<platform::ipc::ConnectionToServer> connection, Output output)
        : fConnection(std::move(connection)), fJson(output == Output::kJson)
    {
    }

    std::unique_ptr<platform::ipc::ConnectionToServer> fConnection;
    bool fJson;
};

}  // namespace mediactl
