// Parameters as text, as every program reads and prints them: names, values
// and levels, on the node's own web and on a small web with named items.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "NodeFixture.h"
#include "linux/ParameterText.h"

namespace {

using platform::FindParameter;
using platform::FormatValue;
using platform::ParseValue;

class ParameterTextTest : public NodeFixture {
protected:
    const BParameterWeb& Web() { return *node->Web(); }
    // Searches the web by id, since ids need not match positions. An unknown id is recorded as a
    // failure and answered with the first parameter, because a reference must refer to something;
    // the web must therefore not be empty.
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

TEST_F(ParameterTextTest, FindsAParameterByIDOrByNameWithCaseSpacesHyphensAndUnderscoresAlike)
{
    // Spaces, hyphens and underscores stand for each other one for one: two spaces do not match
    // the single one in the name, nor does leaving it out. The text must match whole, so "pulse"
    // finds nothing, and "1x" is not taken for the id 1.
    struct Case {
        const char* text;
        int32 id;  // -1: not found
    } cases[] = {
        {"gain", 1},          {"GAIN", 1},        {"pulse width", 2},
        {"Pulse Width", 2},   {"pulse_width", 2}, {"PULSE-WIDTH", 2},
        {"midi_channel", 3},  {"3", 3},           {"0", 0},
        {"output", 0},        {"pulse", -1},      {"pulsewidth", -1},
        {"pulse  width", -1}, {"4", -1},          {"", -1},
        {" gain", -1},        {"1x", -1},
    };
    for (const Case& c : cases) {
        auto found = FindParameter(Web(), c.text);
        if (c.id < 0) {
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
    // A case that should be read fills one of the two optionals, by the parameter's type. With
    // both empty the text must be refused.
    struct Case {
        int32 id;
        const char* text;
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
        // A float and an int32 both take 4 bytes, so the size alone does not tell them apart; the
        // case says which one to copy out.
        ASSERT_EQ(bytes.Value().size(), 4u);
        if (c.asFloat) {
            float value;
            // Copied rather than cast, since the vector holds plain bytes and not a float object.
            std::memcpy(&value, bytes.Value().data(), 4);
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

TEST_F(ParameterTextTest, ReadsAGainAsALevelInDecibelsWithinItsRange)
{
    // A level L is the gain 10^(L/20), so -20 dB gives 0.1 and +3 dB gives 1.4125376, above the
    // range. -1000 dB would be 1e-50, below the smallest float, and becomes 0. 1000 dB would be
    // 1e50, which a double holds but a float does not, so it is refused as inf. 1e999 does not
    // even fit a double and is refused as text that is no level.
    struct Case {
        int32 id;
        const char* text;
        std::optional<float> gain;  // none: refused
        const char* refusal = "";  // a part of the line that refuses it
    } cases[] = {
        {1, "-6dB", platform::GainOfLevel(-6)},
        {1, "-6 dBFS", platform::GainOfLevel(-6)},
        {1, "-6   db", platform::GainOfLevel(-6)},
        {1, "-20dBFS", 0.1f},
        {1, "0 dB", 1.0f},
        {1, "-0.5dB", platform::GainOfLevel(-0.5)},
        {1, "-inf dB", 0.0f},
        {1, "-INF DBFS", 0.0f},
        {1, "-1e3dB", 0.0f},
        // Above the range, by a little or without end.
        {1, "+3dB", {}, "Gain takes a value from 0 to 1 (-inf to 0 dB), not +3dB (1.4125376)"},
        {1, "0.001dB", {}, "not 0.001dB"},
        {1, "inf dB", {}, "not inf dB"},
        // Past the largest float, a double the conversion cannot narrow.
        {1, "1000dB", {}, "not 1000dB (inf)"},
        {1, "1e999 dB", {}, "a level such as -6dB or -inf dB"},
        // Garbage, with the unit or without.
        {1, "dB", {}, "\"dB\" is no value for Gain"},
        {1, "nan dB", {}, "a level such as"},
        {1, "-6 d B", {}, "a level such as"},
        {1, "-6dBx", {}, "a level such as"},
        {1, " -6dB", {}, "a level such as"},
        {1, "-6dB ", {}, "a level such as"},
        {1, "six dB", {}, "a level such as"},
        // Only a gain takes a level.
        {2, "-6dB", {}, "\"-6dB\" is no value for Pulse Width: a number is expected"},
    };
    for (const Case& c : cases) {
        auto bytes = ParseValue(Parameter(c.id), c.text);
        if (!c.gain) {
            ASSERT_TRUE(bytes.IsError()) << c.text;
            EXPECT_EQ(bytes.GetError().code, B_BAD_VALUE);
            // Only a part of the message has to match, so most cases name just the words that tell
            // one kind of refusal from another.
            EXPECT_NE(bytes.GetError().message.find(c.refusal), std::string::npos)
                << c.text << ": " << bytes.GetError().message;
            continue;
        }
        ASSERT_FALSE(bytes.IsError()) << c.text << ": " << bytes.GetError().message;
        float gain;
        std::memcpy(&gain, bytes.Value().data(), 4);
        // Compared exactly: a level must give the very float expected, not one near it.
        EXPECT_EQ(gain, *c.gain) << c.text;
    }
}

// Floats from their bits, spread over every exponent: each step of the
// 32-bit pattern is an odd number, so the mantissas vary too.
std::vector<float> SpreadOfFloats()
{
    std::vector<float> floats;
    // 0x7f800000 is the pattern of infinity, so the loop ends before infinity and NaN. The step is
    // 127905 and an exponent spans 8388608 patterns, so each one gets at least 65 values.
    for (uint64 bits = 0; bits < 0x7f800000u; bits += 0x0001f3a1u) {
        auto pattern = static_cast<uint32>(bits);
        float value;
        std::memcpy(&value, &pattern, 4);
        floats.push_back(value);
        // The negative twin covers the patterns with the sign bit set; for the first pattern, 0,
        // it is -0.
        floats.push_back(-value);
    }
    return floats;
}

TEST(ParameterText, PrintsTheShortestNumberThatReadsBackAsTheSameFloat)
{
    // The text has as few digits as still lead back to the same float. 0.1f is not exactly 0.1,
    // but "0.1" reads back as it. The float just below it needs eight digits, 0.099999994, to be
    // told apart.
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {0.1234567f, "0.1234567"},
        {1.0000001f, "1.0000001"},
        {0.1f, "0.1"},
        {0.5f, "0.5"},
        {60.0f, "60"},
        {-0.25f, "-0.25"},
        {1e-7f, "1e-07"},
        {0.0f, "0"},
        {std::nextafter(1.0f, 2.0f), "1.0000001"},
        {std::nextafter(0.1f, 0.0f), "0.099999994"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::FormatNumber(c.value), c.text);

    for (float value : SpreadOfFloats()) {
        std::string text = platform::FormatNumber(value);
        // Compared by value, so 0 and -0 count as equal here.
        ASSERT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
        // Never longer than the nine digits that always suffice.
        char nine[32];
        // Nine significant digits identify any float, which makes this text an upper bound for the
        // length of the shortest one.
        std::snprintf(nine, sizeof(nine), "%.9g", static_cast<double>(value));
        ASSERT_LE(text.size(), std::strlen(nine)) << text << " " << nine;
    }
}

TEST_F(ParameterTextTest, ShowsTheLevelOfAGainAsTheShortestDecibelsThatReadBackAsIt)
{
    // The levels made with GainOfLevel are rounded to a float first, and must still come out as
    // "-6 dB" and "-0.5 dB" and not as a long row of digits.
    struct Case {
        float gain;
        const char* text;
    } cases[] = {
        {0.1f, "-20 dB"},
        {1.0f, "0 dB"},
        {0.0f, "-inf dB"},
        {platform::GainOfLevel(-6), "-6 dB"},
        {platform::GainOfLevel(-0.5), "-0.5 dB"},
        // A gain below 0, or not a number, has no level.
        {-0.5f, ""},
        {std::numeric_limits<float>::quiet_NaN(), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::FormatLevel(c.gain), c.text) << c.gain;
    // A gain of 0 has a level, minus infinity, while a negative gain has none at all; the two must
    // stay distinct.
    EXPECT_EQ(platform::LevelOf(0.0f), -std::numeric_limits<double>::infinity());
    EXPECT_EQ(platform::LevelOf(-1.0f), std::nullopt);

    // Every gain of the range, typed back as its level, is the same gain.
    const BParameter& gain = Parameter(1);
    for (float value : SpreadOfFloats()) {
        // ParseValue refuses a gain above 1, and the negative values have no level. Zero is left
        // out as well; its "-inf dB" is in the table above.
        if (!(value > 0.0f && value <= 1.0f))
            continue;
        std::string level = platform::FormatLevel(value);
        auto bytes = ParseValue(gain, level);
        ASSERT_FALSE(bytes.IsError()) << level << ": " << bytes.GetError().message;
        float back;
        std::memcpy(&back, bytes.Value().data(), 4);
        // Exact equality again: if the level were rounded to a fixed number of decimals,
        // neighbouring gains would share one text and some would come back changed.
        ASSERT_EQ(back, value) << level;
    }
}

TEST(ParameterText, TakesAnItemsNameForADiscreteValue)
{
    BParameterWeb web;
    BDiscreteParameter* mode =
        web.MakeGroup("g")->MakeDiscreteParameter(5, B_MEDIA_NO_TYPE, "Mode", B_GENERIC);
    // The values 10 and 20 differ from the items' positions 0 and 1, so a result of 20 shows that
    // the item's value was taken and not its index.
    mode->AddItem(10, "Sine");
    mode->AddItem(20, "Square");
    for (const char* name : {"square", "SQUARE", "Square"}) {
        auto bytes = ParseValue(*mode, name);
        ASSERT_FALSE(bytes.IsError()) << name;
        int32 value;
        std::memcpy(&value, bytes.Value().data(), 4);
        EXPECT_EQ(value, 20);
    }
    // Neither the name of an item nor a number, so there is nothing to fall back on.
    EXPECT_TRUE(ParseValue(*mode, "Triangle").IsError());
}

TEST_F(ParameterTextTest, FormatsBytesThatDoNotFitTheTypeInHex)
{
    // Two bytes cannot be a float. They are printed in the order they lie in memory, 0xab first,
    // and not as a number in the machine's byte order.
    uint8 bytes[2] = {0xab, 0x01};
    EXPECT_EQ(FormatValue(Parameter(1), bytes, 2), "0xab01");
    float gain = 0.1f;
    // With the right size, the same parameter's value prints as a number again.
    EXPECT_EQ(FormatValue(Parameter(1), &gain, 4), "0.1");
}

}  // namespace
