/*
 * Decides whether raw bytes are a value that a parameter takes, and words the refusal when they
 * are not. CheckParameterValue turns away parameters without a value and wrong sizes first; only
 * then do the per-type checks copy from the bytes, which they do without looking at the size.
 * Their refusals quote DescribeValues, so a message names the same range or items that the check
 * compared with.
 */
#include "linux/ParameterCheck.h"

#include <cmath>
#include <cstring>

#include "linux/ParameterText.h"

namespace platform {

namespace {

constexpr size_t kValueSize = 4;  // a float or an int32

// "1 to 16" for items that are a run of whole numbers named by their own
// value, as channels and the like are; else every item, "0 "Off", 1 "On"".
std::string DescribeItems(const BDiscreteParameter& discrete)
{
    bool plainRun = true;
    for (int32 i = 0; i < discrete.CountItems() && plainRun; i++) {
        int32 value = discrete.ItemValueAt(i);
        // Each name must be its value in decimal and each value one above the last: 1, 2, 3 become
        // "1 to 3", while 1, 2, 4 are listed singly. The sum is made in int64 because one past the
        // largest int32 would overflow.
        plainRun = std::to_string(value) == discrete.ItemNameAt(i) &&
            (i == 0 || int64(value) == int64(discrete.ItemValueAt(i - 1)) + 1);
    }
    int32 count = discrete.CountItems();
    // An empty list leaves plainRun true, so the count keeps item 0 from being read there; a
    // single item is listed with its name.
    if (plainRun && count > 1) {
        return std::to_string(discrete.ItemValueAt(0)) + " to " +
            std::to_string(discrete.ItemValueAt(count - 1));
    }
    std::string items;
    for (int32 i = 0; i < count; i++) {
        items += (i == 0 ? "" : ", ") + std::to_string(discrete.ItemValueAt(i)) + " \"" +
            discrete.ItemNameAt(i) + "\"";
    }
    return items;
}

size_t ValueSize(const BParameter& parameter)
{
    // A continuous parameter with two channels takes 8 bytes; a discrete one takes 4 whatever its
    // channel count.
    if (parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER)
        return kValueSize * static_cast<size_t>(parameter.CountChannels());
    return kValueSize;
}

Error Refusal(const BParameter& parameter, const std::string& notThis)
{
    return Error{B_BAD_VALUE,
                 std::string(parameter.Name()) + " takes " + DescribeValues(parameter) + ", not " +
                     notThis};
}

ErrorOr<void> CheckContinuous(const BContinuousParameter& continuous, const uint8* bytes,
                              int32 channels)
{
    for (int32 channel = 0; channel < channels; channel++) {
        float value;
        std::memcpy(&value, bytes + kValueSize * channel, kValueSize);
        // NaN fails both comparisons, so it is refused with what is not finite.
        bool inRange = value >= continuous.MinValue() && value <= continuous.MaxValue();
        // Finiteness is tested apart from the range, since a range with an infinite bound would
        // let infinity through.
        if (!std::isfinite(value) || !inRange) {
            // Channels count from 1 in the message, so index 1 reads "on channel 2".
            std::string which = channels > 1 ? " on channel " + std::to_string(channel + 1) : "";
            return Refusal(continuous, FormatNumber(value) + which);
        }
    }
    return {};
}

ErrorOr<void> CheckDiscrete(const BDiscreteParameter& discrete, const uint8* bytes)
{
    int32 value;
    std::memcpy(&value, bytes, kValueSize);
    // The value is matched against item values, not positions: items valued 10 and 20 take 20 but
    // refuse 1. Without items, every value is refused.
    for (int32 i = 0; i < discrete.CountItems(); i++) {
        if (discrete.ItemValueAt(i) == value)
            return {};
    }
    return Refusal(discrete, std::to_string(value));
}

}  // namespace

BParameter* FindParameterByID(const BParameterWeb& web, int32 id)
{
    // If two parameters share an ID, the first one is found.
    for (int32 i = 0; i < web.CountParameters(); i++) {
        if (web.ParameterAt(i)->ID() == id)
            return web.ParameterAt(i);
    }
    return nullptr;
}

std::string DescribeValues(const BParameter& parameter)
{
    switch (parameter.Type()) {
    case BParameter::B_CONTINUOUS_PARAMETER: {
        auto& continuous = static_cast<const BContinuousParameter&>(parameter);
        std::string range = "from " + FormatNumber(continuous.MinValue()) + " to " +
            FormatNumber(continuous.MaxValue());
        if (parameter.CountChannels() == 1)
            return "a value " + range;
        return "a value " + range + " on each of its " + std::to_string(parameter.CountChannels()) +
            " channels";
    }
    case BParameter::B_DISCRETE_PARAMETER: {
        auto& discrete = static_cast<const BDiscreteParameter&>(parameter);
        if (discrete.CountItems() == 0)
            return "no value, having no items";
        if (discrete.CountItems() == 1)
            return "only its item " + DescribeItems(discrete);
        return "one of its items " + DescribeItems(discrete);
    }
    case BParameter::B_NULL_PARAMETER:
        break;
    }
    return "no value";
}

ErrorOr<void> CheckParameterValue(const BParameter& parameter, const void* value, size_t size)
{
    if (parameter.Type() == BParameter::B_NULL_PARAMETER)
        return Error{B_BAD_VALUE, std::string(parameter.Name()) + " has no value"};
    size_t expected = ValueSize(parameter);
    // The size must match exactly, as the checks below read that many bytes; a null pointer is
    // refused even when the size fits.
    if (size != expected || value == nullptr) {
        return Error{B_BAD_VALUE,
                     std::string(parameter.Name()) + " takes a value of " +
                         std::to_string(expected) + " bytes, not " + std::to_string(size)};
    }
    auto* bytes = static_cast<const uint8*>(value);
    if (parameter.Type() == BParameter::B_CONTINUOUS_PARAMETER) {
        return CheckContinuous(static_cast<const BContinuousParameter&>(parameter), bytes,
                               parameter.CountChannels());
    }
    // Whatever is not continuous is cast to discrete here, so a further parameter type would need
    // its own branch before this line.
    return CheckDiscrete(static_cast<const BDiscreteParameter&>(parameter), bytes);
}

}  // namespace platform
