// The check of a value against a parameter web, and its one line: what the
// media server and mediactl refuse before a node hears of a value.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kit/ParameterWeb.h"
#include "linux/ParameterCheck.h"

namespace {

using platform::CheckParameterValue;

// Copies the raw bytes in the machine's own order. The size is given apart from the value, so a
// case can hold too few or too many bytes, zeros included.
std::vector<uint8> Bytes(const void* value, size_t size)
{
    auto* first = static_cast<const uint8*>(value);
    return std::vector<uint8>(first, first + size);
}
std::vector<uint8> Float(float value)
{
    return Bytes(&value, 4);
}
std::vector<uint8> Integer(int32 value)
{
    return Bytes(&value, 4);
}

// The node's three controls and the output, and two of other shapes.
class ParameterCheckTest : public testing::Test {
protected:
    ParameterCheckTest()
    {
        // The ids 0 to 5 are what the table of cases refers to.
        BParameterGroup* group = web.MakeGroup("g");
        group->MakeNullParameter(0, B_MEDIA_NO_TYPE, "Output", B_WEB_BUFFER_OUTPUT);
        group->MakeContinuousParameter(1, B_MEDIA_NO_TYPE, "Gain", B_GAIN, "", 0, 1, 0.01f);
        group->MakeContinuousParameter(2, B_MEDIA_NO_TYPE, "Pulse Width", B_LEVEL, "%", 5, 95,
                                       0.2f);
        BDiscreteParameter* channel =
            group->MakeDiscreteParameter(3, B_MEDIA_NO_TYPE, "MIDI Channel", B_TRACK);
        // Each item is named after its own number, so the refusal can sum them up as "1 to 16"
        // where Mode's items are listed with their names.
        for (int32 i = 1; i <= 16; i++)
            channel->AddItem(i, std::to_string(i).c_str());
        BDiscreteParameter* mode =
            group->MakeDiscreteParameter(4, B_MEDIA_NO_TYPE, "Mode", B_GENERIC);
        // The items 0 and 2 leave a gap: 1 lies between them and must still be refused, which a
        // check of the lowest and highest item alone would miss.
        mode->AddItem(0, "Off");
        mode->AddItem(2, "On");
        group->MakeContinuousParameter(5, B_MEDIA_NO_TYPE, "Balance", B_BALANCE, "", -1, 1, 0.1f)
            ->SetChannelCount(2);
    }

    // Takes ids of this web only: the result is dereferenced without a look, and an unknown id
    // gives null.
    const BParameter& Parameter(int32 id) { return *platform::FindParameterByID(web, id); }

    BParameterWeb web;
};

TEST_F(ParameterCheckTest, AllowsWhatTheWebAllowsAndNamesWhatItTakesOtherwise)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Two channels in one value of 8 bytes: -1 is within the range, 1.5 is above it. The refusal
    // must therefore name channel 2, counting from 1.
    std::vector<uint8> balance = Float(-1);
    std::vector<uint8> right = Float(1.5f);
    balance.insert(balance.end(), right.begin(), right.end());
    // Some cases are less plain than they look. -0.0 compares equal to 0 and is allowed. NaN is
    // neither below 0 nor above 1, so a check for those two alone would let it through. Float(1)
    // sent to the MIDI channel has the bits 0x3f800000, which read as an integer are 1065353216.
    // The float next above 1 must print as 1.0000001, or the line would say that 1 is refused.
    struct Case {
        int32 parameter;
        std::vector<uint8> value;
        const char* refusal;  // null: allowed
    } cases[] = {
        {1, Float(0), nullptr},
        {1, Float(1), nullptr},
        {1, Float(-0.0f), nullptr},
        {1, Float(0.5f), nullptr},
        {1, Float(2), "Gain takes a value from 0 to 1, not 2"},
        {1, Float(-1), "Gain takes a value from 0 to 1, not -1"},
        {1, Float(std::nextafter(1.0f, 2.0f)), "Gain takes a value from 0 to 1, not 1.0000001"},
        {1, Float(nan), "Gain takes a value from 0 to 1, not nan"},
        {1, Float(infinity), "Gain takes a value from 0 to 1, not inf"},
        {1, Bytes("\0\0\0\0\0\0\0\0", 8), "Gain takes a value of 4 bytes, not 8"},
        {1, Bytes("\0\0", 2), "Gain takes a value of 4 bytes, not 2"},
        {1, {}, "Gain takes a value of 4 bytes, not 0"},
        {2, Float(5), nullptr},
        {2, Float(1000), "Pulse Width takes a value from 5 to 95, not 1000"},
        {3, Integer(1), nullptr},
        {3, Integer(16), nullptr},
        {3, Integer(17), "MIDI Channel takes one of its items 1 to 16, not 17"},
        {3, Integer(0), "MIDI Channel takes one of its items 1 to 16, not 0"},
        {3, Float(1), "MIDI Channel takes one of its items 1 to 16, not 1065353216"},
        {4, Integer(2), nullptr},
        {4, Integer(1), "Mode takes one of its items 0 \"Off\", 2 \"On\", not 1"},
        {5, balance,
         "Balance takes a value from -1 to 1 on each of its 2 channels, not 1.5 on channel 2"},
        {5, Float(0), "Balance takes a value of 8 bytes, not 4"},
        {0, Float(0), "Output has no value"},
    };
    for (const Case& c : cases) {
        const BParameter& parameter = Parameter(c.parameter);
        auto checked = CheckParameterValue(parameter, c.value.data(), c.value.size());
        if (c.refusal == nullptr) {
            // The text after << is built only when the expectation fails, so GetError() is not
            // asked of a value that was allowed.
            EXPECT_FALSE(checked.IsError())
                << parameter.Name() << ": " << checked.GetError().message;
            continue;
        }
        ASSERT_TRUE(checked.IsError()) << c.refusal;
        EXPECT_EQ(checked.GetError().code, B_BAD_VALUE);
        EXPECT_EQ(checked.GetError().message, c.refusal);
    }
    // 6 is the first id past those of the web.
    EXPECT_EQ(platform::FindParameterByID(web, 6), nullptr);
}

}  // namespace
