// The WAV output: exact samples, a header valid while the file is written,
// and clear errors that leave nothing behind.

#include <gtest/gtest.h>

#include "TempDir.h"
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include "outputs/FileSink.h"

namespace {

using platform::FileSink;
using platform::SinkError;

namespace fs = std::filesystem;

media_raw_audio_format Stereo(float rate = 44100)
{
    media_raw_audio_format format;
    format.frame_rate = rate;
    format.channel_count = 2;
    format.format = media_raw_audio_format::B_AUDIO_FLOAT;
    format.byte_order = B_MEDIA_HOST_ENDIAN;
    return format;
}

// Samples that a lossy or rescaling writer would change: extremes, signed
// zero, a subnormal, values beyond full scale.
std::vector<float> AwkwardSamples(size_t frames)
{
    const float specials[] = {0.0f,        -0.0f, 1.0f,      -1.0f,
                              1e-40f,      3.5f,  -1000.25f, std::numeric_limits<float>::min(),
                              0.123456789f};
    std::vector<float> samples(frames * 2);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = i < std::size(specials) ? specials[i] : std::sin(0.01f * i);
    return samples;
}

struct ReadBack {
    SF_INFO info{};
    std::vector<float> samples;
    bool opened = false;
};

ReadBack ReadWav(const std::string& path)
{
    ReadBack result;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
    if (file == nullptr)
        return result;
    result.opened = true;
    result.samples.resize(static_cast<size_t>(result.info.frames * result.info.channels));
    sf_readf_float(file, result.samples.data(), result.info.frames);
    sf_close(file);
    return result;
}

// What the file's own header claims, read as a strict player reads it (not
// as lenient libsndfile, which mends a stale length from the file's size):
// the frames of the data chunk, or -1 when the RIFF length does not match
// the file.
long long HeaderFrames(const std::string& path, int channels)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        word(4) != bytes.size() - 8)
        return -1;
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + word(at + 4) + (word(at + 4) & 1)) {
        if (std::memcmp(&bytes[at], "data", 4) == 0)
            return word(at + 4) / (4 * channels);
    }
    return -1;
}

bool SameBits(const std::vector<float>& a, const float* b, size_t count)
{
    return a.size() == count &&
        (count == 0 || std::memcmp(a.data(), b, count * sizeof(float)) == 0);
}

class FileSinkTest : public testing::Test {
protected:
    TempDir temp{"orvalin-wav"};
    const fs::path& folder = temp.Path();

    std::string Path(const char* name) const { return (folder / name).string(); }
};

TEST_F(FileSinkTest, FileReadsBackBitForBitAndIsPlayableAfterEveryWrite)
{
    std::string path = Path("out.wav");
    FileSink sink(path, {});
    ASSERT_FALSE(sink.Prepare());
    ASSERT_FALSE(sink.Open(Stereo(48000)));
    EXPECT_EQ(sink.Describe(), "wav:" + path);

    std::vector<float> samples = AwkwardSamples(700);
    const size_t chunks[] = {256, 256, 188};
    size_t done = 0;
    for (size_t frames : chunks) {
        ASSERT_FALSE(sink.Write(samples.data() + done * 2, frames));
        done += frames;
        // Still open for writing, yet already a complete file.
        ReadBack partial = ReadWav(path);
        ASSERT_TRUE(partial.opened) << sf_strerror(nullptr);
        EXPECT_EQ(partial.info.frames, static_cast<sf_count_t>(done));
        EXPECT_EQ(HeaderFrames(path, 2), static_cast<long long>(done));
        EXPECT_TRUE(SameBits(partial.samples, samples.data(), done * 2));
    }
    ASSERT_FALSE(sink.Flush());
    ASSERT_FALSE(sink.Close());

    ReadBack whole = ReadWav(path);
    ASSERT_TRUE(whole.opened);
    EXPECT_EQ(whole.info.samplerate, 48000);
    EXPECT_EQ(whole.info.channels, 2);
    // A plain float WAV, as sox writes one: RF64 only past 4 GiB, and the
    // extensible form only for more than two channels.
    EXPECT_EQ(whole.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_TRUE(SameBits(whole.samples, samples.data(), samples.size()));
}

TEST_F(FileSinkTest, ABatchingSinkWritesWholeBatchesAndTheRestAtTheEnd)
{
    // 10 ms batches at 48,000 frames per second: 480 frames each.
    std::string path = Path("batched.wav");
    FileSink sink(path, {}, 10000);
    ASSERT_FALSE(sink.Open(Stereo(48000)));
    std::vector<float> samples = AwkwardSamples(1100);
    struct Step {
        size_t frames;
        long long inFile;  // after the write
    } steps[] = {{256, 0}, {256, 480}, {500, 960}, {88, 960}};
    size_t done = 0;
    for (const Step& step : steps) {
        ASSERT_FALSE(sink.Write(samples.data() + done * 2, step.frames));
        done += step.frames;
        EXPECT_EQ(HeaderFrames(path, 2), step.inFile) << done;
        ReadBack partial = ReadWav(path);
        ASSERT_TRUE(partial.opened);
        EXPECT_TRUE(SameBits(partial.samples, samples.data(), step.inFile * 2));
    }
    ASSERT_FALSE(sink.Flush());
    EXPECT_EQ(HeaderFrames(path, 2), 1100);
    ASSERT_FALSE(sink.Close());
    ReadBack whole = ReadWav(path);
    EXPECT_TRUE(SameBits(whole.samples, samples.data(), samples.size()));
}

TEST_F(FileSinkTest, KilledWriterLeavesEverythingItWrote)
{
    std::string path = Path("killed.wav");
    std::vector<float> samples = AwkwardSamples(1000);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileSink sink(path, {});
        if (sink.Open(Stereo()) || sink.Write(samples.data(), 600) ||
            sink.Write(samples.data() + 1200, 400))
            _exit(1);
        raise(SIGKILL);  // no Close, no destructor
        _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    ReadBack left = ReadWav(path);
    ASSERT_TRUE(left.opened) << sf_strerror(nullptr);
    EXPECT_EQ(left.info.frames, 1000);
    EXPECT_EQ(HeaderFrames(path, 2), 1000);
    EXPECT_TRUE(SameBits(left.samples, samples.data(), samples.size()));
}

// A write that fails half-way through a frame: the file is cut back to the
// whole frames it holds, its header covers exactly those, and the error says
// the file is incomplete. Both the direct and the batching writer.
TEST_F(FileSinkTest, FullDiskIsAnErrorAndTheFileHoldsExactlyWhatWasCounted)
{
    for (bigtime_t batch : {bigtime_t{0}, bigtime_t{10000}}) {
        SCOPED_TRACE(batch);
        std::string path = Path("full.wav");
        int pipeFDs[2];
        ASSERT_EQ(pipe(pipeFDs), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A file-size limit stands in for a full disk: writes past it
            // fail. Three bytes past a whole number of 8-byte frames, so the
            // last write stops inside a frame.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{16387, 16387};
            setrlimit(RLIMIT_FSIZE, &limit);
            FileSink sink(path, {}, batch);
            std::vector<float> samples = AwkwardSamples(256);
            SinkError error = sink.Open(Stereo());
            for (int i = 0; !error && i < 100; i++)
                error = sink.Write(samples.data(), 256);
            if (!error)
                error = sink.Close();
            std::string message = error ? error->message : "no error";
            message += "|" + std::to_string(sink.FramesWritten());
            sink.Discard();
            (void)!write(pipeFDs[1], message.data(), message.size());
            _exit(0);
        }
        close(pipeFDs[1]);
        char text[512] = {};
        (void)!read(pipeFDs[0], text, sizeof(text) - 1);
        close(pipeFDs[0]);
        waitpid(child, nullptr, 0);

        std::string answer = text;
        size_t bar = answer.rfind('|');
        ASSERT_NE(bar, std::string::npos) << answer;
        std::string message = answer.substr(0, bar);
        long long counted = std::stoll(answer.substr(bar + 1));
        EXPECT_NE(message.find("cannot write " + path + ": "), std::string::npos) << message;
        EXPECT_NE(message.find("File too large"), std::string::npos) << message;
        EXPECT_NE(message.find("; " + path + " is incomplete: it holds the " +
                               std::to_string(counted) + " frames ("),
                  std::string::npos)
            << message;
        ReadBack left = ReadWav(path);
        ASSERT_TRUE(left.opened);
        EXPECT_GT(counted, 0);
        EXPECT_EQ(left.info.frames, counted);
        EXPECT_EQ(HeaderFrames(path, 2), counted);
        std::vector<float> expected;
        std::vector<float> block = AwkwardSamples(256);
        while (expected.size() < left.samples.size())
            expected.insert(expected.end(), block.begin(), block.end());
        EXPECT_TRUE(SameBits(left.samples, expected.data(), left.samples.size()));
        fs::remove(path);
    }
}

TEST_F(FileSinkTest, FailuresBeforeAudioLeaveNoFile)
{
    std::string missing = Path("no/such/folder/x.wav");
    SinkError error = FileSink(missing, {}).Prepare();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "cannot create " + missing + ": No such file or directory");

    // A successful check creates nothing, and truncates nothing.
    std::string fresh = Path("fresh.wav");
    EXPECT_FALSE(FileSink(fresh, {}).Prepare());
    EXPECT_FALSE(fs::exists(fresh));
    std::string kept = Path("kept.wav");
    std::ofstream(kept) << "precious";
    EXPECT_FALSE(FileSink(kept, {}).Prepare());
    EXPECT_EQ(fs::file_size(kept), 8u);

    // A format no WAV file holds: refused before the file is made.
    FileSink refused(fresh, {});
    media_raw_audio_format noChannels = Stereo();
    noChannels.channel_count = 0;
    error = refused.Open(noChannels);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, B_MEDIA_BAD_FORMAT);
    EXPECT_FALSE(fs::exists(fresh));

    // Opened, then abandoned before any audio: removed. With audio: kept.
    FileSink empty(fresh, {});
    ASSERT_FALSE(empty.Open(Stereo()));
    ASSERT_TRUE(fs::exists(fresh));
    empty.Discard();
    EXPECT_FALSE(fs::exists(fresh));
    FileSink written(fresh, {});
    std::vector<float> samples = AwkwardSamples(10);
    ASSERT_FALSE(written.Open(Stereo()));
    ASSERT_FALSE(written.Write(samples.data(), 10));
    written.Discard();
    EXPECT_EQ(ReadWav(fresh).info.frames, 10);
}

}  // namespace
