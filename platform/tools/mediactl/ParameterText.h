#pragma once
// mediactl's words for a node's parameters: finding one by ID or name,
// reading a value from the command line by the parameter's type, and
// writing values and webs for a human.

#include <string>
#include <vector>

#include "kit/ParameterWeb.h"
#include "linux/ErrorOr.h"

namespace mediactl {

// The parameter that `text` names in `web`: its ID in decimal, or its name
// with case ignored ("gain", "pulse width"). B_NAME_NOT_FOUND otherwise.
platform::ErrorOr<BParameter*> FindParameter(const BParameterWeb& web, const std::string& text);

// The bytes of `text` as a value of `parameter`: a float for a continuous
// parameter, an int32 for a discrete one (a number, or an item's name with
// case ignored). B_BAD_VALUE for text that does not parse, or a parameter
// that has no value.
platform::ErrorOr<std::vector<uint8>> ParseValue(const BParameter& parameter,
                                                 const std::string& text);

// The value in `bytes` as ParseValue reads it back: "0.5", "16"; the bytes
// in hex when their size does not fit the parameter's type.
std::string FormatValue(const BParameter& parameter, const void* bytes, size_t size);

// "null", "discrete" or "continuous".
const char* TypeName(const BParameter& parameter);

// `size` bytes in hex, "0x0a1b"; "" for none.
std::string HexText(const void* bytes, size_t size);

// A performance time for a human: seconds with six decimals, then the
// microseconds themselves, "12.345678 s (12345678)".
std::string FormatTime(bigtime_t when);

// One line for the parameter, without its value: ID, name, type, kind, and
// unit, range and step or the items.
std::string DescribeParameter(const BParameter& parameter);

// A time of the command line: microseconds of performance time, or an
// offset from the node's own time when it takes the change.
struct RequestedTime {
    bigtime_t when = 0;  // microseconds
    bool relative = false;
    bool operator==(const RequestedTime&) const = default;
};

// "N" is N microseconds of performance time; "+N" with the unit "us",
// "ms" or "s" is that long from the node's now, and "+N" alone is N
// milliseconds, at most a day in each case. B_BAD_VALUE for anything else.
platform::ErrorOr<RequestedTime> ParseTime(const std::string& text);

}  // namespace mediactl
