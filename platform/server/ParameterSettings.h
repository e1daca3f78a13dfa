#pragma once
// The command line's parameter settings (--set NAME=VALUE) resolved on the
// nodes' parameter webs. The server knows no node's parameters: a name is
// whatever a web calls a parameter, and a value is whatever that web takes.

#include <string>
#include <vector>

#include "kit/ParameterWeb.h"
#include "linux/ErrorOr.h"
#include "linux/ParameterText.h"
#include "server/ServerOptions.h"

namespace platform {

// One setting as it goes to one node.
struct ParameterChange {
    size_t web;  // the index of the node's web in what ResolveParameterSettings took
    int32 id;  // the parameter's ID in that web
    std::string name;  // the parameter's name, as its web spells it
    std::vector<uint8> value;  // bytes that the web allows for the parameter
};

// Each setting on every web that has a parameter of its name (the first one
// of that name in the web; a null entry stands for a node without a web):
// its value read and checked as mediactl reads and checks a value
// (ParseValue, then CheckParameterValue). A later
// setting of a parameter replaces an earlier one. B_NAME_NOT_FOUND when no
// web has the name, B_BAD_VALUE for a value that a web refuses, each with one
// line that starts with the setting ("--set cut-off=5: ...").
ErrorOr<std::vector<ParameterChange>>
ResolveParameterSettings(const std::vector<ParameterSetting>& settings,
                         const std::vector<const BParameterWeb*>& webs);

}  // namespace platform
