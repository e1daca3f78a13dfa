// Errors as values in the backing: TRY hands a callee's error up unchanged
// and stops there, and yields the value otherwise, also for move-only values
// and for ErrorOr<void>.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "linux/ErrorOr.h"

namespace {

using platform::Error;
using platform::ErrorOr;

ErrorOr<std::unique_ptr<int>> Make(bool fail)
{
    if (fail)
        return Error{B_NO_MEMORY, "no room for the value"};
    return std::make_unique<int>(7);
}

ErrorOr<void> Check(bool fail)
{
    if (fail)
        return Error{B_BAD_VALUE, "the check refused"};
    return {};
}

// Records each step it reaches, so that a test sees where TRY returned.
ErrorOr<int> Steps(bool failCheck, bool failMake, std::vector<std::string>& reached)
{
    TRY(Check(failCheck));
    reached.push_back("checked");
    std::unique_ptr<int> value = TRY(Make(failMake));
    reached.push_back("made");
    return *value + 1;
}

TEST(ErrorOr, TryPassesTheFirstErrorUpAndStops)
{
    struct Case {
        bool failCheck;
        bool failMake;
        status_t code;
        const char* message;
        std::vector<std::string> reached;
    } cases[] = {
        {false, false, B_OK, "", {"checked", "made"}},
        {true, false, B_BAD_VALUE, "the check refused", {}},
        {false, true, B_NO_MEMORY, "no room for the value", {"checked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> reached;
        ErrorOr<int> result = Steps(c.failCheck, c.failMake, reached);
        EXPECT_EQ(reached, c.reached);
        EXPECT_EQ(platform::StatusOf(result), c.code);
        if (c.code == B_OK) {
            EXPECT_EQ(result.Value(), 8);
        } else {
            ASSERT_TRUE(result.IsError());
            EXPECT_EQ(result.GetError().message, c.message);
        }
    }
}

TEST(ErrorOr, VoidResultIsSuccessUntilGivenAnError)
{
    ErrorOr<void> done;
    EXPECT_FALSE(done.IsError());
    static_assert(!std::is_constructible_v<bool, ErrorOr<void>>,
                  "a void result has no truth value to misread");
    EXPECT_EQ(platform::StatusOf(done), B_OK);
    ErrorOr<void> refused = Check(true);
    EXPECT_TRUE(refused.IsError());
    EXPECT_EQ(platform::StatusOf(refused), B_BAD_VALUE);
}

}  // namespace
