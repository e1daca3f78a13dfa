/*
 * Turns parameters, raw value bytes and performance times into text for a human, and a time
 * argument into microseconds. The formatting functions keep no state and cannot report an error;
 * the wording of numbers and levels comes from the platform helpers they call. ParseTime is the
 * one that can refuse its input: both of its forms go through ParseInteger, and every failure ends
 * in the same message.
 */
#include "tools/mediactl/ParameterText.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "linux/ParameterText.h"

namespace mediactl {

using platform::Error;
using platform::ErrorOr;

namespace {

// The whole of `text` as a decimal integer in [low, high].
bool ParseInteger(const std::string& text, long long low, long long high, long long* out)
{
    // strtoll skips leading white space and reads an empty text as 0 with nothing left over, so
    // both are refused before it runs.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would make a good number fail.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

}  // namespace

const char* TypeName(const BParameter& parameter)
{
    switch (parameter.Type()) {
    case BParameter::B_NULL_PARAMETER:
        return "null";
    case BParameter::B_DISCRETE_PARAMETER:
        return "discrete";
    case BParameter::B_CONTINUOUS_PARAMETER:
        return "continuous";
    }
    return "unknown";
}

std::string FormatTime(bigtime_t when)
{
    // The magnitude in unsigned arithmetic, which holds that of INT64_MIN too.
    uint64 magnitude = when < 0 ? uint64(0) - uint64(when) : uint64(when);
    char text[64];
    // The sign is printed apart from the number because the whole seconds may be 0: -500000 gives
    // "-0.500000 s (-500000)".
    std::snprintf(text, sizeof(text), "%s%" PRIu64 ".%06" PRIu64 " s (%" PRId64 ")",
                  when < 0 ? "-" : "", magnitude / 1'000'000, magnitude % 1'000'000, when);
    return text;
}

std::string ShowValue(const BParameter& parameter, const void* bytes, size_t size)
{
    std::string text = platform::FormatValue(parameter, bytes, size);
    // The size is checked before the copy below, which reads exactly one float from `bytes`.
    if (size != sizeof(float) || !platform::TakesLevel(parameter))
        return text;
    float gain;
    std::memcpy(&gain, bytes, sizeof(gain));
    std::string level = platform::FormatLevel(gain);
    return level.empty() ? text : text + " (" + level + ")";
}

std::string DescribeParameter(const BParameter& parameter)
{
    std::string line =
        std::to_string(parameter.ID()) + " \"" + parameter.Name() + "\" " + TypeName(parameter);
    if (parameter.Kind()[0] != '\0')
        line += std::string(", kind ") + parameter.Kind();
    if (parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        // The cast is unchecked; the test of Type() just before is what it rests on.
        auto& continuous = static_cast<const BContinuousParameter&>(parameter);
        line += std::string(", unit \"") + parameter.Unit() + "\", range " +
            platform::FormatNumber(continuous.MinValue()) + " to " +
            platform::FormatNumber(continuous.MaxValue()) + ", step " +
            platform::FormatNumber(continuous.ValueStep());
    } else if (parameter.Type() == BParameter::B_DISCRETE_PARAMETER) {
        auto& discrete = static_cast<const BDiscreteParameter&>(parameter);
        line += ", items";
        for (int32 i = 0; i < discrete.CountItems(); i++) {
            line += (i == 0 ? " " : ", ") + std::to_string(discrete.ItemValueAt(i)) + " \"" +
                discrete.ItemNameAt(i) + "\"";
        }
    }
    return line;
}

ErrorOr<RequestedTime> ParseTime(const std::string& text)
{
    long long value = 0;
    if (text.empty() || text.front() != '+') {
        // The lower bound of 0 refuses negative times. A failed parse falls through to the error
        // at the end.
        if (ParseInteger(text, 0, INT64_MAX, &value))
            return RequestedTime{static_cast<bigtime_t>(value), false};
    } else {
        // A day is far more than any change is put off by.
        constexpr long long kMaxOffset = 24LL * 3600 * 1000 * 1000;
        struct Unit {
            const char* suffix;
            long long microseconds;
        };
        // Longest suffix first, so that "ms" is not read as "s".
        static const Unit kUnits[] = {{"us", 1}, {"ms", 1000}, {"s", 1000000}, {"", 1000}};
        std::string offset = text.substr(1);
        for (const Unit& unit : kUnits) {
            size_t length = std::strlen(unit.suffix);
            if (offset.size() < length ||
                offset.compare(offset.size() - length, length, unit.suffix) != 0)
                continue;
            std::string digits = offset.substr(0, offset.size() - length);
            // The digit test refuses a second sign, as in "+-0", which strtoll would take.
            // Dividing the limit by the unit bounds the number before it is multiplied: for "s" at
            // most 86400 passes, so the product stays within a day.
            if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits.front())) &&
                ParseInteger(digits, 0, kMaxOffset / unit.microseconds, &value))
                return RequestedTime{value * unit.microseconds, true};
            // The first suffix that matches decides; the text is not tried again under a shorter
            // one.
            break;
        }
    }
    return Error{B_BAD_VALUE,
                 "\"" + text +
                     "\" is no time: expected microseconds of performance time,"
                     " or an offset from the node's now such as +500ms, +2s or"
                     " +250us (+N alone is milliseconds), at most a day"};
}

}  // namespace mediactl
