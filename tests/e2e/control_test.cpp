// Control requests that must either take effect or fail with one clear line,
// against the real media server on a private socket: values the node's web
// does not allow, times at the ends of the range, a full event queue, and
// more clients than the server has file descriptors for.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "E2eSupport.h"
#include "ReferenceSynth.h"
#include "ipc/ConnectionToServer.h"

namespace e2e {
namespace {

using platform::ipc::ConnectionToServer;

// The tests start a server in a directory of their own, send it requests through mediactl, a
// direct ConnectionToServer or both, and judge the replies. Three of them then end the server and
// look at what it left behind: the trace on its standard output or the WAV file it recorded. That
// order matters, since both files are complete only after the process has ended. Recorded audio is
// compared with a reference synth that is run in step with it, one buffer of this size at a time.
constexpr size_t kFloatsPerBuffer = 512;  // 256 stereo frames: the node's default buffer

// A failed connection is recorded without ending the test and gives null, so callers assert on the
// pointer before they use it.
std::unique_ptr<ConnectionToServer> Connect(const MediaServer& server)
{
    auto connection = ConnectionToServer::Connect(server.Socket());
    EXPECT_FALSE(connection.IsError()) << connection.GetError().message;
    return connection ? connection.ReleaseValue() : nullptr;
}

// The ID of the output node, from the node list.
std::string OutputNode(const MediaServer& server, const TempDir& dir)
{
    Ran nodes = server.Mediactl(dir, {"nodes"});
    std::istringstream lines(nodes.out);
    for (std::string line; std::getline(lines, line);) {
        // Fields are separated by tabs and the ID comes first. The tabs around the name make it
        // match as a whole field, and "0" as the fallback keeps a caller's std::stoi from
        // throwing.
        if (line.find("\tOrvalin output\t") != std::string::npos)
            return line.substr(0, line.find('\t'));
    }
    ADD_FAILURE() << "no output node in:\n" << nodes.out;
    return "0";
}

// The samples of both channels interleaved, so 88200 frames give 176400 floats. A file that cannot
// be opened gives an empty vector, which GainsOfAnExactStream accepts without a failure; callers
// therefore check the size themselves.
std::vector<float> ReadStereo(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        // There is no handle after a failed open; with null, sf_strerror describes that last
        // failure.
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    EXPECT_EQ(info.channels, 2);
    std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    return samples;
}

// Checks that `samples` are the node's wave bit for bit, buffer after
// buffer, each buffer at one gain and none left out; answers the gains in
// the order the stream took them.
std::vector<float> GainsOfAnExactStream(const std::vector<float>& samples)
{
    std::vector<float> gains;
    std::vector<float> expected(kFloatsPerBuffer);
    // The connection's timing pass used up the first buffer's phase.
    double phase = 0;
    // Only the phase this leaves behind matters; the samples are overwritten by the next fill.
    ReferenceFill(SynthInputs{}, expected.data(), &phase);
    for (size_t at = 0; at < samples.size(); at += kFloatsPerBuffer) {
        SynthInputs in;
        // The gain is read back from the buffer itself: a first sample of -0.5 means gain 0.5.
        // This works only while the wave stands at full swing, 1 or -1 times the gain, where a
        // buffer begins. A wrong value cannot pass unseen, because the whole buffer is compared
        // next.
        in.gain = std::fabs(samples[at]);
        ReferenceFill(in, expected.data(), &phase);
        // The last buffer may be cut short: 176400 floats are 344 whole buffers and 272 floats
        // more, and only those 272 are compared.
        size_t count = std::min(kFloatsPerBuffer, samples.size() - at);
        if (std::memcmp(samples.data() + at, expected.data(), count * sizeof(float)) != 0) {
            ADD_FAILURE() << "the buffer at float " << at << " is not the wave at gain " << in.gain;
            return gains;
        }
        // Only changes of gain are kept, so buffers at 0.1, 0.1, 0.4, 0.5 and 0.5 give 0.1, 0.4,
        // 0.5.
        if (gains.empty() || gains.back() != in.gain)
            gains.push_back(in.gain);
    }
    return gains;
}

// Counts lines equal to `text` as a whole, not lines that merely contain it. A file that cannot be
// opened counts as 0.
size_t CountLines(const std::string& path, const std::string& text)
{
    std::ifstream in(path);
    size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += line == text;
    return count;
}

TEST(Control, RequestsTheWebDoesNotAllowAreRefusedWithOneLineAndChangeNothing)
{
    TempDir dir;
    MediaServer server(dir, {"--output", "null"});
    const std::string node = server.Node();
    const std::string output = OutputNode(server, dir);
    const std::string name = "node " + node + " \"OrvalinNode\"";
    struct Case {
        std::vector<std::string> request;
        std::string line;
        std::string unchanged;  // the parameter whose value must stay
    } cases[] = {
        {{"set", node, "gain", "2"}, "Gain takes a value from 0 to 1, not 2", "gain"},
        {{"set", node, "gain", "-1"}, "Gain takes a value from 0 to 1, not -1", "gain"},
        {{"set", node, "gain", "nan"}, "Gain takes a value from 0 to 1, not nan", "gain"},
        {{"set", node, "gain", "inf"}, "Gain takes a value from 0 to 1, not inf", "gain"},
        {{"set", node, "pulse width", "1000"},
         "Pulse Width takes a value from 5 to 95, not 1000",
         "pulse width"},
        {{"set", node, "pulse width", "4.9"},
         "Pulse Width takes a value from 5 to 95, not 4.9",
         "pulse width"},
        {{"set", node, "midi channel", "17"},
         "MIDI Channel takes one of its items 1 to 16, not 17",
         "midi channel"},
        {{"set", node, "midi channel", "0"},
         "MIDI Channel takes one of its items 1 to 16, not 0",
         "midi channel"},
        {{"set", node, "output", "1"}, "Output has no value", "gain"},
        {{"set", node, "volume", "1"}, name + " has no parameter \"volume\"", "gain"},
        {{"set", output, "gain", "0.5"}, "node " + output + " has no controls", "gain"},
        {{"get", output, "gain"}, "node " + output + " has no controls", "gain"},
        {{"set", node, "gain", "0.5", "--at", "+2h"},
         "\"+2h\" is no time: expected microseconds of performance time, or an offset from the "
         "node's now such as +500ms, +2s or +250us (+N alone is milliseconds), at most a day",
         "gain"},
    };
    const std::map<std::string, std::string> initial = {
        {"gain", "Gain\t0.1 (-20 dB)\t0\n"},
        {"pulse width", "Pulse Width\t50\t0\n"},
        {"midi channel", "MIDI Channel\t1\t0\n"},
    };
    for (const Case& c : cases) {
        std::string label = c.request[2] + " " + (c.request.size() > 3 ? c.request[3] : "");
        Ran run = server.Mediactl(dir, c.request);
        EXPECT_EQ(run.exitCode, 1) << label;
        EXPECT_EQ(run.err, "mediactl: " + c.line + "\n") << label;
        EXPECT_EQ(run.out, "") << label;
        Ran get = server.Mediactl(dir, {"get", node, c.unchanged});
        EXPECT_EQ(get.out, initial.at(c.unchanged)) << label << ": " << get.err;
    }

    // The server makes the same check of what a client sends it without
    // mediactl's.
    auto client = Connect(server);
    ASSERT_NE(client, nullptr);
    const int32_t id = std::stoi(node);
    const int32_t outputID = std::stoi(output);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint8_t eight[8] = {};
    struct Raw {
        int32_t node;
        int32_t parameter;
        const void* value;
        size_t size;
        std::string message;
    } raws[] = {
        {id, 1, &nan, 4, "Gain takes a value from 0 to 1, not nan"},
        {id, 1, eight, 8, "Gain takes a value of 4 bytes, not 8"},
        {id, 3, eight, 2, "MIDI Channel takes a value of 4 bytes, not 2"},
        {id, 7, eight, 4, "node " + node + " has no parameter 7"},
        {id, 0, eight, 4, "Output has no value"},
        {outputID, 1, eight, 4, "node " + output + " has no controls"},
    };
    for (const Raw& raw : raws) {
        auto set = client->SetParameterValue(raw.node, raw.parameter, 0, raw.value, raw.size);
        ASSERT_TRUE(set.IsError()) << raw.message;
        EXPECT_EQ(set.GetError().message, raw.message);
    }
    auto value = client->GetParameterValue(outputID, 1);
    ASSERT_TRUE(value.IsError());
    EXPECT_EQ(value.GetError().message, "node " + output + " has no controls");
    EXPECT_EQ(server.Mediactl(dir, {"get", node, "gain"}).out, initial.at("gain"));

    // Nothing of it reached the node.
    server.Server().Signal(SIGTERM);
    ASSERT_EQ(server.Finish(), 0) << server.Server().Err().All();
    EXPECT_EQ(CountLines(dir / "trace.txt", "OrvalinNode::SetParameterValue()"), 0u);
}

TEST(Control, TimesAtTheEndsOfTheRangeLeaveTheStreamRunningAndExact)
{
    TempDir dir;
    const std::string wav = dir / "out.wav";
    MediaServer server(dir, {"--output", "wav:" + wav, "--seconds", "2"});
    auto client = Connect(server);
    ASSERT_NE(client, nullptr);
    const int32_t node = std::stoi(server.Node());
    struct Change {
        bigtime_t when;
        bool relative;
        float gain;
        bool atOnce;
    } changes[] = {
        {INT64_MIN, false, 0.3f, true},
        {INT64_MAX, false, 0.9f, false},
        {INT64_MAX, true, 0.9f, false},
        {INT64_MIN, true, 0.4f, true},
    };
    // The earliest times are due at once; the latest would never fall due,
    // and are refused.
    for (const Change& change : changes) {
        auto queued =
            client->SetParameterValue(node, 1, change.when, &change.gain, 4, change.relative);
        if (!change.atOnce) {
            ASSERT_TRUE(queued.IsError()) << change.gain;
            EXPECT_EQ(queued.GetError().code, B_BAD_VALUE);
            continue;
        }
        ASSERT_FALSE(queued.IsError()) << queued.GetError().message;
        EXPECT_LE(queued.Value().when, queued.Value().now) << change.gain;
    }
    // Later changes are still made, at their time.
    Ran later = server.Mediactl(dir, {"set", server.Node(), "gain", "0.5", "--at", "+500ms"});
    EXPECT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(later.out.rfind("Gain\t0.5 (-6.0206 dB)\tat ", 0), 0u) << later.out;

    // The stream ran its full length, the wave exact in every buffer.
    ASSERT_EQ(server.Finish(), 0) << server.Server().Err().All();
    EXPECT_EQ(server.Summary().rfind("media_server: 88200 frames in ", 0), 0u) << server.Summary();
    std::vector<float> samples = ReadStereo(wav);
    EXPECT_EQ(samples.size(), 2u * 88200);
    std::vector<float> gains = GainsOfAnExactStream(samples);
    // The first buffers may precede the first change; the far-future ones
    // never came.
    if (!gains.empty() && gains.front() == 0.1f)
        gains.erase(gains.begin());
    if (!gains.empty() && gains.front() == 0.3f)
        gains.erase(gains.begin());
    EXPECT_EQ(gains, (std::vector<float>{0.4f, 0.5f}));
}

// Changes put off to later fill at most a bounded share of the node's
// queue, and none may wait for ever: a change due now is never refused for
// them, and the node's own events keep their room.
TEST(Control, ChangesForLaterAreBoundedAndNeverLockOutAChangeDueNow)
{
    TempDir dir;
    const std::string wav = dir / "out.wav";
    MediaServer server(dir, {"--output", "wav:" + wav});
    auto client = Connect(server);
    ASSERT_NE(client, nullptr);
    const int32_t node = std::stoi(server.Node());
    const float gain = 0.5f;
    const std::string bound = "node " + server.Node() +
        " has 256 changes waiting for a later time, the most it keeps: this one is refused "
        "until one of them falls due";
    // A day from now, the farthest a change may wait, over and over.
    int queued = 0;
    int refused = 0;
    for (int i = 0; i < 300; i++) {
        auto set = client->SetParameterValue(node, 1, 86'400'000'000, &gain, 4, true);
        if (!set) {
            EXPECT_EQ(set.GetError().code, B_BUSY);
            EXPECT_EQ(set.GetError().message, bound);
            refused++;
        } else {
            EXPECT_EQ(refused, 0) << "a change was queued after one was refused";
            queued++;
        }
    }
    EXPECT_EQ(queued, 256);
    EXPECT_EQ(refused, 300 - 256);

    // Past the horizon, a change that would never fall due: refused, queue
    // full or not.
    auto never = client->SetParameterValue(node, 1, INT64_MAX, &gain, 4, false);
    ASSERT_TRUE(never.IsError());
    EXPECT_EQ(never.GetError().code, B_BAD_VALUE);
    EXPECT_EQ(never.GetError().message.rfind("node " + server.Node() +
                                                 " takes changes up to 24 hours ahead of its "
                                                 "performance time, not ",
                                             0),
              0u)
        << never.GetError().message;

    // A change at once is taken, and made: the node says so as it makes it.
    ASSERT_EQ(client->WatchNode(node), B_OK);
    Ran set = server.Mediactl(dir, {"set", server.Node(), "gain", "0.3"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    const float made = 0.3f;
    bool heard = false;
    while (!heard) {
        auto broadcast = client->NextBroadcast(10'000'000);
        ASSERT_FALSE(broadcast.IsError()) << broadcast.GetError().message;
        heard = broadcast.Value().parameter == 1 &&
            broadcast.Value().value == platform::ipc::ValueBytes::From(&made, 4);
    }

    // The node's own events still found room: the stream went on, exact.
    server.Server().Signal(SIGTERM);
    ASSERT_EQ(server.Finish(), 0) << server.Server().Err().All();
    EXPECT_NE(server.Summary().find(" buffers, 0 late"), std::string::npos) << server.Summary();
    std::vector<float> samples = ReadStereo(wav);
    EXPECT_GT(samples.size(), 0u);
    EXPECT_FALSE(GainsOfAnExactStream(samples).empty());
}

// The server is started by hand, because a shell must lower the limit before it runs. The argument
// after the script becomes $0, the server's path, and the rest become "$@". exec puts the server
// in the shell's place under the same PID, so the signal and the exit code at the end are the
// server's own.
TEST(Control, ClientsPastTheDescriptorLimitAreRefusedAndTheServerRecovers)
{
    TempDir dir;
    const std::string socket = dir / "media.sock";
    // The server runs with few descriptors; clients then run it out.
    Process server({"/bin/sh", "-c", "ulimit -n 24 && exec \"$0\" \"$@\"", kServer, "--socket",
                    socket, "--output", "null"},
                   {}, dir / "trace.txt");
    // Clients connect only after this line, as the socket may not be there before it.
    ASSERT_TRUE(server.Err().WaitFor("media_server: streaming from performance time "));

    // Holding on to the served connections is what uses up the descriptors; dropped on each pass,
    // they would be freed again and the limit might never be met.
    std::vector<std::unique_ptr<ConnectionToServer>> served;
    int refused = 0;
    // Each served client takes at least one of the server's 24 descriptors, so 40 tries are bound
    // to pass the limit.
    for (int i = 0; i < 40; i++) {
        auto connection = ConnectionToServer::Connect(socket);
        ASSERT_FALSE(connection.IsError()) << connection.GetError().message;
        // Connecting succeeds even for a client that will be refused; the refusal arrives only as
        // the answer to its first request.
        auto nodes = connection.Value()->ListNodes();
        if (!nodes) {
            EXPECT_EQ(nodes.GetError().message,
                      "refused: the media server has no file descriptor left for another client");
            refused++;
            continue;
        }
        EXPECT_EQ(refused, 0) << "a client was served after one was refused";
        served.push_back(connection.ReleaseValue());
    }
    EXPECT_GT(served.size(), 0u);
    EXPECT_GT(refused, 0);

    // Once clients go, descriptors are free again, and new clients served.
    served.clear();
    bool answered = false;
    // The server may need a moment to notice the closed connections, so early tries may still be
    // refused. Starting a mediactl process for each try spaces them out.
    for (int i = 0; i < 100 && !answered; i++) {
        Ran nodes = e2e::Run({kMediactl, "--socket", socket, "nodes"}, {}, dir);
        answered = nodes.exitCode == 0;
    }
    EXPECT_TRUE(answered);
    server.Signal(SIGTERM);
    // Wait() gives -1 for a process killed by a signal, so 0 shows that the server handled SIGTERM
    // and exited by itself.
    EXPECT_EQ(server.Wait(), 0) << server.Err().All();
}

}  // namespace
}  // namespace e2e
