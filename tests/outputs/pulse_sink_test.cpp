// The PulseAudio output against a real server of the test's own: a second
// of a 440 Hz square played to a null sink comes back from its monitor at
// that frequency and level, and a missing server or sink is a clear error.

#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "PulseServer.h"
#include "PulseSink.h"

namespace {

using platform::PulseSink;
using platform::SinkError;

constexpr int kRate = PulseServer::kRate;
constexpr float kLevel = 0.5f;
constexpr double kFrequency = 440.0;

media_raw_audio_format stereo()
{
    media_raw_audio_format format;
    format.frame_rate = kRate;
    format.channel_count = 2;
    format.format = media_raw_audio_format::B_AUDIO_FLOAT;
    format.byte_order = B_MEDIA_HOST_ENDIAN;
    return format;
}

// Records the null sink's monitor on a thread of its own until stopped.
class MonitorRecorder {
public:
    bool Start(std::string* whyNot)
    {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 2};
        std::string monitor = std::string(PulseServer::kSinkName) + ".monitor";
        // Small fragments, so that the tail arrives soon after it played.
        pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                            static_cast<uint32_t>(pa_usec_to_bytes(10000, &spec))};
        int error = 0;
        fStream = pa_simple_new(nullptr, "pulse_sink_test", PA_STREAM_RECORD, monitor.c_str(),
                                "monitor", &spec, nullptr, &attr, &error);
        if (fStream == nullptr) {
            *whyNot = pa_strerror(error);
            return false;
        }
        fThread = std::thread([this] { Run(); });
        return true;
    }
    // Ends the recording once a tenth of a second of silence has followed
    // the tone, or after three seconds.
    std::vector<float> Stop()
    {
        fFinishing.store(true);
        if (fThread.joinable())
            fThread.join();
        if (fStream != nullptr)
            pa_simple_free(fStream);
        fStream = nullptr;
        return std::move(fSamples);
    }
    ~MonitorRecorder() { Stop(); }

private:
    void Run()
    {
        float block[512];
        size_t quiet = 0;  // samples of silence since the last sound
        size_t afterFinish = 0;
        for (;;) {
            if (pa_simple_read(fStream, block, sizeof(block), nullptr) < 0)
                return;
            fSamples.insert(fSamples.end(), std::begin(block), std::end(block));
            for (float sample : block)
                quiet = std::fabs(sample) > 0.01f ? 0 : quiet + 1;
            if (!fFinishing.load())
                continue;
            afterFinish += std::size(block);
            if (quiet >= kRate / 10 * 2 || afterFinish >= 3 * kRate * 2)
                return;
        }
    }

    pa_simple* fStream = nullptr;
    std::thread fThread;
    std::atomic<bool> fFinishing{false};
    std::vector<float> fSamples;
};

class PulseSinkTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!PulseServer::Installed())
            return;
        server = PulseServer::Start(&whyNot).release();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!PulseServer::Installed())
            GTEST_SKIP() << "pulseaudio is not installed (Debian package pulseaudio)";
        ASSERT_NE(server, nullptr) << whyNot;
    }

    static PulseServer* server;
    static std::string whyNot;
};

PulseServer* PulseSinkTest::server = nullptr;
std::string PulseSinkTest::whyNot;

TEST_F(PulseSinkTest, SquareWavePlaysBackAtItsFrequencyAndLevel)
{
    MonitorRecorder recorder;
    std::string why;
    ASSERT_TRUE(recorder.Start(&why)) << why;

    PulseSink sink(PulseServer::kSinkName);
    ASSERT_FALSE(sink.Prepare());
    SinkError error = sink.Open(stereo());
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(sink.Describe(), std::string("pulse:") + PulseServer::kSinkName);
    EXPECT_GE(sink.Latency(), PulseSink::kBufferLength);
    EXPECT_LT(sink.Latency(), 1000000);

    // A lead of silence, then one second of tone, in 256-frame writes. The
    // server rewinds a new stream's first stretch into the sink, which its
    // monitor does not see again: the lead takes that loss. A half period
    // is 50.11 frames, so the wave is built from the frame count.
    constexpr int kLead = kRate / 10;
    constexpr int kFrames = kRate;
    std::vector<float> block(256 * 2);
    for (int start = -kLead; start < kFrames; start += 256) {
        for (int i = 0; i < 256; i++) {
            int frame = start + i;
            double cycles = frame * kFrequency / kRate;
            float value = cycles - std::floor(cycles) < 0.5 ? kLevel : -kLevel;
            block[2 * i] = block[2 * i + 1] = frame >= 0 && frame < kFrames ? value : 0.0f;
        }
        ASSERT_FALSE(sink.Write(block.data(), 256));
    }
    ASSERT_FALSE(sink.Flush());
    ASSERT_FALSE(sink.Close());
    std::vector<float> recorded = recorder.Stop();

    // The stretch that carries the tone, left channel.
    std::vector<float> left;
    for (size_t i = 0; i < recorded.size(); i += 2)
        left.push_back(recorded[i]);
    size_t first = 0, last = left.size();
    while (first < last && std::fabs(left[first]) < kLevel / 2)
        first++;
    while (last > first && std::fabs(left[last - 1]) < kLevel / 2)
        last--;
    ASSERT_GT(last - first, static_cast<size_t>(kRate / 2)) << "too little came back";
    double seconds = static_cast<double>(last - first) / kRate;
    EXPECT_NEAR(seconds, 1.0, 0.02);

    int crossings = 0;
    float peak = 0;
    for (size_t i = first + 1; i < last; i++) {
        crossings += (left[i - 1] < 0) != (left[i] < 0);
        peak = std::max(peak, std::fabs(left[i]));
    }
    EXPECT_NEAR(crossings / 2.0 / seconds, kFrequency, 2.0);
    EXPECT_NEAR(peak, kLevel, 0.01);
}

TEST_F(PulseSinkTest, MissingServerOrSinkIsAClearError)
{
    PulseSink noSink("no_such_sink");
    SinkError error = noSink.Prepare();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "the PulseAudio server has no sink named 'no_such_sink'");

    std::string address = server->Address();
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);
    PulseSink absent;
    SinkError probe = absent.Prepare();
    SinkError open = absent.Open(stereo());
    bool answers = platform::PulseServerAnswers();
    setenv("PULSE_SERVER", address.c_str(), 1);
    ASSERT_TRUE(probe && open);
    EXPECT_EQ(probe->message, "cannot connect to the PulseAudio server: Connection refused");
    EXPECT_EQ(open->message, "cannot connect to the PulseAudio server: Connection refused");
    EXPECT_FALSE(answers);
    EXPECT_TRUE(platform::PulseServerAnswers());
}

}  // namespace
