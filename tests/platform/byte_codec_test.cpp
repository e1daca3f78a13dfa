// The bounded reader and the writer that every wire format goes through:
// what a read past the end leaves behind, a count refused before anything is
// allocated for it, and a writer that stops at its capacity.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "linux/ByteReader.h"
#include "linux/ByteWriter.h"

namespace {

using platform::ByteOrder;
using platform::ByteReader;
using platform::ByteWriter;

// The fifteen bytes are exactly 1 + 2 + 4 + 8, so one read of each width uses them up and AtEnd()
// confirms that no read moved too far or too little. Since no value repeats, a swapped or skipped
// byte changes the number: the bytes 02 03 give 0x0302 in little-endian order and 0x0203 in
// big-endian order.
TEST(ByteReader, ReadsEachWidthInEitherOrder)
{
    const std::vector<uint8> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                      0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    // Without an order argument the reader is little-endian.
    ByteReader little(bytes);
    EXPECT_EQ(little.U8(), 0x01u);
    EXPECT_EQ(little.U16(), 0x0302u);
    EXPECT_EQ(little.U32(), 0x07060504u);
    EXPECT_EQ(little.U64(), 0x0f0e0d0c0b0a0908u);
    EXPECT_TRUE(little.AtEnd());

    ByteReader big(bytes, ByteOrder::kBig);
    EXPECT_EQ(big.U8(), 0x01u);
    EXPECT_EQ(big.U16(), 0x0203u);
    EXPECT_EQ(big.U32(), 0x04050607u);
    EXPECT_EQ(big.U64(), 0x08090a0b0c0d0e0fu);
    EXPECT_TRUE(big.AtEnd());
}

TEST(ByteReader, TheFirstShortReadFailsEveryLaterOne)
{
    const std::vector<uint8> bytes = {1, 0, 0, 0, 2, 0, 0xaa, 0xbb};
    ByteReader reader(bytes, ByteOrder::kLittle, "payload");
    EXPECT_EQ(reader.U32(), 1u);
    // Two bytes short of the second field: nothing is taken from them.
    EXPECT_EQ(reader.U64("time"), 0u);
    EXPECT_TRUE(reader.Failed());
    EXPECT_EQ(reader.Reason(), "payload too short for its time");
    // The offset stays where the failed read began, just after the U32.
    EXPECT_EQ(reader.Offset(), 4u);
    // The bytes that are there stay unread, and the first reason is kept.
    EXPECT_EQ(reader.U16(), 0u);
    EXPECT_TRUE(reader.Bytes(1).empty());
    reader.Fail("a later reason");
    EXPECT_EQ(reader.Reason(), "payload too short for its time");
    // After a failure Left() is 0 even though bytes were never read, so a loop that runs while
    // bytes are left ends. AtEnd() stays false, which tells a failed read from a complete one.
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_FALSE(reader.AtEnd());
}

TEST(ByteReader, RefusesCountsAndOffsetsTheBytesCannotHold)
{
    struct Case {
        const char* what;
        std::vector<uint8> bytes;
        size_t recordBytes;
        bool refused;
    } cases[] = {
        {"two 4-byte records in 8 bytes", {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, false},
        {"three 4-byte records in 8 bytes", {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, true},
        {"the largest count", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0}, 1, true},
        {"no records in no bytes", {0, 0, 0, 0}, 16, false},
        {"a count cut short", {1, 0}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ByteReader reader(c.bytes);
        // Count() reads a 32-bit count and accepts it if that many records fit in the bytes after
        // it. Three records of 4 bytes need 12 and only 8 follow, so the count is refused and
        // comes back as 0.
        uint32 count = reader.Count(c.recordBytes, "record");
        EXPECT_EQ(reader.Failed(), c.refused);
        if (c.refused) {
            EXPECT_EQ(count, 0u);
        }
    }

    const std::vector<uint8> bytes(8, 0);
    ByteReader reader(bytes);
    // The position just past the last byte is a valid place to seek to; anything beyond it fails
    // the reader.
    reader.Seek(8);
    EXPECT_TRUE(reader.AtEnd());
    reader.Seek(std::numeric_limits<uint64>::max());
    EXPECT_TRUE(reader.Failed());
}

TEST(ByteWriter, WritesLittleEndianAndCountsWithoutABuffer)
{
    // The same calls run twice, first to measure and then to write, so the measured size is what
    // the output needs: 1 + 2 + 4 + 4 + 8 + 2 = 21 bytes.
    auto write = [](ByteWriter& w) {
        w.U8(0x01);
        w.U16(0x0302);
        w.I32(-2);
        w.F32(1.0f);
        w.I64(0x0c0b0a0908070605);
        w.Bytes("xy", 2);
    };
    // With a null buffer the writer only counts. The largest capacity keeps it from running out
    // while it does.
    ByteWriter counter(nullptr, std::numeric_limits<size_t>::max());
    write(counter);
    ASSERT_TRUE(counter.Valid());
    std::vector<uint8> out(counter.Size());
    ByteWriter writer(out.data(), out.size());
    write(writer);
    EXPECT_TRUE(writer.Valid());
    EXPECT_EQ(out,
              (std::vector<uint8>{0x01, 0x02, 0x03, 0xfe, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80, 0x3f,
                                  0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 'x',  'y'}));

    ByteReader reader(out);
    // Skips the U8 and the U16 to land on the I32.
    reader.Skip(3);
    EXPECT_EQ(reader.I32(), -2);
    EXPECT_EQ(reader.F32(), 1.0f);
}

TEST(ByteWriter, StopsAtItsCapacityAndStaysInvalid)
{
    // One byte longer than the capacity given to the writer, and filled with a marker: out[4]
    // shows a half-written U16, out[5] a write past the capacity.
    uint8 out[6];
    std::memset(out, 0xee, sizeof(out));
    ByteWriter writer(out, 5);
    writer.U32(0x04030201);
    writer.U16(0x0605);  // one byte over
    EXPECT_FALSE(writer.Valid());
    writer.U8(0x07);  // would fit, but the output is already invalid
    EXPECT_EQ(writer.Size(), 4u);
    EXPECT_EQ(out[4], 0xee);
    EXPECT_EQ(out[5], 0xee);
}

}  // namespace
