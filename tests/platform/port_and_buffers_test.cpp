// Ports and buffer groups: the limits a caller meets.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/BufferGroup.h"
#include "linux/Port.h"

namespace {

TEST(Port, QueuesInOrderAndRefusesWhatDoesNotFit)
{
    // Two is the number of messages the port holds, so the writes of codes 1 and 2 fill it and the
    // third is turned away at once instead of waiting.
    auto port = platform::Port::Create("test", 2);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->Write(1, "a", 1), B_OK);
    EXPECT_EQ(port->Write(2, "bb", 2), B_OK);
    EXPECT_EQ(port->Write(3, "c", 1), B_WOULD_BLOCK);
    // One byte over the limit. The port is still full here, so getting B_BAD_VALUE and not
    // B_WOULD_BLOCK shows that the size is judged before the room.
    char big[platform::Port::kMaxMessageSize + 1] = {};
    EXPECT_EQ(port->Write(4, big, sizeof(big)), B_BAD_VALUE);

    int32 code;
    char data[8];
    char tiny[1];
    // A successful read answers the number of bytes in the message, here 1 for "a"; the message's
    // code comes back through the pointer.
    EXPECT_EQ(port->TryRead(&code, data, sizeof(data)), 1);
    EXPECT_EQ(code, 1);
    // Too small a buffer leaves the message queued.
    EXPECT_EQ(port->TryRead(&code, tiny, sizeof(tiny)), B_BAD_VALUE);
    EXPECT_EQ(port->TryRead(&code, data, sizeof(data)), 2);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(std::memcmp(data, "bb", 2), 0);
    EXPECT_EQ(port->TryRead(&code, data, sizeof(data)), B_WOULD_BLOCK);

    port->Close();
    // Closing changes the answer on both sides: the read below meets the same empty queue that
    // answered B_WOULD_BLOCK before.
    EXPECT_EQ(port->Write(5, nullptr, 0), B_BAD_PORT_ID);
    EXPECT_EQ(port->TryRead(&code, data, sizeof(data)), B_BAD_PORT_ID);
}

TEST(Port, APortForOneMessageKeepsItUntilItIsRead)
{
    // A ring of one slot took a second message over the first.
    auto port = platform::Port::Create("one", 1);
    ASSERT_TRUE(port);
    ASSERT_EQ(port->Write(1, "a", 1), B_OK);
    // Whether a second message fits is left open; what matters is that none replaces the first.
    // The limit of four tries ends the loop even if every write is accepted.
    for (int i = 0; i < 4 && port->Write(2, "b", 1) == B_OK; i++) {}
    int32 code;
    char data[1];
    EXPECT_EQ(port->TryRead(&code, data, sizeof(data)), 1);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(data[0], 'a');
}

// Messages of the direct code go to the reader on the writer's thread and
// never into the queue; every other code queues as before.
TEST(Port, ADirectReaderTakesItsCodeAndTheQueueTheRest)
{
    // Keeps every code but only the latest message's bytes, as assign replaces what was there.
    struct Taker final : platform::DirectReader {
        void TakeMessage(int32 code, const void* data, size_t size) override
        {
            codes.push_back(code);
            bytes.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        }
        std::vector<int32> codes;
        std::string bytes;
    } taker;
    auto port = platform::Port::Create("direct", 4);
    ASSERT_TRUE(port);
    port->SetDirectReader(5, &taker);
    EXPECT_TRUE(port->IsDirect(5));
    EXPECT_FALSE(port->IsDirect(6));
    EXPECT_EQ(port->Write(5, "abc", 3), B_OK);
    EXPECT_EQ(port->Write(6, "de", 2), B_OK);
    // Nothing has read from the port yet, so the code can only have arrived during the Write call
    // itself.
    EXPECT_EQ(taker.codes, std::vector<int32>{5});
    EXPECT_EQ(taker.bytes, "abc");
    EXPECT_EQ(port->CountMessages(), 1);

    port->Close();
    EXPECT_EQ(port->Write(5, "abc", 3), B_BAD_PORT_ID);
    EXPECT_EQ(taker.codes.size(), 1u);
    // The port was given only the address of taker, so it is detached while taker is still alive.
    port->SetDirectReader(5, nullptr);
}

TEST(Port, IsFoundByIDUntilItGoes)
{
    // Declared outside the block so that the number can be tried again after the port itself is
    // gone.
    port_id id;
    {
        auto port = platform::Port::Create("lookup");
        id = port->ID();
        EXPECT_EQ(platform::FindPort(id), port);
        EXPECT_EQ(write_port(id, 7, nullptr, 0), B_OK);
    }
    // The block held the last reference, so looking a port up by its ID does not keep it alive.
    EXPECT_EQ(platform::FindPort(id), nullptr);
    EXPECT_EQ(write_port(id, 7, nullptr, 0), B_BAD_PORT_ID);
}

TEST(BufferGroup, LendsEachBufferOnceUntilItIsRecycled)
{
    BBufferGroup group(2048, 2);
    ASSERT_EQ(group.InitCheck(), B_OK);
    BBuffer* a = group.RequestBuffer(2048, 0);
    // A smaller request still uses up a whole buffer: after this one, both are lent.
    BBuffer* b = group.RequestBuffer(1024, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->ID(), b->ID());
    EXPECT_EQ(a->SizeAvailable(), 2048u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a->Data()) % 16, 0u);
    // With a timeout of 0 an empty group answers null at once.
    EXPECT_EQ(group.RequestBuffer(2048, 0), nullptr);
    EXPECT_EQ(group.RequestBuffer(4096, 0), nullptr);

    // Leaves a mark in the header that must be gone when the buffer is lent again.
    a->Header()->start_time = 77;
    a->Recycle();
    // b is still lent, so a is the only buffer the group can give.
    BBuffer* again = group.RequestBuffer(2048, 1000);
    EXPECT_EQ(again, a);
    // A buffer comes back with a fresh header.
    EXPECT_EQ(again->Header()->start_time, 0);
    EXPECT_EQ(again->Header()->buffer, again->ID());
    again->Recycle();
    EXPECT_EQ(group.CountFree(), 1);
    b->Recycle();
    EXPECT_TRUE(group.AllReclaimed());
    // The buffer recycled last, the one still in the cache, is lent first.
    BBuffer* next = group.RequestBuffer(2048, 0);
    EXPECT_EQ(next, b);
    next->Recycle();
    EXPECT_EQ(group.CountFree(), 2);
}

TEST(BufferGroup, RefusesAnEmptyGroup)
{
    EXPECT_EQ(BBufferGroup(0, 3).InitCheck(), B_BAD_VALUE);
    EXPECT_EQ(BBufferGroup(64, 0).InitCheck(), B_BAD_VALUE);
    // A group that failed its check can still be asked for a buffer, and answers null.
    BBufferGroup empty(64, 0);
    EXPECT_EQ(empty.RequestBuffer(64, 0), nullptr);
}

TEST(Status, TextsNameTheKitsCodes)
{
    EXPECT_STREQ(status_text(B_OK), "No error");
    EXPECT_STREQ(status_text(B_MEDIA_BAD_FORMAT), "Bad media format");
    EXPECT_STREQ(status_text(B_BAD_INDEX), "Index not in range for the data set");
    // The literal is too large for an int and therefore unsigned; the cast turns it into the
    // negative status value that the constant holds.
    EXPECT_EQ(B_BAD_INDEX, static_cast<status_t>(0x80000003));
    EXPECT_EQ(B_BAD_VALUE, static_cast<status_t>(0x80000005));
    EXPECT_EQ(B_MEDIA_BAD_FORMAT, static_cast<status_t>(0x80004103));
    EXPECT_EQ(B_MEDIA_BAD_SOURCE, static_cast<status_t>(0x80004111));
    EXPECT_EQ(B_MEDIA_ALREADY_CONNECTED, static_cast<status_t>(0x80004113));
}

}  // namespace

namespace {

TEST(BufferGroup, ABufferRecycledAfterItsGroupWasDeletedIsStillSafe)
{
    auto* group = new BBufferGroup(256, 2);
    BBuffer* held = group->RequestBuffer(256, 0);
    ASSERT_NE(held, nullptr);
    // One buffer is still lent at this point, so its memory has to outlive the group.
    delete group;
    // The consumer still reads and gives back what it was sent.
    std::memset(held->Data(), 0x5a, held->SizeAvailable());
    held->Recycle();
}

}  // namespace
