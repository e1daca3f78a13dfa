#pragma once
// Asserts on a platform result with its message in the failure:
//   ASSERT_TRUE(Succeeded(sink.Open(format)));

#include <gtest/gtest.h>

#include "linux/ErrorOr.h"

template <typename T>
testing::AssertionResult Succeeded(const platform::ErrorOr<T>& result)
{
    if (!result.IsError())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << result.GetError().message;
}
