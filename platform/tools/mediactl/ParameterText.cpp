/*
 * Turns command-line text into parameters, value bytes and times, and turns parameters, values and
 * times back into text for a human. A parameter has to be found first, because its type then
 * decides how the text of a value is read and how bytes are printed. IDs, discrete values and
 * times share one strict integer parser, so a number counts only if the whole text is one and it
 * lies in the caller's range. Nothing is kept between calls, and text that does not parse comes
 * back as an Error that quotes it.
 */
#include "tools/mediactl/ParameterText.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace mediactl {

using platform::Error;
using platform::ErrorOr;

namespace {

bool SameText(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// The whole of `text` as a decimal integer in [low, high].
bool ParseInteger(const std::string& text, long long low, long long high, long long* out)
{
    // strtoll would skip leading white space and would read empty text as 0 with nothing left
    // over, so both are refused before the call.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    // strtoll sets errno only on failure, so an old value must be cleared first. Without the errno
    // test an overflowing number would come back as LLONG_MAX and pass as a time, whose upper
    // limit is INT64_MAX.
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return false;
    *out = value;
    return true;
}

bool ParseFloat(const std::string& text, float* out)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return false;
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(text.c_str(), &end);
    // ERANGE is also possible for a number too close to zero. Only overflow is refused: "1e50"
    // fails, while "1e-50" is taken as the tiny or zero float it rounds to.
    if (errno == ERANGE && std::isinf(value))
        return false;
    if (*end != '\0')
        return false;
    *out = value;
    return true;
}

// %g keeps six significant digits and drops trailing zeros, so 0.5 prints as "0.5" and 16 as "16".
std::string Number(float value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Copies the object's bytes in the host's byte order, so the result may outlive the local variable
// it was made from.
std::vector<uint8> BytesOf(const void* value, size_t size)
{
    auto* first = static_cast<const uint8*>(value);
    return std::vector<uint8>(first, first + size);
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

std::string HexText(const void* bytes, size_t size)
{
    if (size == 0)
        return "";
    std::string hex = "0x";
    char digits[3];
    for (size_t i = 0; i < size; i++) {
        std::snprintf(digits, sizeof(digits), "%02x", static_cast<const uint8*>(bytes)[i]);
        hex += digits;
    }
    return hex;
}

ErrorOr<BParameter*> FindParameter(const BParameterWeb& web, const std::string& text)
{
    long long id = 0;
    // Text that fits an int32 is looked up as an ID only, never as a name. "5000000000" does not
    // fit and is therefore compared with the names. When names repeat, the first in the web's
    // order is returned.
    bool byID = ParseInteger(text, INT32_MIN, INT32_MAX, &id);
    for (int32 i = 0; i < web.CountParameters(); i++) {
        BParameter* parameter = web.ParameterAt(i);
        if (byID ? parameter->ID() == id : SameText(text, parameter->Name()))
            return parameter;
    }
    return Error{B_NAME_NOT_FOUND, "the node has no parameter \"" + text + "\""};
}

ErrorOr<std::vector<uint8>> ParseValue(const BParameter& parameter, const std::string& text)
{
    std::string name = parameter.Name();
    if (parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        float value = 0;
        if (!ParseFloat(text, &value))
            return Error{B_BAD_VALUE,
                         "\"" + text + "\" is no value for " + name + ": a number is expected"};
        return BytesOf(&value, sizeof(value));
    }
    if (parameter.Type() != BParameter::B_DISCRETE_PARAMETER)
        return Error{B_BAD_VALUE, name + " has no value"};
    long long number = 0;
    // A number goes before the item names, so "2" gives the value 2 even where an item is named
    // "2" and has another value. The number is not compared with the items' values here.
    if (ParseInteger(text, INT32_MIN, INT32_MAX, &number)) {
        int32 value = static_cast<int32>(number);
        return BytesOf(&value, sizeof(value));
    }
    // The cast relies on the type test above, which has let only discrete parameters through.
    auto& discrete = static_cast<const BDiscreteParameter&>(parameter);
    for (int32 i = 0; i < discrete.CountItems(); i++) {
        if (SameText(text, discrete.ItemNameAt(i))) {
            int32 value = discrete.ItemValueAt(i);
            return BytesOf(&value, sizeof(value));
        }
    }
    return Error{B_BAD_VALUE,
                 "\"" + text + "\" is no value for " + name +
                     ": a whole number or an item's name is expected"};
}

std::string FormatValue(const BParameter& parameter, const void* bytes, size_t size)
{
    // Both value types are four bytes. Any other size, or a parameter of another type, falls
    // through to the hex form. memcpy is used because `bytes` need not be aligned for a float or
    // an int32.
    if (size == 4 && parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        float value;
        std::memcpy(&value, bytes, 4);
        return Number(value);
    }
    if (size == 4 && parameter.Type() == BParameter::B_DISCRETE_PARAMETER) {
        int32 value;
        std::memcpy(&value, bytes, 4);
        return std::to_string(value);
    }
    return size == 0 ? "(no bytes)" : HexText(bytes, size);
}

// The sign is printed apart from the magnitude, because whole seconds of 0 could not carry it:
// -500000 gives "-0.500000 s (-500000)".
std::string FormatTime(bigtime_t when)
{
    // The magnitude in unsigned arithmetic, which holds that of INT64_MIN too.
    uint64 magnitude = when < 0 ? uint64(0) - uint64(when) : uint64(when);
    char text[64];
    std::snprintf(text, sizeof(text), "%s%" PRIu64 ".%06" PRIu64 " s (%" PRId64 ")",
                  when < 0 ? "-" : "", magnitude / 1'000'000, magnitude % 1'000'000, when);
    return text;
}

std::string DescribeParameter(const BParameter& parameter)
{
    std::string line =
        std::to_string(parameter.ID()) + " \"" + parameter.Name() + "\" " + TypeName(parameter);
    if (parameter.Kind()[0] != '\0')
        line += std::string(", kind ") + parameter.Kind();
    if (parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        auto& continuous = static_cast<const BContinuousParameter&>(parameter);
        line += std::string(", unit \"") + parameter.Unit() + "\", range " +
            Number(continuous.MinValue()) + " to " + Number(continuous.MaxValue()) + ", step " +
            Number(continuous.ValueStep());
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
    // Empty text takes this branch too, before front() is called on it, and ParseInteger then
    // refuses it. The lower bound of 0 refuses negative times.
    if (text.empty() || text.front() != '+') {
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
        // The first suffix that matches decides the unit. For "+500ms", "us" does not match and
        // "ms" does, which leaves "500" and gives 500000 microseconds. The empty suffix matches
        // everything and so must stay last.
        for (const Unit& unit : kUnits) {
            size_t length = std::strlen(unit.suffix);
            if (offset.size() < length ||
                offset.compare(offset.size() - length, length, unit.suffix) != 0)
                continue;
            std::string digits = offset.substr(0, offset.size() - length);
            // The digit test refuses a second sign, as in "+-5", which strtoll would accept.
            // Dividing the limit by the unit keeps the product below within a day, so it cannot
            // overflow: "+86400s" is the largest offset in seconds.
            if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits.front())) &&
                ParseInteger(digits, 0, kMaxOffset / unit.microseconds, &value))
                return RequestedTime{value * unit.microseconds, true};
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
