#include "outputs/LateNotices.h"

#include <algorithm>

namespace platform {

std::optional<bigtime_t> LateNotices::Consider(bigtime_t lateness)
{
    if (lateness <= 0) {
        // In time: the producer has made up for what it was told, and a
        // later stall is a new one.
        fAnswered = 0;
        return std::nullopt;
    }
    if (lateness <= fAnswered)
        return std::nullopt;
    bigtime_t told = std::min(lateness - fAnswered, fBound - fTold);
    fAnsweredBefore = fAnswered;
    fLastTold = told;
    fAnswered = lateness;
    fTold += told;
    return told;
}

void LateNotices::Undelivered()
{
    fAnswered = fAnsweredBefore;
    fTold -= fLastTold;
    fLastTold = 0;
}

}  // namespace platform
