// The file output: every type and sample format read back as written,
// exact samples for floats, a header valid while the file is written, and
// clear errors that leave nothing behind.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ChildProcess.h"
#include "Formats.h"
#include "Succeeded.h"
#include "TempDir.h"
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "outputs/FileSink.h"
#include "outputs/IntegerSamples.h"

namespace {

using platform::ErrorOr;
using platform::FileSink;
using platform::FileType;
using platform::SampleFormat;

namespace fs = std::filesystem;

media_raw_audio_format Stereo(float rate = 44100, uint32 channels = 2)
{
    return RawFloatFormat(rate, channels, 0).u.raw_audio;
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
    ASSERT_TRUE(Succeeded(sink.Prepare()));
    ASSERT_TRUE(Succeeded(sink.Open(Stereo(48000))));
    EXPECT_EQ(sink.Describe(), "wav:" + path);

    std::vector<float> samples = AwkwardSamples(700);
    const size_t chunks[] = {256, 256, 188};
    size_t done = 0;
    for (size_t frames : chunks) {
        ASSERT_TRUE(Succeeded(sink.Write(samples.data() + done * 2, frames)));
        done += frames;
        // Still open for writing, yet already a complete file.
        ReadBack partial = ReadWav(path);
        ASSERT_TRUE(partial.opened) << sf_strerror(nullptr);
        EXPECT_EQ(partial.info.frames, static_cast<sf_count_t>(done));
        EXPECT_EQ(HeaderFrames(path, 2), static_cast<long long>(done));
        EXPECT_TRUE(SameBits(partial.samples, samples.data(), done * 2));
    }
    ASSERT_TRUE(Succeeded(sink.Flush()));
    ASSERT_TRUE(Succeeded(sink.Close()));

    ReadBack whole = ReadWav(path);
    ASSERT_TRUE(whole.opened);
    EXPECT_EQ(whole.info.samplerate, 48000);
    EXPECT_EQ(whole.info.channels, 2);
    // A plain float WAV, as sox writes one: RF64 only past 4 GiB, and the
    // extensible form only for more than two channels.
    EXPECT_EQ(whole.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_TRUE(SameBits(whole.samples, samples.data(), samples.size()));
}

// A regular file takes every write at once, so its output may write on the
// producer's thread; a pipe's reader sets the pace, so it may not.
TEST_F(FileSinkTest, OnlyARegularFileWritesAtOnce)
{
    FileSink file(Path("out.wav"), {});
    ASSERT_TRUE(Succeeded(file.Open(Stereo(48000))));
    EXPECT_TRUE(file.WritesAtOnce());
    ASSERT_TRUE(Succeeded(file.Close()));

    int pipeFDs[2];
    ASSERT_EQ(pipe(pipeFDs), 0);
    FileSink stream("-", {}, 0, pipeFDs[1]);
    ASSERT_TRUE(Succeeded(stream.Open(Stereo(48000))));
    EXPECT_FALSE(stream.WritesAtOnce());
    ASSERT_TRUE(Succeeded(stream.Close()));
    close(pipeFDs[0]);
}

// A reader that keeps a pipe full holds each write until it takes more: the
// sink tells of every such wait as it begins and as it ends, and only then,
// so that the stream's clock can stand still for it; every byte still goes,
// the WAV stream's and the raw samples' alike. A regular file never waits.
class DrainingListener final : public platform::SinkWaits {
public:
    explicit DrainingListener(int readEnd) : fReadEnd(readEnd) {}
    // The pipe is full: the reader takes all of it, as a slow one would at
    // last, before the write goes on.
    void WaitBegins() override
    {
        EXPECT_EQ(begun, ended) << "a wait begun inside another";
        begun++;
        Drain();
    }
    void WaitEnds() override { ended++; }
    void Drain()
    {
        char chunk[65536];
        for (ssize_t got; (got = read(fReadEnd, chunk, sizeof(chunk))) > 0;)
            bytes.append(chunk, static_cast<size_t>(got));
    }

    int begun = 0;
    int ended = 0;
    std::string bytes;

private:
    int fReadEnd;
};

TEST_F(FileSinkTest, AWriteThatWaitsForThePipesReaderIsToldOf)
{
    std::vector<float> samples = AwkwardSamples(44100);
    for (FileType type : {FileType::Wav, FileType::Raw}) {
        SCOPED_TRACE(type == FileType::Wav ? "wav" : "raw");
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
        // The reader's end only is nonblocking, so that Drain ends when the
        // pipe is empty; the smallest pipe fills at the first write.
        fcntl(ends[1], F_SETFL, 0);
        fcntl(ends[1], F_SETPIPE_SZ, 4096);
        DrainingListener reader(ends[0]);
        FileSink stream("-", {.type = type}, 0, ends[1]);
        ASSERT_TRUE(Succeeded(stream.Prepare()));
        EXPECT_TRUE(stream.PacedByReader());
        stream.SetWaits(&reader);
        ASSERT_TRUE(Succeeded(stream.Open(Stereo())));
        ASSERT_TRUE(Succeeded(stream.Write(samples.data(), 44100)));
        ASSERT_TRUE(Succeeded(stream.Close()));
        reader.Drain();
        close(ends[0]);
        EXPECT_GT(reader.begun, 0);
        EXPECT_EQ(reader.begun, reader.ended);
        size_t data = samples.size() * sizeof(float);
        ASSERT_GE(reader.bytes.size(), data);
        EXPECT_EQ(type == FileType::Raw, reader.bytes.size() == data);
        EXPECT_EQ(
            std::memcmp(reader.bytes.data() + reader.bytes.size() - data, samples.data(), data), 0);
    }

    FileSink file(Path("out.wav"), {});
    ASSERT_TRUE(Succeeded(file.Prepare()));
    EXPECT_FALSE(file.PacedByReader());
}

TEST_F(FileSinkTest, ABatchingSinkWritesWholeBatchesAndTheRestAtTheEnd)
{
    // 10 ms batches at 48,000 frames per second: 480 frames each.
    std::string path = Path("batched.wav");
    FileSink sink(path, {}, 10000);
    ASSERT_TRUE(Succeeded(sink.Open(Stereo(48000))));
    std::vector<float> samples = AwkwardSamples(1100);
    struct Step {
        size_t frames;
        long long inFile;  // after the write
    } steps[] = {{256, 0}, {256, 480}, {500, 960}, {88, 960}};
    size_t done = 0;
    for (const Step& step : steps) {
        ASSERT_TRUE(Succeeded(sink.Write(samples.data() + done * 2, step.frames)));
        done += step.frames;
        EXPECT_EQ(HeaderFrames(path, 2), step.inFile) << done;
        ReadBack partial = ReadWav(path);
        ASSERT_TRUE(partial.opened);
        EXPECT_TRUE(SameBits(partial.samples, samples.data(), step.inFile * 2));
    }
    ASSERT_TRUE(Succeeded(sink.Flush()));
    EXPECT_EQ(HeaderFrames(path, 2), 1100);
    ASSERT_TRUE(Succeeded(sink.Close()));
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
        if (sink.Open(Stereo()).IsError() || sink.Write(samples.data(), 600).IsError() ||
            sink.Write(samples.data() + 1200, 400).IsError())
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

// Every type a killed writer leaves says in its header how long it is, to
// within a second of audio: libsndfile's header follows each write, and a
// FLAC file's length, which libFLAC writes at the end, once a second.
TEST_F(FileSinkTest, EveryTypeLeftByAKilledWriterSaysHowLongItIs)
{
    const FileType types[] = {FileType::Wav, FileType::Rf64, FileType::Aiff, FileType::Caf,
                              FileType::Flac};
    constexpr size_t kFrames = 44100 * 5 / 2;
    std::vector<float> samples = AwkwardSamples(kFrames);
    for (FileType type : types) {
        for (bigtime_t batch : {bigtime_t{0}, bigtime_t{1000000}}) {
            std::string path = Path("killed.") + platform::FileTypeName(type);
            SCOPED_TRACE(path + (batch == 0 ? " written at once" : " in batches"));
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                platform::FileFormat format{type, platform::DefaultSampleFormat(type)};
                FileSink sink(path, format, batch);
                if (sink.Open(Stereo()).IsError())
                    _exit(1);
                for (size_t done = 0; done < kFrames; done += 441) {
                    if (sink.Write(samples.data() + done * 2, 441).IsError())
                        _exit(1);
                }
                raise(SIGKILL);  // no Close, no destructor
                _exit(2);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            SF_INFO info{};
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            sf_close(file);
            // A batch not yet written is lost with the process.
            sf_count_t written = batch == 0 ? kFrames : kFrames / 44100 * 44100;
            EXPECT_LE(info.frames, written);
            EXPECT_GE(info.frames, written - 44100);
            if (type != FileType::Flac) {
                EXPECT_EQ(info.frames, written);
            }
        }
    }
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
            ErrorOr<void> error = sink.Open(Stereo());
            for (int i = 0; !error.IsError() && i < 100; i++)
                error = sink.Write(samples.data(), 256);
            if (!error.IsError())
                error = sink.Close();
            std::string message = error.IsError() ? error.GetError().message : "no error";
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
    ErrorOr<void> error = FileSink(missing, {}).Prepare();
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(error.GetError().message, "cannot create " + missing + ": No such file or directory");

    // A successful check creates nothing, and truncates nothing.
    std::string fresh = Path("fresh.wav");
    EXPECT_TRUE(Succeeded(FileSink(fresh, {}).Prepare()));
    EXPECT_FALSE(fs::exists(fresh));
    std::string kept = Path("kept.wav");
    std::ofstream(kept) << "precious";
    EXPECT_TRUE(Succeeded(FileSink(kept, {}).Prepare()));
    EXPECT_EQ(fs::file_size(kept), 8u);

    // A format no WAV file holds: refused before the file is made.
    FileSink refused(fresh, {});
    media_raw_audio_format noChannels = Stereo();
    noChannels.channel_count = 0;
    error = refused.Open(noChannels);
    ASSERT_TRUE(error.IsError());
    EXPECT_EQ(error.GetError().code, B_MEDIA_BAD_FORMAT);
    EXPECT_FALSE(fs::exists(fresh));

    // Opened, then abandoned before any audio: removed. With audio: kept.
    FileSink empty(fresh, {});
    ASSERT_TRUE(Succeeded(empty.Open(Stereo())));
    ASSERT_TRUE(fs::exists(fresh));
    empty.Discard();
    EXPECT_FALSE(fs::exists(fresh));
    FileSink written(fresh, {});
    std::vector<float> samples = AwkwardSamples(10);
    ASSERT_TRUE(Succeeded(written.Open(Stereo())));
    ASSERT_TRUE(Succeeded(written.Write(samples.data(), 10)));
    written.Discard();
    EXPECT_EQ(ReadWav(fresh).info.frames, 10);
}

// One output case: a type, a sample format, and the container and
// subtype libsndfile reads back.
struct OutputCase {
    FileType type;
    SampleFormat sample;
    int container;
    int subtype;
};

const OutputCase kOutputCases[] = {
    {FileType::Wav, SampleFormat::F32, SF_FORMAT_WAV, SF_FORMAT_FLOAT},
    {FileType::Wav, SampleFormat::S16, SF_FORMAT_WAV, SF_FORMAT_PCM_16},
    {FileType::Wav, SampleFormat::S24, SF_FORMAT_WAVEX, SF_FORMAT_PCM_24},
    {FileType::Wav, SampleFormat::S32, SF_FORMAT_WAVEX, SF_FORMAT_PCM_32},
    {FileType::Rf64, SampleFormat::F32, SF_FORMAT_RF64, SF_FORMAT_FLOAT},
    {FileType::Rf64, SampleFormat::S16, SF_FORMAT_RF64, SF_FORMAT_PCM_16},
    {FileType::Rf64, SampleFormat::S24, SF_FORMAT_RF64, SF_FORMAT_PCM_24},
    {FileType::Flac, SampleFormat::S16, SF_FORMAT_FLAC, SF_FORMAT_PCM_16},
    {FileType::Flac, SampleFormat::S24, SF_FORMAT_FLAC, SF_FORMAT_PCM_24},
    {FileType::Aiff, SampleFormat::F32, SF_FORMAT_AIFF, SF_FORMAT_FLOAT},
    {FileType::Aiff, SampleFormat::S16, SF_FORMAT_AIFF, SF_FORMAT_PCM_16},
    {FileType::Aiff, SampleFormat::S32, SF_FORMAT_AIFF, SF_FORMAT_PCM_32},
    {FileType::Caf, SampleFormat::F32, SF_FORMAT_CAF, SF_FORMAT_FLOAT},
    {FileType::Caf, SampleFormat::S24, SF_FORMAT_CAF, SF_FORMAT_PCM_24},
    {FileType::Raw, SampleFormat::F32, SF_FORMAT_RAW, SF_FORMAT_FLOAT},
    {FileType::Raw, SampleFormat::S16, SF_FORMAT_RAW, SF_FORMAT_PCM_16},
    {FileType::Raw, SampleFormat::S24, SF_FORMAT_RAW, SF_FORMAT_PCM_24},
};

// What an integer file must hold for `sample`, in steps of `bits` bits:
// rounded, clipped at full scale, NaN as silence. Written from the
// definition, apart from the sink's own conversion.
double ExpectedSteps(float sample, int bits)
{
    double full = std::ldexp(1.0, bits - 1);
    if (std::isnan(sample))
        return 0;
    if (sample >= 1.0f)
        return full - 1;
    if (sample <= -1.0f)
        return -full;
    return std::min(std::round(static_cast<double>(sample) * full), full - 1);
}

// Samples for `channels` channels: the awkward floats first, then values at
// and past full scale, infinities and a NaN, then a sine; each channel its
// own.
std::vector<float> CaseSamples(size_t frames, int channels)
{
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              0.5f,
                              -0.5f,
                              1.5f,
                              -3.0f,
                              1e-40f,
                              -1e-9f,
                              0.99999994f,
                              -0.99999994f,
                              0.123456789f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> samples(frames * channels);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] =
            i < std::size(specials) ? specials[i] : 0.9f * std::sin(0.013f * i + (i % channels));
    return samples;
}

// The channel map a WAV file of `channels` channels carries, read back as
// libsndfile reads a mask.
std::vector<int> ExpectedMap(int channels)
{
    const std::vector<int> surround = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,
                                       SF_CHANNEL_MAP_CENTER,    SF_CHANNEL_MAP_LFE,
                                       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                                       SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    if (channels == 4)
        return {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                SF_CHANNEL_MAP_REAR_RIGHT};
    return {surround.begin(), surround.begin() + channels};
}

// What sox says on standard error when it reads `path`.
std::string SoxWarnings(const std::string& path)
{
    return RunChild({"sox", "--i", path}).err;
}

// Every type and sample format, at each channel count: the type libsndfile
// reads, the exact frame count, the samples (bit for bit for floats, within
// one step for integers), the speakers of a WAV, no stale PEAK chunk, and
// no warning from sox.
TEST_F(FileSinkTest, EveryTypeAndSampleFormatReadsBackAsWritten)
{
    constexpr size_t kFrames = 1500;
    for (const OutputCase& c : kOutputCases) {
        for (int channels : {1, 2, 4, 6, 8}) {
            SCOPED_TRACE(std::string(platform::FileTypeName(c.type)) + " " +
                         platform::SampleFormatName(c.sample) + " " + std::to_string(channels) +
                         " channels");
            std::string path = Path("case");
            std::vector<float> samples = CaseSamples(kFrames, channels);
            {
                // Batched, so that the last write is a short batch.
                FileSink sink(path, {c.type, c.sample}, 10000);
                ASSERT_TRUE(Succeeded(sink.Prepare()));
                ASSERT_TRUE(Succeeded(sink.Open(Stereo(48000, channels))));
                {
                    // The buffer path: everything it needs was made at Open.
                    CountedAllocations counted;
                    ErrorOr<void> first = sink.Write(samples.data(), 700);
                    ErrorOr<void> second =
                        sink.Write(samples.data() + 700 * channels, kFrames - 700);
                    ErrorOr<void> flushed = sink.Flush();
                    EXPECT_EQ(counted.Count(), 0u);
                    ASSERT_TRUE(Succeeded(first) && Succeeded(second) && Succeeded(flushed));
                }
                ASSERT_TRUE(Succeeded(sink.Close()));
                EXPECT_EQ(sink.FramesWritten(), kFrames);
            }
            SF_INFO info{};
            if (c.type == FileType::Raw) {
                info.samplerate = 48000;
                info.channels = channels;
                info.format = SF_FORMAT_RAW | c.subtype | SF_ENDIAN_LITTLE;
            }
            SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK,
                      c.container == SF_FORMAT_WAV && channels > 2 ? SF_FORMAT_WAVEX : c.container);
            EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, c.subtype);
            EXPECT_EQ(info.channels, channels);
            EXPECT_EQ(info.samplerate, 48000);
            EXPECT_EQ(info.frames, static_cast<sf_count_t>(kFrames));

            if (c.sample == SampleFormat::F32) {
                std::vector<float> read(samples.size());
                EXPECT_EQ(sf_readf_float(file, read.data(), kFrames),
                          static_cast<sf_count_t>(kFrames));
                EXPECT_TRUE(SameBits(read, samples.data(), samples.size()));
            } else {
                const int bits = platform::SampleBits(c.sample);
                std::vector<int> read(samples.size());
                EXPECT_EQ(sf_readf_int(file, read.data(), kFrames),
                          static_cast<sf_count_t>(kFrames));
                int wrong = 0;
                for (size_t i = 0; i < samples.size(); i++) {
                    double steps = std::ldexp(static_cast<double>(read[i]), bits - 32);
                    if (std::fabs(steps - ExpectedSteps(samples[i], bits)) > 1 && wrong++ < 3)
                        ADD_FAILURE() << "sample " << i << " (" << samples[i] << "): " << steps
                                      << " steps, not " << ExpectedSteps(samples[i], bits);
                }
            }
            // A PEAK chunk, where there is one, holds the real peak.
            double peaks[8] = {};
            if (sf_command(file, SFC_GET_MAX_ALL_CHANNELS, peaks, sizeof(double) * channels) ==
                SF_TRUE) {
                ADD_FAILURE() << "a PEAK chunk of " << peaks[0];
            }
            std::vector<int> map(channels);
            bool mapped = sf_command(file, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                                     static_cast<int>(sizeof(int) * channels)) == SF_TRUE;
            if ((c.container == SF_FORMAT_WAV || c.container == SF_FORMAT_WAVEX ||
                 c.container == SF_FORMAT_RF64) &&
                channels > 2) {
                EXPECT_TRUE(mapped);
                EXPECT_EQ(map, ExpectedMap(channels));
            }
            sf_close(file);

            // sox 14.4.2 warns about every WAVE_FORMAT_EXTENSIBLE file of floats,
            // its own reader's fault; every other file it reads in silence.
            bool extensibleFloat = (c.type == FileType::Wav || c.type == FileType::Rf64) &&
                c.sample == SampleFormat::F32 && channels > 2;
            if (c.type != FileType::Raw && !extensibleFloat) {
                EXPECT_EQ(SoxWarnings(path), "");
            }
            fs::remove(path);
        }
    }
}

// The integer conversion at its edges: rounding to the nearest step,
// clipping at full scale, infinities clipped and NaN silent, all without
// an out-of-range conversion (UBSan watches the sanitizer build).
TEST(ToIntegerSample, RoundsClipsAndSilencesNaN)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float sample;
        int bits;
        int32 expected;
    } cases[] = {
        {0.0f, 16, 0},
        {-0.0f, 16, 0},
        {0.5f, 16, 16384 << 16},
        {1.0f, 16, 32767 << 16},
        {-1.0f, 16, INT32_MIN},
        {2.0f, 16, 32767 << 16},
        {-2.0f, 16, INT32_MIN},
        {kInf, 24, 8388607 << 8},
        {-kInf, 24, INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), 24, 0},
        // 1.5 and 0.5 steps: halfway rounds to the even step.
        {3.0f / 65536, 16, 2 << 16},
        {1.0f / 65536, 16, 0},
        {0.75f / 32768, 16, 1 << 16},
        {1.0f, 32, INT32_MAX},
        {-1.0f, 32, INT32_MIN},
        {0.25f, 32, 1 << 29},
        {1e-40f, 32, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ToIntegerSample(c.sample, c.bits), c.expected)
            << c.sample << " in " << c.bits << " bits";
}

// The conversion as plainly as it can be written: in doubles, with the C
// library's rounding.
int32 PlainIntegerSample(float sample, int bits)
{
    if (std::isnan(sample))
        return 0;
    const double steps = std::ldexp(1.0, bits - 1);
    const double scaled = std::nearbyint(std::clamp(double{sample}, -1.0, 1.0) * steps);
    return static_cast<int32>(static_cast<int64>(std::min(scaled, steps - 1)) << (32 - bits));
}

// Blocks of every length up to past a few vectors, from every offset, of
// samples at and beside half steps, at and past full scale, tiny,
// infinite and NaN: each as the plain conversion gives it, as 32-bit
// integers and as a file's little-endian bytes.
TEST(IntegerSamples, BlocksMatchThePlainConversion)
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        const float step = std::ldexp(1.0f, 1 - bits);
        std::vector<float> in = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 2.0f,
                                 -kInf,
                                 kInf,
                                 1e-40f,
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::nextafter(1.0f, 0.0f),
                                 -std::nextafter(1.0f, 0.0f)};
        for (int k = -40; k <= 40; k++)
            for (float off : {0.0f, 0.5f, 0.25f, -0.5f})
                for (float base : {0.0f, 0.5f, 1.0f - 64 * step})
                    in.push_back(base + (static_cast<float>(k) + off) * step);
        const size_t bytes = static_cast<size_t>(bits / 8);
        for (size_t from = 0; from < 9; from++)
            for (size_t count = 0; from + count <= in.size(); count += 1 + count / 4) {
                std::vector<int32> ints(count + 1, 0x5a5a5a5a);
                std::vector<uint8> packed(count * bytes + 1, 0x5a);
                platform::ToIntegerSamples(in.data() + from, count, bits, ints.data());
                platform::PackIntegerSamples(in.data() + from, count, bits, packed.data());
                for (size_t i = 0; i < count; i++) {
                    const int32 expected = PlainIntegerSample(in[from + i], bits);
                    ASSERT_EQ(ints[i], expected) << in[from + i];
                    uint32 word = 0;
                    for (size_t b = 0; b < bytes; b++)
                        word |= uint32{packed[i * bytes + b]} << (8 * b);
                    ASSERT_EQ(word, static_cast<uint32>(expected) >> (32 - bits)) << in[from + i];
                }
                ASSERT_EQ(ints[count], 0x5a5a5a5a);
                ASSERT_EQ(packed[count * bytes], 0x5a);
            }
    }
}

}  // namespace
