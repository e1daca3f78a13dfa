// Durations as the command line takes them: each form, its exact count, and
// the one line of each refusal.

#include <gtest/gtest.h>

#include <string>

#include "server/Duration.h"

namespace {

using platform::Duration;
using platform::ParseDuration;

// Two tables drive the parser tests: accepted texts are compared with the exact Duration they must
// give, refused texts with the whole error message. The option name handed to ParseDuration must
// come back at the start of each message, followed by the reason from the table and the refused
// text in quotes. A separate test covers turning a parsed count into seconds, where a frame count
// needs a rate and a time does not.
struct GoodCase {
    const char* text;
    Duration duration;
};

// The first field of a clock time may pass 59: "90:00" is 90 * 60 = 5400 seconds. With hours,
// "1:02:03.5" is 3600 + 120 + 3.5 = 3723.5 seconds.
const GoodCase kGoodCases[] = {
    {"90", Duration::Microseconds(90000000)},
    {"90s", Duration::Microseconds(90000000)},
    {"2.5", Duration::Microseconds(2500000)},
    {".5", Duration::Microseconds(500000)},
    {"7.", Duration::Microseconds(7000000)},
    {"1500ms", Duration::Microseconds(1500000)},
    {"0.5ms", Duration::Microseconds(500)},
    {"250us", Duration::Microseconds(250)},
    {"1:30", Duration::Microseconds(90000000)},
    {"90:00", Duration::Microseconds(5400000000)},
    {"1:02:03.5", Duration::Microseconds(3723500000)},
    {"0:00:00.000001", Duration::Microseconds(1)},
    {"44100f", Duration::Frames(44100)},
    {"1f", Duration::Frames(1)},
    // Digits past the microsecond are dropped, toward zero.
    {"1.0000019", Duration::Microseconds(1000001)},
    {"2409.750ms", Duration::Microseconds(2409750)},
    // The longest time a bigtime_t holds, and as many frames.
    {"9223372036854.775807", Duration::Microseconds(INT64_MAX)},
    {"9223372036854775807us", Duration::Microseconds(INT64_MAX)},
    {"9223372036854775807f", Duration::Frames(INT64_MAX)},
};

TEST(DurationTest, EachFormGivesItsExactCount)
{
    for (const GoodCase& c : kGoodCases) {
        auto parsed = ParseDuration(c.text, "--duration");
        // Stops the test here on a refusal, so Value() is read only from a successful parse.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.GetError().message;
        EXPECT_EQ(parsed.Value(), c.duration) << c.text;
    }
}

struct BadCase {
    const char* text;
    const char* why;  // what follows "--duration takes "
};

constexpr const char* kForms =
    "seconds (90, 90s, 2.5), milliseconds (1500ms), microseconds (250us), a clock time (1:30, "
    "1:02:03.5) or frames (44100f)";
constexpr const char* kAboveZero = "a duration above 0";
constexpr const char* kTooLong = "at most 9223372036854.775807 seconds (about 292,000 years)";

// The reason depends on how far a text gets: "-1:30" is well formed and fails for its sign, while
// "+5" matches no form. "0.0000009" is above zero but drops to 0 microseconds, so it has its own
// reason. "2562047788:00:55" is 9223372036855 seconds, just past the limit.
const BadCase kBadCases[] = {
    {"", kForms},
    {"abc", kForms},
    {"5x", kForms},
    {"5 s", kForms},
    {" 5", kForms},
    {"+5", kForms},
    {"1e15", kForms},
    {".", kForms},
    {"s", kForms},
    {"1.5f", kForms},
    {"f", kForms},
    {"5S", kForms},
    {"1:3", kForms},
    {"1:60", kForms},
    {"1:30:", kForms},
    {"1:30.", kForms},
    {"1:30s", kForms},
    {":30", kForms},
    {"1:02:03:04", kForms},
    {"1:02.5:03", kForms},
    {"nan", kForms},
    {"inf", kForms},
    {"-1", kAboveZero},
    {"-1:30", kAboveZero},
    {"-44100f", kAboveZero},
    {"0", kAboveZero},
    {"0.0s", kAboveZero},
    {"0:00", kAboveZero},
    {"0f", kAboveZero},
    {"0.0000009", "at least 1 microsecond"},
    {"0.5us", "at least 1 microsecond"},
    {"9223372036854.775808", kTooLong},
    {"9223372036855", kTooLong},
    {"9223372036854775808us", kTooLong},
    {"99999999999999999999999999", kTooLong},
    {"2562047788:00:55", kTooLong},
    {"153722867280912:55", kTooLong},
    {"9223372036854775808f", "at most 9223372036854775807 frames"},
};

TEST(DurationTest, RefusalsAreOneLineNamingTheOption)
{
    for (const BadCase& c : kBadCases) {
        auto parsed = ParseDuration(c.text, "--duration");
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.GetError().message,
                  std::string("--duration takes ") + c.why + ", not '" + c.text + "'");
    }
}

TEST(DurationTest, SecondsAtARate)
{
    // Exact comparison works because 2.5 and 0.5 have exact binary values. A rate of 0 leaves a
    // time unchanged and turns frames into 0 seconds.
    EXPECT_EQ(Duration::Microseconds(2500000).SecondsAt(0), 2.5);
    EXPECT_EQ(Duration::Frames(22050).SecondsAt(44100), 0.5);
    EXPECT_EQ(Duration::Frames(22050).SecondsAt(0), 0);
}

}  // namespace
