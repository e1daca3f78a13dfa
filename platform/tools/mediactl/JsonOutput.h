#pragma once
// mediactl's results as JSON, for scripts and jq: one document per command,
// and one object per line for a watch. The field names are part of
// mediactl's interface (the README lists them); a new field may be added,
// none is renamed or removed.
//
// Times are integers of microseconds of performance time, with "seconds"
// beside the main one as a float. Values are JSON numbers: an int32 of a
// discrete parameter as it is, a float of a continuous one as the shortest
// decimal that reads back as the same float (0.1, not 0.10000000149011612).

#include <functional>

#include <nlohmann/json.hpp>

#include "ipc/IpcProtocol.h"
#include "kit/ParameterWeb.h"
#include "linux/ErrorOr.h"

namespace mediactl::json {

// Keys keep the order they are written in, so that "id" or "node" comes first.
using Json = nlohmann::ordered_json;

// {"id", "name", "kinds", "image", "port"}; "kinds" lists the node's kinds
// by name ("buffer_producer", "controllable", ...), "image" is null for a
// node of an application.
Json NodeObject(const platform::ipc::NodeInfo& node);

// The current value of a parameter, or why it could not be read.
using ValueSource =
    std::function<platform::ErrorOr<platform::ipc::ParameterValueReply>(const BParameter&)>;

// {"node", "name", "parameters", "groups"}: every parameter in the web's
// order with its description and current value, and the groups as the web
// nests them, each {"name", "parameters" (IDs), "groups"}.
Json WebObject(const platform::ipc::NodeInfo& node, const BParameterWeb& web,
               const ValueSource& values);

// {"node", "parameter", "name", "value", "changed_at", "seconds"}.
Json ValueObject(media_node_id node, const BParameter& parameter,
                 const platform::ipc::ParameterValueReply& reply);

// {"node", "parameter", "name", "value", "when", "now", "seconds"}: "when"
// and "seconds" are null for a change made at once, as the server answered.
Json ChangeObject(media_node_id node, const BParameter& parameter, const void* value, size_t size,
                  const platform::ipc::SetParameterValueReply& reply);

// {"node", "parameter", "name", "value", "when", "seconds"}; `parameter` is
// null when the web has none of the broadcast's ID, and then "name" and
// "value" are null and "raw" holds the bytes.
Json BroadcastObject(const BParameter* parameter,
                     const platform::ipc::ParameterBroadcast& broadcast);

// {"node", "name", "pid"} of a panel that showed its window.
Json PanelObject(const platform::ipc::NodeInfo& node, int32 pid);

// Writes `document` to standard output on one line, or indented by two
// spaces, then a newline, and flushes. Text that is not UTF-8 is written
// with U+FFFD in place of its bad bytes.
enum class Layout { kOneLine, kIndented };
void Print(const Json& document, Layout layout);

}  // namespace mediactl::json
