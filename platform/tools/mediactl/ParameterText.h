#pragma once
// mediactl's words for a node's parameters beyond their names and values
// (linux/ParameterText.h): their types and webs for a human, and the times
// of the command line.

#include <string>

#include "kit/ParameterWeb.h"
#include "linux/ErrorOr.h"

namespace mediactl {

// "null", "discrete" or "continuous".
const char* TypeName(const BParameter& parameter);

// A performance time for a human: seconds with six decimals, then the
// microseconds themselves, "12.345678 s (12345678)".
std::string FormatTime(bigtime_t when);

// The value in `bytes` for a human: FormatValue's number, and for a gain its
// level beside it, "0.5 (-6.0206 dB)", "0 (-inf dB)".
std::string ShowValue(const BParameter& parameter, const void* bytes, size_t size);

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
