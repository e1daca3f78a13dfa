// mediactl's own texts: times of the command line and for a human, and a
// value shown with its level.

#include <gtest/gtest.h>

#include <optional>

#include "kit/ParameterGroup.h"
#include "tools/mediactl/ParameterText.h"

namespace {

using mediactl::ParseTime;

TEST(MediactlText, ShowsAGainWithItsLevelAndOtherValuesAlone)
{
    BParameterWeb web;
    BParameterGroup* group = web.MakeGroup("g");
    // For this B_GAIN parameter the level is 20 * log10(value): 0.5 gives -6.0206 dB, 0.1 gives
    // -20 dB and 0 gives -inf. A negative value has no logarithm, so only the number is expected.
    BParameter* gain =
        group->MakeContinuousParameter(1, B_MEDIA_NO_TYPE, "Gain", B_GAIN, "", 0.0f, 1.0f, 0.01f);
    // The "%" unit is not expected in the text, and 0.5 lies below the 5.0 minimum yet must be
    // shown unchanged.
    BParameter* width = group->MakeContinuousParameter(2, B_MEDIA_NO_TYPE, "Width", B_LEVEL, "%",
                                                       5.0f, 95.0f, 0.2f);
    struct Case {
        const BParameter* parameter;
        float value;
        const char* text;
    } cases[] = {
        {gain, 0.5f, "0.5 (-6.0206 dB)"},
        {gain, 0.1f, "0.1 (-20 dB)"},
        {gain, 0.0f, "0 (-inf dB)"},
        {gain, 1.0f, "1 (0 dB)"},
        // A value with no level shows alone.
        {gain, -0.5f, "-0.5"},
        {width, 0.5f, "0.5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mediactl::ShowValue(*c.parameter, &c.value, sizeof(c.value)), c.text) << c.text;
}

TEST(MediactlText, WritesATimeInSecondsBesideItsMicroseconds)
{
    // With -1 the whole seconds are 0, so the sign can't come from the seconds part. INT64_MIN has
    // no positive counterpart in 64 bits, so simply negating it would overflow.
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

TEST(MediactlText, ReadsATimeInMicrosecondsOrAnOffsetFromTheNodesNow)
{
    using mediactl::RequestedTime;
    // The longest offset accepted, in microseconds. "+86400s" and "+86400000", which counts
    // milliseconds, both land exactly on it; one unit more is refused.
    constexpr bigtime_t kDay = 86'400'000'000;
    // The flag is true for an offset, and an empty time means the text must be refused. A bare
    // number is microseconds, but after "+" it is milliseconds unless a suffix says otherwise, so
    // "+250" is 250'000.
    struct Case {
        const char* text;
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
        // ASSERT ends the test here, so Value() is not read from an error.
        ASSERT_FALSE(time.IsError()) << c.text;
        EXPECT_EQ(time.Value(), *c.time) << c.text;
    }
}

}  // namespace
