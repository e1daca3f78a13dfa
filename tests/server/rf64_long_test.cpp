// A render past 4 GiB: the WAV output becomes RF64, whose 64-bit sizes
// hold the whole stream, where a plain WAV's 32-bit sizes would wrap. Long:
// it writes a little over 4 GiB to a temporary folder and removes it.

#include <sndfile.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ReferenceSynth.h"
#include "TempDir.h"

namespace {

const std::string kServer = ORVALIN_BIN_DIR "/media_server";

// Eight channels of 44,100 frames per second for 3,050 s: 4,304,160,000
// bytes of samples, past 2^32 with the fewest frames to check.
constexpr uint32 kChannels = 8;
constexpr int kSeconds = 3050;
constexpr sf_count_t kFrames = 44100LL * kSeconds;
constexpr sf_count_t kTailFrames = 4096;
// How long the render may take, in milliseconds.
constexpr int kRenderDeadlineMilliseconds = 15 * 60 * 1000;

// The last kTailFrames frames of the node's stream, from the per-frame
// reference. The connection's timing pass uses up the first buffer ever
// filled, so the stream is the second onwards.
std::vector<float> ExpectedTail(const SynthInputs& in)
{
    const size_t perBuffer = in.bufferSize / 4;
    const size_t framesPerBuffer = perBuffer / in.channelCount;
    std::vector<float> buffer(perBuffer);
    double phase = 0;
    ReferenceFill(in, buffer.data(), &phase);
    std::vector<float> tail;
    const size_t tailStart = static_cast<size_t>(kFrames - kTailFrames);
    for (size_t frame = 0; frame < static_cast<size_t>(kFrames); frame += framesPerBuffer) {
        ReferenceFill(in, buffer.data(), &phase);
        if (frame + framesPerBuffer <= tailStart)
            continue;
        size_t from = frame < tailStart ? (tailStart - frame) * in.channelCount : 0;
        tail.insert(tail.end(), buffer.begin() + static_cast<long>(from), buffer.end());
    }
    tail.resize(static_cast<size_t>(kTailFrames) * in.channelCount);
    return tail;
}

TEST(Rf64Render, PastFourGibibytesTheFileIsRf64WithEveryFrame)
{
    TempDir temp("orvalin-rf64");
    // The samples, the header and a margin for what else writes there.
    constexpr unsigned long long kNeeded = 4'400'000'000ULL;
    struct statvfs disk {};
    ASSERT_EQ(statvfs(temp.Path().c_str(), &disk), 0);
    unsigned long long available = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    if (available < kNeeded)
        GTEST_SKIP() << "needs " << kNeeded / 1'000'000 << " MB free in "
                     << temp.Path().parent_path() << " for a file past 4 GiB; it has "
                     << available / 1'000'000 << " MB";
    std::string path = temp / "big.wav";
    ChildProcess server({kServer, "--socket", temp / "socket", "--offline", "--seconds",
                         std::to_string(kSeconds), "--channels", std::to_string(kChannels),
                         "--output", "wav:" + path});
    // The render says nothing until it ends: 2 to 10 s on an idle machine,
    // far longer on a loaded one. The deadline is for a render that hangs.
    server.SetGuard(kRenderDeadlineMilliseconds);
    Finished run = server.Finish();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("media_server: " + std::to_string(kFrames) + " frames in "),
              std::string::npos)
        << run.err;

    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "RF64");

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ(info.channels, static_cast<int>(kChannels));
    EXPECT_EQ(info.frames, kFrames);
    std::vector<float> tail(static_cast<size_t>(kTailFrames) * kChannels);
    ASSERT_EQ(sf_seek(file, kFrames - kTailFrames, SEEK_SET), kFrames - kTailFrames);
    EXPECT_EQ(sf_readf_float(file, tail.data(), kTailFrames), kTailFrames);
    sf_close(file);
    SynthInputs in;
    in.channelCount = kChannels;
    std::vector<float> expected = ExpectedTail(in);
    EXPECT_EQ(std::memcmp(tail.data(), expected.data(), tail.size() * sizeof(float)), 0);

    // sox, where installed, reads the same length from the header.
    if (RunChild({"/bin/sh", "-c", "command -v sox"}).exitCode == 0) {
        Finished sox = RunChild({"sox", "--i", "-s", path});
        EXPECT_EQ(sox.out, std::to_string(kFrames) + "\n") << sox.err;
    }
}

}  // namespace
