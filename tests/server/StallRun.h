#pragma once
// A real-time run of the built media server through an audio server that
// stops for a moment in the middle of it (SIGSTOP, then SIGCONT), with a
// change of Gain timed for a later moment of the stream: the run, its wall
// time, and what a recording of the server's monitor shows of it.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"

namespace stall_test {

// Seconds of the stream: its duration, when the audio server stops (of wall
// time after the stream's start is announced), and when the change falls
// due (of performance time after the stream's start).
constexpr double kDuration = 6.0;
constexpr double kStopAt = 2.0;
constexpr double kChangeAt = 4.0;
constexpr float kChangedGain = 0.3f;
constexpr double kRate = 44100;

struct StallRun {
    Finished run;
    double wallSeconds = 0;  // from the stream's announced start to the server's exit
};

// Runs `server` (its command line, with the control socket `socket`, less
// the duration) and has `stop` stop the audio server (true) and let it go
// on (false) after kStopAt seconds, for `stall` seconds.
inline StallRun RunThroughAStall(std::vector<std::string> server, const std::string& socket,
                                 double stall, const std::function<void(bool)>& stop)
{
    using Clock = std::chrono::steady_clock;
    StallRun result;
    server.insert(server.end(), {"--seconds", std::to_string(kDuration)});
    ChildProcess process(server);
    std::string node = process.WaitForErrorLine("media_server: node ");
    std::string streaming = process.WaitForErrorLine("streaming from performance time ");
    auto announced = Clock::now();
    long id = -1;
    long long start = -1;
    std::sscanf(node.c_str(), "media_server: node %ld", &id);
    std::sscanf(streaming.c_str(), "media_server: streaming from performance time %lld", &start);
    EXPECT_GE(id, 0) << node;
    EXPECT_GE(start, 0) << streaming;
    const std::string mediactl = ORVALIN_BIN_DIR "/mediactl";
    Finished set = RunChild({mediactl, "--socket", socket, "set", std::to_string(id), "gain",
                             std::to_string(kChangedGain), "--at",
                             std::to_string(start + static_cast<long long>(kChangeAt * 1e6))});
    EXPECT_EQ(set.exitCode, 0) << set.err;

    std::this_thread::sleep_until(announced + std::chrono::duration<double>(kStopAt));
    stop(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(stall));
    stop(false);
    result.run = process.Finish();
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - announced).count();
    return result;
}

// The frames that the summary says were written and lost; -1 for each when
// it has no summary.
inline std::pair<long long, long long> WrittenAndLost(const std::string& err)
{
    size_t at = err.rfind("media_server: ");
    long long written = -1, lost = 0;
    if (at == std::string::npos ||
        std::sscanf(err.c_str() + at, "media_server: %lld frames in ", &written) != 1)
        return {-1, -1};
    size_t lostAt = err.find(" late, lost ", at);
    if (lostAt != std::string::npos)
        std::sscanf(err.c_str() + lostAt, " late, lost %lld frames", &lost);
    return {written, lost};
}

// What a recording of the monitor holds of the tone: seconds of it that are
// not silent, and where, in seconds after its first sound, the first sample
// at the changed gain lies (-1 for none).
struct Heard {
    double sounding = 0;
    double changedAt = -1;
};

inline Heard Hear(const std::vector<float>& left)
{
    Heard heard;
    size_t first = left.size(), sounding = 0;
    for (size_t i = 0; i < left.size(); i++) {
        if (left[i] == 0.0f)
            continue;
        first = std::min(first, i);
        sounding++;
        if (heard.changedAt < 0 && std::fabs(std::fabs(left[i]) - kChangedGain) < 1e-6f)
            heard.changedAt = static_cast<double>(i - first) / kRate;
    }
    heard.sounding = static_cast<double>(sounding) / kRate;
    return heard;
}

// What every stall must leave: the run ends within a second of its duration
// and the stall, says one late notice at most, and counts every frame of its
// duration as written or lost; the monitor heard the duration less at most
// twice the stall, and the change within the stall of its time.
inline void ExpectSurvived(const StallRun& stalled, const Heard& heard, double stall)
{
    const Finished& run = stalled.run;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_GE(stalled.wallSeconds, kDuration - 1) << run.err;
    EXPECT_LE(stalled.wallSeconds, kDuration + stall + 1) << run.err;
    size_t notices = 0;
    for (size_t at = run.out.find("OrvalinNode::LateNoticeReceived()"); at != std::string::npos;
         at = run.out.find("OrvalinNode::LateNoticeReceived()", at + 1))
        notices++;
    EXPECT_LE(notices, 1u) << run.out;
    auto [written, lost] = WrittenAndLost(run.err);
    EXPECT_EQ(written + lost, static_cast<long long>(kDuration * kRate)) << run.err;
    EXPECT_GE(heard.sounding, kDuration - 2 * stall) << run.err;
    EXPECT_NEAR(heard.changedAt, kChangeAt, stall + 0.1) << run.err;
}

}  // namespace stall_test
