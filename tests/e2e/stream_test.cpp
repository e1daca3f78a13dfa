// Control from other processes while the real media server streams in real
// time to a WAV file: timed changes land where they were asked for in the
// stream, and clients that misbehave or are not the server's user touch
// neither the stream nor the other clients.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "../ipc/FrameBytes.h"
#include "E2eSupport.h"
#include "KilledClient.h"
#include "OtherUser.h"
#include "ipc/IpcProtocol.h"

namespace e2e {
namespace {

using platform::ipc::Decoded;
using platform::ipc::DecodeFrame;
using platform::ipc::DecodeStatus;
using platform::ipc::MessageType;

constexpr double kRate = 44100;  // frames per second, the node's default
constexpr int64_t kFramesPerBuffer = 256;  // 2048-byte stereo float buffers

// Channel 0 of a WAV file; `quiet` for a file still being written, where a
// read that fails is no fault yet.
std::vector<float> ReadLeft(const std::string& path, bool quiet = false)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        if (!quiet)
            ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    if (!quiet) {
        EXPECT_EQ(info.samplerate, static_cast<int>(kRate));
    }
    std::vector<float> frames(static_cast<size_t>(info.frames * info.channels));
    sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    if (!quiet) {
        EXPECT_EQ(read, info.frames);
    }
    sf_close(file);
    frames.resize(static_cast<size_t>(std::max<sf_count_t>(read, 0) * info.channels));
    std::vector<float> left;
    for (size_t i = 0; i < frames.size(); i += static_cast<size_t>(info.channels))
        left.push_back(frames[i]);
    return left;
}

// The first frame at or after `from` whose amplitude is `gain`; -1 if none.
int64_t FirstAtGain(const std::vector<float>& left, float gain, int64_t from = 0)
{
    for (size_t i = static_cast<size_t>(from); i < left.size(); i++)
        if (std::fabs(std::fabs(left[i]) - gain) < 1e-6f)
            return static_cast<int64_t>(i);
    return -1;
}

// Reads the WAV file that a run with no end is writing until a frame at
// `gain` is in it, followed by at least `after` more: true when they came
// within the guard. A run ended only after that holds the change, however
// slowly the machine got there.
bool AwaitGain(const std::string& path, float gain, int64_t after = 0)
{
    for (int waited = 0; waited < kGuardMilliseconds; waited += 20) {
        std::vector<float> left = ReadLeft(path, true);
        int64_t found = FirstAtGain(left, gain);
        if (found >= 0 && static_cast<int64_t>(left.size()) > found + after)
            return true;
        usleep(20'000);
    }
    return false;
}

// The frames that the summary of a run says it wrote; -1 when it says none.
int64_t SummaryFrames(const std::string& summary)
{
    const std::string prefix = "media_server: ";
    if (summary.rfind(prefix, 0) != 0)
        return -1;
    size_t end = summary.find(" frames in ", prefix.size());
    if (end == std::string::npos)
        return -1;
    return std::stoll(summary.substr(prefix.size(), end - prefix.size()));
}

// A raw connection to the server's socket, for what no client would send.
class RawClient {
public:
    explicit RawClient(const std::string& path)
    {
        fFD = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fFD, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ADD_FAILURE() << "connect: " << std::strerror(errno);
    }
    ~RawClient() { close(fFD); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void Send(const std::vector<uint8_t>& bytes)
    {
        EXPECT_EQ(send(fFD, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next whole frame; status kNeedMore when the server closed first.
    Decoded Receive()
    {
        for (;;) {
            Decoded decoded = DecodeFrame(fInput);
            if (decoded.status != DecodeStatus::kNeedMore) {
                fInput.erase(fInput.begin(), fInput.begin() + static_cast<long>(decoded.consumed));
                return decoded;
            }
            pollfd entry{fFD, POLLIN, 0};
            if (poll(&entry, 1, kGuardMilliseconds) <= 0) {
                ADD_FAILURE() << "no answer within the guard";
                return decoded;
            }
            uint8_t chunk[4096];
            ssize_t got = read(fFD, chunk, sizeof chunk);
            if (got <= 0)
                return decoded;
            fInput.insert(fInput.end(), chunk, chunk + got);
        }
    }

    // True when the server closed this connection.
    bool Closed()
    {
        Decoded next = Receive();
        return next.status == DecodeStatus::kNeedMore;
    }

private:
    int fFD = -1;
    std::vector<uint8_t> fInput;
};

std::vector<uint8_t> GetNode(int32_t node, uint32_t requestID)
{
    return ipc_test::FrameBytes()
        .U32(static_cast<uint32_t>(node))
        .Frame(ipc_test::TypeNumber(MessageType::kGetNode), requestID);
}

TEST(Stream, MisbehavingClientsLeaveTheStreamAndTheOtherClientsUntouched)
{
    TempDir dir;
    // A run with no end, stopped once the change made during the
    // misbehaviour is in the file and the stream has gone on for a second.
    MediaServer server(dir, {"--output", "wav:" + (dir / "out.wav")});
    int32_t node = std::stoi(server.Node());

    // A malformed message: an error answer, and the connection goes on.
    RawClient patient(server.Socket());
    patient.Send(
        ipc_test::FrameBytes().U16(7).Frame(ipc_test::TypeNumber(MessageType::kGetNode), 5));
    Decoded error = patient.Receive();
    ASSERT_EQ(error.status, DecodeStatus::kComplete);
    EXPECT_EQ(error.requestID, 5u);
    ASSERT_TRUE(std::holds_alternative<platform::ipc::StatusReply>(error.message));
    EXPECT_EQ(std::get<platform::ipc::StatusReply>(error.message).status, B_BAD_VALUE);
    patient.Send(GetNode(node, 6));
    Decoded answer = patient.Receive();
    ASSERT_EQ(answer.status, DecodeStatus::kComplete);
    EXPECT_EQ(answer.requestID, 6u);
    EXPECT_TRUE(std::holds_alternative<platform::ipc::GetNodeReply>(answer.message));

    // A broken stream gets its reason, then that client alone is closed.
    RawClient broken(server.Socket());
    broken.Send(
        ipc_test::FrameBytes().Frame(ipc_test::TypeNumber(MessageType::kListNodes), 1, 0xdeadbeef));
    Decoded reason = broken.Receive();
    ASSERT_TRUE(std::holds_alternative<platform::ipc::StatusReply>(reason.message));
    EXPECT_EQ(std::get<platform::ipc::StatusReply>(reason.message).status, B_BAD_DATA);
    EXPECT_TRUE(broken.Closed());

    // One client stalls inside a message; another dies inside one.
    RawClient stalled(server.Socket());
    std::vector<uint8_t> half = GetNode(node, 8);
    half.erase(half.end() - 2, half.end());
    stalled.Send(half);
    ASSERT_TRUE(KillClientMidMessage(server.Socket(), half));

    // Everyone else is still served: the patient client and mediactl.
    patient.Send(GetNode(node, 10));
    EXPECT_EQ(patient.Receive().requestID, 10u);
    Ran set = server.Mediactl(dir, {"set", server.Node(), "gain", "0.3"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    Ran get = server.Mediactl(dir, {"get", server.Node(), "gain"});
    EXPECT_EQ(get.out.rfind("Gain\t0.3 (", 0), 0u) << get.out << get.err;

    EXPECT_TRUE(AwaitGain(dir / "out.wav", 0.3f, static_cast<int64_t>(kRate)))
        << "the change made during the misbehaviour is missing";
    server.Server().Signal(SIGTERM);

    // The stream ran without a gap: every frame it counted is there and none
    // is silent.
    ASSERT_EQ(server.Finish(), 0) << server.Server().Err().All();
    EXPECT_NE(server.Summary().find(" 0 late, nothing lost, "), std::string::npos)
        << server.Summary();
    std::vector<float> left = ReadLeft(dir / "out.wav");
    EXPECT_EQ(static_cast<int64_t>(left.size()), SummaryFrames(server.Summary()))
        << server.Summary();
    int64_t silent = std::count_if(left.begin(), left.end(), [](float s) { return s == 0; });
    EXPECT_EQ(silent, 0);
    EXPECT_GE(FirstAtGain(left, 0.3f), 0);
}

TEST(Stream, AChangeSetForALaterTimeLandsAtThatTimeInTheStream)
{
    TempDir dir;
    // A run with no end, stopped once both changes are in the file: however
    // late the requests come, neither falls past the end of the run.
    MediaServer server(dir, {"--output", "wav:" + (dir / "out.wav")});
    // Frame f of the file was made for performance time Start() + f / rate.
    // A change at T is handled before every buffer stamped T or later and
    // after every earlier one, so the first buffer at the new gain starts
    // within one buffer of frame (T - Start()) * rate.
    //
    // An offset counts from the node's now; mediactl says what time that was.
    Ran first = server.Mediactl(dir, {"set", server.Node(), "gain", "0.8", "--at", "+1800ms"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(first.out.rfind("Gain\t0.8 (", 0), 0u) << first.out;
    const int64_t relative = std::stoll(first.out.substr(first.out.rfind(' ') + 1));
    // A time on the stream's own clock, a second after that one: the request
    // reaches the node long before it falls due, unless mediactl took more
    // than the 2.8 s between the two to run.
    const int64_t absolute = relative + 1'000'000;
    Ran second = server.Mediactl(
        dir, {"set", server.Node(), "gain", "0.5", "--at", std::to_string(absolute)});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, "Gain\t0.5 (-6.0206 dB)\tat " + std::to_string(absolute) + "\n");
    EXPECT_TRUE(AwaitGain(dir / "out.wav", 0.5f)) << "the later change never reached the file";
    server.Server().Signal(SIGTERM);
    ASSERT_EQ(server.Finish(), 0) << server.Server().Err().All();

    std::vector<float> left = ReadLeft(dir / "out.wav");
    int64_t from = 0;
    for (auto [gain, when] : {std::pair{0.8f, relative}, std::pair{0.5f, absolute}}) {
        const int64_t expected = static_cast<int64_t>((when - server.Start()) * kRate / 1e6);
        int64_t found = FirstAtGain(left, gain, from);
        ASSERT_GE(found, 0) << "no frame at gain " << gain;
        EXPECT_LE(std::llabs(found - expected), kFramesPerBuffer)
            << "gain " << gain << " at frame " << found << ", asked for frame " << expected;
        // Nothing before it had that gain already.
        EXPECT_LT(FirstAtGain(left, 0.1f, found), 0) << "the old gain came back";
        from = found;
    }
}

TEST(Stream, AClientOfAnotherUserIsRefusedAndTheServersUserStillServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "making a client of another uid needs root (setuid)";
    TempDir dir;
    MediaServer server(dir, {"--output", "null"});
    // The directory and socket let the other user reach the server, so that
    // the server's own check is what refuses it.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(server.Socket().c_str(), 0666), 0);
    std::vector<uint8_t> request =
        ipc_test::FrameBytes().Frame(ipc_test::TypeNumber(MessageType::kListNodes), 1);
    OtherUserExchange exchange = ExchangeAsOtherUser(server.Socket(), request);
    ASSERT_EQ(exchange.exitStatus, 0) << "2: connect failed, 3: setuid failed";
    const std::vector<uint8_t>& seen = exchange.answer;

    // One refusal, then the server closed the connection (the read ended).
    Decoded refusal = DecodeFrame(seen);
    ASSERT_EQ(refusal.status, DecodeStatus::kComplete);
    EXPECT_EQ(refusal.consumed, seen.size());
    ASSERT_TRUE(std::holds_alternative<platform::ipc::StatusReply>(refusal.message));
    const auto& reply = std::get<platform::ipc::StatusReply>(refusal.message);
    EXPECT_EQ(reply.status, B_PERMISSION_DENIED);
    EXPECT_EQ(reply.message, "refused: the client's uid 65534 is not the server's user 0");

    Ran nodes = server.Mediactl(dir, {"nodes"});
    EXPECT_EQ(nodes.exitCode, 0) << nodes.err;
    EXPECT_NE(nodes.out.find(server.Node() + "\tOrvalinNode\t"), std::string::npos) << nodes.out;
    server.Server().Signal(SIGTERM);
    EXPECT_EQ(server.Finish(), 0);
}

}  // namespace
}  // namespace e2e
