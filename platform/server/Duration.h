#pragma once
// How long a run lasts, as people write it on a command line: seconds
// ("90", "90s", "2.5"), milliseconds ("1500ms"), microseconds ("250us"), a
// clock time ("1:30", "1:02:03.5") or a count of frames ("44100f"). A time
// is kept in whole microseconds, so that it converts to frames exactly; a
// frame count waits for the connection's rate.

#include <string>
#include <string_view>

#include "kit/SupportDefs.h"
#include "linux/ErrorOr.h"

namespace platform {

struct Duration {
    enum class Unit { Microseconds, Frames };
    Unit unit = Unit::Microseconds;
    // Microseconds (at most INT64_MAX, the longest bigtime_t) or frames (at
    // most INT64_MAX too); never 0 once parsed.
    uint64 count = 0;

    static Duration Microseconds(uint64 count) { return {Unit::Microseconds, count}; }
    static Duration Frames(uint64 count) { return {Unit::Frames, count}; }
    bool IsFrames() const { return unit == Unit::Frames; }
    // Seconds at `frameRate` frames per second (0 when a frame count meets
    // no rate); for display and for bounds, not for counting frames.
    double SecondsAt(double frameRate) const;
    bool operator==(const Duration&) const = default;
};

// Reads `text` as a duration above 0. The one-line error names `option`
// ("--duration takes ..."). Refused: anything but the forms above (signs,
// exponents and spaces included), 0, and more than INT64_MAX microseconds
// or frames.
ErrorOr<Duration> ParseDuration(std::string_view text, std::string_view option);

}  // namespace platform
