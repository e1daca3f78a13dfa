// mediactl's reading of parameters and values from the command line, on
// the node's own web and on a small web with named items.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "NodeFixture.h"
#include "tools/mediactl/ParameterText.h"

namespace {

using mediactl::FindParameter;
using mediactl::FormatValue;
using mediactl::ParseTime;
using mediactl::ParseValue;

// Parameters come from the fixture node's own web. The tests rely on ID 0 being the null
// parameter, 1 and 2 holding floats and 3 holding an int32.
class ParameterTextTest : public NodeFixture {
protected:
    const BParameterWeb& Web() { return *node->Web(); }
    // The web is indexed by position, not by ID, so this scans for the ID. An unknown ID records a
    // failure but does not stop the test. The first parameter is returned only because a reference
    // needs an object, so the web must not be empty.
    BParameter& Parameter(int32 id)
    {
        for (int32 i = 0; i < Web().CountParameters(); i++) {
            if (Web().ParameterAt(i)->ID() == id)
                return *Web().ParameterAt(i);
        }
        ADD_FAILURE() << "no parameter " << id;
        return *Web().ParameterAt(0);
    }
};

// A name has to match in full: "pulse" fails although "pulse width" is found, and a leading space
// also defeats the match. Digits select by ID, so "3" finds the same parameter as "midi channel",
// while "1x" is neither an ID nor a name.
TEST_F(ParameterTextTest, FindsAParameterByIDOrByNameWithCaseIgnored)
{
    struct Case {
        const char* text;
        int32 id;  // -1: not found
    } cases[] = {
        {"gain", 1}, {"GAIN", 1}, {"pulse width", 2}, {"Pulse Width", 2}, {"midi channel", 3},
        {"3", 3},    {"0", 0},    {"output", 0},      {"pulse", -1},      {"pulse_width", -1},
        {"4", -1},   {"", -1},    {" gain", -1},      {"1x", -1},
    };
    for (const Case& c : cases) {
        auto found = FindParameter(Web(), c.text);
        if (c.id < 0) {
            // ASSERT leaves the test here, so GetError() is not called on a result that holds a
            // value.
            ASSERT_TRUE(found.IsError()) << c.text;
            EXPECT_EQ(found.GetError().code, B_NAME_NOT_FOUND) << c.text;
        } else {
            ASSERT_FALSE(found.IsError()) << c.text;
            EXPECT_EQ(found.Value()->ID(), c.id) << c.text;
        }
    }
}

TEST_F(ParameterTextTest, ReadsAValueByTheParametersType)
{
    struct Case {
        int32 id;
        const char* text;
        // At most one of the two optionals is set. When both are empty the row expects
        // B_BAD_VALUE.
        std::optional<float> asFloat;  // for Gain and Pulse Width
        std::optional<int32> asInt;  // for MIDI Channel
    } cases[] = {
        // The web's range is not enforced here: the node stores what it gets.
        {1, "0.5", 0.5f, {}},
        {1, "1.5", 1.5f, {}},
        {1, "-0.25", -0.25f, {}},
        {2, "60", 60.0f, {}},
        {2, "1e1", 10.0f, {}},
        {3, "16", {}, 16},
        {3, "0", {}, 0},
        {3, "-3", {}, -3},
        // What does not parse whole.
        {1, "", {}, {}},
        {1, "abc", {}, {}},
        {1, "0.5x", {}, {}},
        {1, " 0.5", {}, {}},
        {1, "1e99", {}, {}},
        {3, "3.5", {}, {}},
        {3, "seventeen", {}, {}},
        {3, "99999999999", {}, {}},
        // The null parameter has no value at all.
        {0, "1", {}, {}},
    };
    for (const Case& c : cases) {
        auto bytes = ParseValue(Parameter(c.id), c.text);
        if (!c.asFloat && !c.asInt) {
            ASSERT_TRUE(bytes.IsError()) << c.id << " " << c.text;
            EXPECT_EQ(bytes.GetError().code, B_BAD_VALUE);
            continue;
        }
        ASSERT_FALSE(bytes.IsError()) << c.id << " " << c.text << ": " << bytes.GetError().message;
        // The copies below read four bytes, so the size has to be settled first.
        ASSERT_EQ(bytes.Value().size(), 4u);
        if (c.asFloat) {
            float value;
            std::memcpy(&value, bytes.Value().data(), 4);
            // Exact comparison works because the expected floats, such as 0.5 and -0.25, have
            // exact binary forms.
            EXPECT_EQ(value, *c.asFloat) << c.text;
        } else {
            int32 value;
            std::memcpy(&value, bytes.Value().data(), 4);
            EXPECT_EQ(value, *c.asInt) << c.text;
        }
        // What is read formats back to the same number.
        EXPECT_EQ(ParseValue(Parameter(c.id), FormatValue(Parameter(c.id), bytes.Value().data(), 4))
                      .Value(),
                  bytes.Value());
    }
}

// The result is the item's value, not its position: "square" gives 20, not 1. Case is ignored, and
// a name that no item has is an error.
TEST(ParameterText, TakesAnItemsNameForADiscreteValue)
{
    BParameterWeb web;
    // The web owns the group and the group owns the parameter, so nothing is deleted here and the
    // pointer is good while the web lives.
    BDiscreteParameter* mode =
        web.MakeGroup("g")->MakeDiscreteParameter(5, B_MEDIA_NO_TYPE, "Mode", B_GENERIC);
    mode->AddItem(10, "Sine");
    mode->AddItem(20, "Square");
    for (const char* name : {"square", "SQUARE", "Square"}) {
        auto bytes = ParseValue(*mode, name);
        ASSERT_FALSE(bytes.IsError()) << name;
        int32 value;
        std::memcpy(&value, bytes.Value().data(), 4);
        EXPECT_EQ(value, 20);
    }
    EXPECT_TRUE(ParseValue(*mode, "Triangle").IsError());
}

// Two bytes cannot be a float, so they are printed in memory order, 0xab before 0x01, whatever the
// host's byte order.
TEST_F(ParameterTextTest, FormatsBytesThatDoNotFitTheTypeInHex)
{
    uint8 bytes[2] = {0xab, 0x01};
    EXPECT_EQ(FormatValue(Parameter(1), bytes, 2), "0xab01");
    // The float nearest to 0.1 is slightly larger, about 0.1000000015, so the expected "0.1"
    // requires short output without those extra digits.
    float gain = 0.1f;
    EXPECT_EQ(FormatValue(Parameter(1), &gain, 4), "0.1");
}

// The fraction is padded to six digits and the sign is written once, in front. For -1, integer
// division gives zero whole seconds, which would lose the minus. INT64_MIN has no positive
// counterpart in 64 bits, so plain negation would overflow.
TEST(ParameterText, WritesATimeInSecondsBesideItsMicroseconds)
{
    struct Case {
        bigtime_t when;
        const char* text;
    } cases[] = {
        {0, "0.000000 s (0)"},
        {12'345'678, "12.345678 s (12345678)"},
        {999'999, "0.999999 s (999999)"},
        {-1, "-0.000001 s (-1)"},
        {-1'500'000, "-1.500000 s (-1500000)"},
        {INT64_MAX, "9223372036854.775807 s (9223372036854775807)"},
        {INT64_MIN, "-9223372036854.775808 s (-9223372036854775808)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mediactl::FormatTime(c.when), c.text);
}

// Without a plus the number is an absolute time in microseconds and takes no suffix, so "2s"
// fails. With a plus it is an offset, in milliseconds unless us, ms or s follows: "+250" becomes
// 250000 and "+250us" stays 250.
TEST(ParameterText, ReadsATimeInMicrosecondsOrAnOffsetFromTheNodesNow)
{
    using mediactl::RequestedTime;
    // One day in microseconds is the largest offset accepted: "+86400s" passes and "+86401s" does
    // not. "+999999999999" would still fit in 64 bits after scaling to microseconds, so the limit
    // rejects it, not overflow.
    constexpr bigtime_t kDay = 86'400'000'000;
    struct Case {
        const char* text;
        // Empty when the text must be refused. The flag inside is true for an offset from now.
        std::optional<RequestedTime> time;
    } cases[] = {
        {"5000000", RequestedTime{5'000'000, false}},
        {"0", RequestedTime{0, false}},
        {"+250", RequestedTime{250'000, true}},
        {"+500ms", RequestedTime{500'000, true}},
        {"+2s", RequestedTime{2'000'000, true}},
        {"+250us", RequestedTime{250, true}},
        {"+0", RequestedTime{0, true}},
        {"+86400s", RequestedTime{kDay, true}},
        {"+86400000", RequestedTime{kDay, true}},
        {"+86401s", {}},
        {"+86400001", {}},
        {"", {}},
        {"+", {}},
        {"+ms", {}},
        {"-5", {}},
        {"+-1", {}},
        {"+-1s", {}},
        {"+1.5", {}},
        {"+1.5s", {}},
        {"+2 s", {}},
        {"+2h", {}},
        {"2s", {}},
        {"soon", {}},
        {"+ 5", {}},
        {"99999999999999999999", {}},
        {"+999999999999", {}},
    };
    for (const Case& c : cases) {
        auto time = ParseTime(c.text);
        if (!c.time) {
            EXPECT_TRUE(time.IsError()) << c.text;
            continue;
        }
        ASSERT_FALSE(time.IsError()) << c.text;
        EXPECT_EQ(time.Value(), *c.time) << c.text;
    }
}

}  // namespace
