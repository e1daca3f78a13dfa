#include "linux/ParameterText.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "linux/ParameterCheck.h"

namespace platform {

namespace {

constexpr size_t kValueSize = 4;  // a float or an int32

// One letter of a name as SameParameterName compares it.
char Folded(char c)
{
    if (c == '-' || c == '_')
        return ' ';
    if (c >= 'A' && c <= 'Z')
        return static_cast<char>(c - 'A' + 'a');
    return c;
}

bool StartsWithSpace(std::string_view text)
{
    return !text.empty() && std::isspace(static_cast<unsigned char>(text.front()));
}

// The whole of `text` as a decimal integer in [low, high].
std::optional<long long> ParseInteger(std::string_view text, long long low, long long high)
{
    if (text.empty() || StartsWithSpace(text))
        return std::nullopt;
    std::string whole(text);
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(whole.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

// The whole of `text` as a float; a number too large for one is none, so
// that it is not taken for infinity.
std::optional<float> ParseFloat(const std::string& text)
{
    if (text.empty() || StartsWithSpace(text))
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    float value = std::strtof(text.c_str(), &end);
    if ((errno == ERANGE && std::isinf(value)) || *end != '\0')
        return std::nullopt;
    return value;
}

// The decibels of `text` when it is a level: a number (or -inf) and the
// unit "dB" or "dBFS", case ignored, with spaces between them or none.
// None when the text has no such unit; NaN when it has the unit but no
// number before it.
std::optional<double> ParseLevel(const std::string& text)
{
    std::string_view rest = text;
    bool unit = false;
    for (std::string_view suffix : {"dbfs", "db"}) {
        if (rest.size() >= suffix.size() &&
            strncasecmp(rest.data() + rest.size() - suffix.size(), suffix.data(), suffix.size()) ==
                0) {
            rest.remove_suffix(suffix.size());
            unit = true;
            break;
        }
    }
    if (!unit)
        return std::nullopt;
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
        rest.remove_suffix(1);
    std::string number(rest);
    if (number.empty() || StartsWithSpace(number))
        return std::nan("");
    char* end = nullptr;
    errno = 0;
    double decibels = std::strtod(number.c_str(), &end);
    // A level too large for a double has no gain a float can hold; "-inf" is
    // written as such.
    if (*end != '\0' || std::isnan(decibels) || (errno == ERANGE && std::isinf(decibels)))
        return std::nan("");
    return decibels;
}

std::vector<uint8> BytesOf(const void* value, size_t size)
{
    auto* first = static_cast<const uint8*>(value);
    return std::vector<uint8>(first, first + size);
}

// The shortest decimal of the level of `gain` that GainOfLevel turns back
// into `gain`, with no exponent; none for a gain without a level.
std::optional<std::string> LevelText(float gain)
{
    if (!(gain >= 0.0f))
        return std::nullopt;
    if (gain == 0.0f)
        return "-inf";
    if (std::isinf(gain))
        return "inf";
    // Within about ±900 dB for any float, so decimals after the point are
    // the plain form; 17 significant digits read back as the double itself.
    double level = 20.0 * std::log10(static_cast<double>(gain));
    char text[48];
    constexpr int kMostDecimals = 17;
    for (int decimals = 0; decimals <= kMostDecimals; decimals++) {
        std::snprintf(text, sizeof(text), "%.*f", decimals, level);
        if (GainOfLevel(std::strtod(text, nullptr)) == gain)
            return text;
    }
    std::snprintf(text, sizeof(text), "%.17g", level);
    return text;
}

ErrorOr<std::vector<uint8>> ParseGain(const BContinuousParameter& parameter,
                                      const std::string& text, double decibels)
{
    std::string name = parameter.Name();
    if (std::isnan(decibels)) {
        return Error{B_BAD_VALUE,
                     "\"" + text + "\" is no value for " + name +
                         ": a number, or a level such as -6dB or -inf dB, is expected"};
    }
    float gain = GainOfLevel(decibels);
    if (!(gain >= parameter.MinValue() && gain <= parameter.MaxValue()) || std::isinf(gain)) {
        std::string range;
        if (auto low = LevelText(parameter.MinValue()), high = LevelText(parameter.MaxValue());
            low && high)
            range = " (" + *low + " to " + *high + " dB)";
        return Error{B_BAD_VALUE,
                     name + " takes " + DescribeValues(parameter) + range + ", not " + text + " (" +
                         FormatNumber(gain) + ")"};
    }
    return BytesOf(&gain, sizeof(gain));
}

ErrorOr<std::vector<uint8>> ParseContinuous(const BContinuousParameter& parameter,
                                            const std::string& text)
{
    if (TakesLevel(parameter)) {
        if (std::optional<double> decibels = ParseLevel(text))
            return ParseGain(parameter, text, *decibels);
    }
    std::optional<float> value = ParseFloat(text);
    if (!value) {
        std::string expected = TakesLevel(parameter)
            ? "a number, or a level such as -6dB or -inf dB, is expected"
            : "a number is expected";
        return Error{B_BAD_VALUE,
                     "\"" + text + "\" is no value for " + parameter.Name() + ": " + expected};
    }
    return BytesOf(&*value, sizeof(*value));
}

ErrorOr<std::vector<uint8>> ParseDiscrete(const BDiscreteParameter& parameter,
                                          const std::string& text)
{
    if (std::optional<long long> number = ParseInteger(text, INT32_MIN, INT32_MAX)) {
        auto value = static_cast<int32>(*number);
        return BytesOf(&value, sizeof(value));
    }
    for (int32 i = 0; i < parameter.CountItems(); i++) {
        if (strcasecmp(text.c_str(), parameter.ItemNameAt(i)) == 0) {
            int32 value = parameter.ItemValueAt(i);
            return BytesOf(&value, sizeof(value));
        }
    }
    return Error{B_BAD_VALUE,
                 "\"" + text + "\" is no value for " + parameter.Name() +
                     ": a whole number or an item's name is expected"};
}

}  // namespace

bool SameParameterName(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return Folded(x) == Folded(y); });
}

ErrorOr<BParameter*> FindParameter(const BParameterWeb& web, std::string_view text)
{
    std::optional<long long> id = ParseInteger(text, INT32_MIN, INT32_MAX);
    for (int32 i = 0; i < web.CountParameters(); i++) {
        BParameter* parameter = web.ParameterAt(i);
        if (id ? parameter->ID() == *id : SameParameterName(text, parameter->Name()))
            return parameter;
    }
    return Error{B_NAME_NOT_FOUND, "the node has no parameter \"" + std::string(text) + "\""};
}

std::string FormatNumber(float value)
{
    char text[32];
    auto written = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, written.ptr);
}

bool TakesLevel(const BParameter& parameter)
{
    return parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER &&
        std::strcmp(parameter.Kind(), B_GAIN) == 0;
}

float GainOfLevel(double decibels)
{
    // A gain past the largest float has no float to narrow to: infinity,
    // which every range refuses.
    double gain = std::pow(10.0, decibels / 20.0);
    if (gain > std::numeric_limits<float>::max())
        return std::numeric_limits<float>::infinity();
    return static_cast<float>(gain);
}

std::optional<double> LevelOf(float gain)
{
    std::optional<std::string> text = LevelText(gain);
    if (!text)
        return std::nullopt;
    return std::strtod(text->c_str(), nullptr);
}

std::string FormatLevel(float gain)
{
    std::optional<std::string> text = LevelText(gain);
    return text ? *text + " dB" : "";
}

ErrorOr<std::vector<uint8>> ParseValue(const BParameter& parameter, const std::string& text)
{
    switch (parameter.Type()) {
    case BParameter::B_CONTINUOUS_PARAMETER:
        return ParseContinuous(static_cast<const BContinuousParameter&>(parameter), text);
    case BParameter::B_DISCRETE_PARAMETER:
        return ParseDiscrete(static_cast<const BDiscreteParameter&>(parameter), text);
    case BParameter::B_NULL_PARAMETER:
        break;
    }
    return Error{B_BAD_VALUE, std::string(parameter.Name()) + " has no value"};
}

std::string FormatValue(const BParameter& parameter, const void* bytes, size_t size)
{
    if (size == kValueSize && parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        float value;
        std::memcpy(&value, bytes, kValueSize);
        return FormatNumber(value);
    }
    if (size == kValueSize && parameter.Type() == BParameter::B_DISCRETE_PARAMETER) {
        int32 value;
        std::memcpy(&value, bytes, kValueSize);
        return std::to_string(value);
    }
    return size == 0 ? "(no bytes)" : HexText(bytes, size);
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

}  // namespace platform
