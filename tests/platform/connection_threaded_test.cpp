// A request to a node whose port is full: the requester sleeps until the
// node takes a message, then sends, on the node's thread's pace and not a
// poll's.

#include <gtest/gtest.h>

#include <sys/syscall.h>

#include <atomic>
#include <string>
#include <thread>

#include "ThreadState.h"
#include "kit/TimeSource.h"
#include "linux/Connection.h"
#include "linux/ConnectionProtocol.h"
#include "linux/Port.h"

namespace {

constexpr bigtime_t kGuard = 10'000'000;  // microseconds

TEST(ConnectionThreaded, ARequestToAFullPortIsSentOnceTheNodeTakesAMessage)
{
    // The port stands for a node busy with one message; this test is its
    // thread, and answers the request once it came.
    auto node = platform::Port::Create("busy", 2);
    ASSERT_TRUE(node);
    const char filler = 0;
    while (node->Write(platform::NODE_SYNC, &filler, sizeof filler) == B_OK) {}

    std::atomic<pid_t> requesterID{0};
    status_t status = B_ERROR;
    std::string error;
    std::thread requester([&] {
        requesterID.store(ThisThreadID(), std::memory_order_release);
        status = platform::EnableOutput(media_source(node->ID(), 3), true,
                                        {.timeout = 2 * kGuard, .error = &error});
    });
    while (requesterID.load(std::memory_order_acquire) == 0)
        std::this_thread::yield();
    // Asleep on the port's room, not in a sleep of its own.
    EXPECT_TRUE(WaitUntilBlockedIn(requesterID.load(), SYS_futex, kGuard));
    EXPECT_EQ(node->CountMessages(), 2);

    int32 code = 0;
    char taken;
    ASSERT_EQ(node->TryRead(&code, &taken, sizeof taken), 1);
    ASSERT_EQ(node->TryRead(&code, &taken, sizeof taken), 1);
    platform::EnableOutputRequest request{};
    ASSERT_EQ(node->Read(&code, &request, sizeof request, system_time() + kGuard),
              static_cast<ssize_t>(sizeof request));
    EXPECT_EQ(code, platform::PRODUCER_ENABLE_OUTPUT);
    EXPECT_EQ(request.source.id, 3);
    EXPECT_TRUE(request.enabled);
    const platform::StatusReply reply{B_OK};
    ASSERT_EQ(write_port(request.replyPort, platform::REPLY, &reply, sizeof reply), B_OK);
    requester.join();
    EXPECT_EQ(status, B_OK) << error;
}

}  // namespace
