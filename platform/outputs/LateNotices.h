#pragma once
// Which late buffers an output tells its producer about. A consumer that
// stalls (its device stopped for a moment) finds every buffer that waited
// for it late, each by about the stall; told of each, a producer that
// answers lateness by working further ahead would add the stall once per
// buffer. One notice answers a run of late buffers: a later buffer of the
// same run is told only when it is late by more than what was told already,
// by the part beyond it, and the run ends with the first buffer in time.
// What a connection's notices add up to is bounded by one buffer's
// duration: a producer sizes its group of buffers for the latency it had
// at the connection, and one that works further ahead than that group
// carries finds no free buffer, again and again, and drops a buffer each
// time, until it is back within it.

#include <optional>

#include "kit/MediaDefs.h"

namespace platform {

class LateNotices {
public:
    // A fresh connection, whose notices add up to `bound` microseconds at
    // most: nothing told yet.
    void Reset(bigtime_t bound)
    {
        *this = LateNotices();
        fBound = bound > 0 ? bound : 0;
    }

    // A buffer came `lateness` microseconds after its start time (0 or less:
    // in time). The lateness to tell its producer, when it is to be told,
    // within what the bound leaves (0 once it is spent: the producer still
    // hears of it, in case it answers otherwise); nothing when the buffer
    // is in time or its lateness has been told already.
    std::optional<bigtime_t> Consider(bigtime_t lateness);
    // The notice that the last Consider asked for could not be sent: as if
    // that buffer had not been considered, so that the next late one asks
    // again.
    void Undelivered();

    // Microseconds told so far in this connection.
    bigtime_t Told() const { return fTold; }

private:
    // The lateness of the run under way that has been told; 0 between runs.
    bigtime_t fAnswered = 0;
    bigtime_t fTold = 0;
    bigtime_t fBound = 0;
    // What the last notice asked for changed, for Undelivered.
    bigtime_t fAnsweredBefore = 0;
    bigtime_t fLastTold = 0;
};

}  // namespace platform
