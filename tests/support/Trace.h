#pragma once
// Captures what the code under test writes to standard output.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

class TraceCapture {
public:
    TraceCapture() { testing::internal::CaptureStdout(); }
    ~TraceCapture()
    {
        if (!fTaken)
            testing::internal::GetCapturedStdout();
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Everything written since the capture began; ends the capture.
    std::string Take()
    {
        std::fflush(stdout);
        fTaken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool fTaken = false;
};
