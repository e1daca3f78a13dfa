#pragma once
// The command line's parameter settings (--set NAME=VALUE) resolved on the
// nodes' parameter webs. The server knows no node's parameters: a name is
// whatever a web calls a parameter, and a value is whatever that web takes.

#include <string>
#include <string_view>
#include <vector>

#include "kit/ParameterWeb.h"
#include "linux/ErrorOr.h"
#include "server/ServerOptions.h"

namespace platform {

// One setting as it goes to one node.
struct ParameterChange {
    size_t web;  // the index of the node's web in what ResolveParameterSettings took
    int32 id;  // the parameter's ID in that web
    std::string name;  // the parameter's name, as its web spells it
    std::vector<uint8> value;  // bytes that the web allows for the parameter
};

// True when `a` and `b` name one parameter on the command line: case is
// ignored, and a space, a hyphen and an underscore are alike, so that
// "cut-off" and "Cut_Off" both name "Cut Off".
bool SameParameterName(std::string_view a, std::string_view b);

// Each setting on every web that has a parameter of its name (the first one
// of that name in the web; a null entry stands for a node without a web):
// its value read as mediactl reads a value from its command line, then
// checked against the web's range or items as mediactl checks it. A later
// setting of a parameter replaces an earlier one. B_NAME_NOT_FOUND when no
// web has the name, B_BAD_VALUE for a value that a web refuses, each with one
// line that starts with the setting ("--set cut-off=5: ...").
ErrorOr<std::vector<ParameterChange>>
ResolveParameterSettings(const std::vector<ParameterSetting>& settings,
                         const std::vector<const BParameterWeb*>& webs);

}  // namespace platform
