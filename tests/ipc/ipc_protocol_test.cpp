// The wire protocol: every message survives a round trip, and the decoder
// tells incomplete, broken and malformed input apart.

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "FrameBytes.h"
#include "ipc/IpcProtocol.h"

namespace {

using namespace platform::ipc;
using ipc_test::FrameBytes;
using ipc_test::TypeNumber;

// Checks Encode, DecodeFrame and EncodeBroadcast against each other and against fixed bytes. The
// sample list built here feeds both the round trip and the wire format test, which rely on its
// order: the entry at index i has type number i + 1, and the expected payloads are matched to it
// by index. Frames the encoder would not produce come from FrameBytes. The failure tests separate
// input that needs more bytes, input whose framing is broken, and a bad payload inside a sound
// frame, which can be skipped.
std::vector<Message> OneOfEach()
{
    float gain = 0.5f;
    NodeInfo node{{7, 12, B_BUFFER_PRODUCER | B_CONTROLLABLE}, "Orvalin", "/opt/orvalin"};
    return {
        StatusReply{B_MEDIA_BAD_NODE, "no node 42"},
        ListNodesRequest{},
        ListNodesReply{{node, NodeInfo{{8, 13, 0}, "", ""}}},
        GetNodeRequest{42},
        GetNodeReply{node},
        GetParameterWebRequest{7},
        ParameterWebReply{{1, 2, 3, 0, 255}},
        GetParameterValueRequest{7, 1},
        ParameterValueReply{1, 123456789012, ValueBytes::From(&gain, 4)},
        SetParameterValueRequest{7, 2, -5, ValueBytes::From(&gain, 4), true},
        WatchNodeRequest{7},
        UnwatchNodeRequest{7},
        ParameterBroadcast{7, 3, 99, ValueBytes::From("abcdefgh", 8)},
        StartControlPanelRequest{7, std::vector<std::string>{"DISPLAY=:1", "XAUTHORITY="}},
        ReleaseNodeRequest{7},
        SetParameterValueReply{2, INT64_MIN, INT64_MAX},
        GetControlPanelRequest{3},
        ControlPanelReply{3, 4321, ControlPanelState::kFailed, "no display"},
    };
}

TEST(IpcProtocol, APanelRequestOfTheNodeAloneCarriesNoDisplay)
{
    // The node alone, as clients wrote it before the display was carried:
    // the panel gets the server's display. An empty list is a client
    // without a display, which is not the same.
    Decoded older =
        DecodeFrame(FrameBytes().U32(7).Frame(TypeNumber(MessageType::kStartControlPanel)));
    // The payload ends right after the four-byte node ID, and that absence alone must decode to
    // nullopt rather than to an empty list.
    ASSERT_EQ(older.status, DecodeStatus::kComplete) << older.error;
    EXPECT_TRUE(older.message == Message(StartControlPanelRequest{7, std::nullopt}));

    // An empty list still writes its two-byte count of 0, so this payload has six bytes where the
    // one above has four. That is what keeps the two cases apart on the wire.
    StartControlPanelRequest none{7, std::vector<std::string>{}};
    std::vector<uint8> frame;
    ASSERT_EQ(Encode(1, none, frame), B_OK);
    Decoded decoded = DecodeFrame(frame);
    ASSERT_EQ(decoded.status, DecodeStatus::kComplete) << decoded.error;
    EXPECT_TRUE(decoded.message == Message(none));
}

TEST(IpcProtocol, EveryMessageSurvivesARoundTrip)
{
    std::vector<Message> messages = OneOfEach();
    // Ties the list to the variant: an alternative added to Message without a sample here fails at
    // once instead of going untested.
    ASSERT_EQ(messages.size(), std::variant_size_v<Message>);
    std::vector<uint8> stream;
    for (size_t i = 0; i < messages.size(); i++)
        ASSERT_EQ(Encode(100 + i, messages[i], stream), B_OK);
    // Decoded back to back from one buffer, as a connection reads them.
    std::span<const uint8> rest(stream);
    for (size_t i = 0; i < messages.size(); i++) {
        SCOPED_TRACE(i);
        // Each call sees all the remaining bytes, so the decoder has to find the end of the frame
        // from its header and not from the end of the buffer.
        Decoded decoded = DecodeFrame(rest);
        ASSERT_EQ(decoded.status, DecodeStatus::kComplete) << decoded.error;
        EXPECT_EQ(decoded.requestID, 100 + i);
        EXPECT_TRUE(decoded.message == messages[i]);
        rest = rest.subspan(decoded.consumed);
    }
    EXPECT_TRUE(rest.empty());
}

std::string Hex(std::span<const uint8> bytes)
{
    std::string hex;
    for (uint8 byte : bytes) {
        // Two digits and the terminating null. The fixed width keeps leading zeros, so byte 10
        // becomes "0a" and each byte takes exactly two characters.
        char digits[3];
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        hex += digits;
    }
    return hex;
}

TEST(IpcProtocol, EachMessageKeepsItsBytesOnTheWire)
{
    // The payloads of OneOfEach() as every earlier peer wrote and read them,
    // in hexadecimal: a change here breaks the protocol for them.
    const char* payloads[] = {
        "014100800a006e6f206e6f6465203432",
        "",
        // Two nodes, the second with empty strings.
        ("02000000"
         "070000000c0000000900000007004f7276616c696e0c002f6f70742f6f7276616c696e"
         "080000000d0000000000000000000000"),
        "2a000000",
        "070000000c0000000900000007004f7276616c696e0c002f6f70742f6f7276616c696e",
        "07000000",
        "0500000001020300ff",
        "0700000001000000",
        "01000000141a99be1c000000040000000000003f",
        "0700000002000000fbffffffffffffff01000000040000000000003f",
        "07000000",
        "07000000",
        "07000000030000006300000000000000080000006162636465666768",
        "0700000002000a00444953504c41593d3a310b0058415554484f524954593d",
        "07000000",
        "020000000000000000000080ffffffffffffff7f",
        "03000000",
        "03000000e110000002000a006e6f20646973706c6179",
    };
    std::vector<Message> messages = OneOfEach();
    // Checked before the loop, since it indexes payloads by the position of the message.
    ASSERT_EQ(std::size(payloads), messages.size());
    for (size_t i = 0; i < messages.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<uint8> frame;
        ASSERT_EQ(Encode(9, messages[i], frame), B_OK);
        ASSERT_GE(frame.size(), kFrameHeaderSize);
        std::vector<uint8> payload(frame.begin() + kFrameHeaderSize, frame.end());
        EXPECT_EQ(Hex(payload), payloads[i]);
        // The header: magic, version, type (Message's alternatives are in
        // the order of MessageType, from 1), request 9 and the payload's size.
        std::vector<uint8> header(frame.begin(), frame.begin() + kFrameHeaderSize);
        // The zeros only give the size field its value; the resize below cuts them off again. For
        // GetNodeRequest, at index 3, this yields type 4 and size 4. The request ID 9 is the
        // default of Frame and matches the one passed to Encode.
        std::vector<uint8> expected =
            FrameBytes().Zeros(payload.size()).Frame(static_cast<uint16>(i + 1));
        expected.resize(kFrameHeaderSize);
        EXPECT_EQ(header, expected);
    }
}

TEST(IpcProtocol, AnIncompleteFrameNeedsMoreAndConsumesNothing)
{
    std::vector<uint8> frame;
    ASSERT_EQ(Encode(1, GetNodeReply{{{7, 1, 0}, "Orvalin", "/a"}}, frame), B_OK);
    // Covers each cut from the empty buffer to one byte short. This frame has 16 header bytes and
    // 25 of payload, so sizes 0 to 40 are tried, with cuts inside the header, at its end and
    // within the texts.
    for (size_t size = 0; size < frame.size(); size++) {
        Decoded decoded = DecodeFrame(std::span(frame).first(size));
        EXPECT_EQ(decoded.status, DecodeStatus::kNeedMore) << "size " << size;
        EXPECT_EQ(decoded.consumed, 0u);
    }
}

TEST(IpcProtocol, BrokenHeadersAreFramingErrors)
{
    // All of these must be refused from the header alone. The three-byte case shows that the magic
    // is compared as far as it has arrived, without waiting for 16 bytes. The oversized case
    // carries no payload at all, so answering kNeedMore there would mean waiting for data beyond
    // the limit.
    struct Case {
        const char* what;
        std::vector<uint8> bytes;
    } cases[] = {
        {"bad magic", FrameBytes().Frame(TypeNumber(MessageType::kListNodes), 1, 0x11111111)},
        {"bad magic, seen before the header is whole", {'O', 'R', 'X'}},
        {"unknown version",
         FrameBytes().Frame(TypeNumber(MessageType::kListNodes), 1, kFrameMagic,
                            kProtocolVersion + 1)},
        {"payload over the limit",
         FrameBytes()
             .U32(kFrameMagic)
             .U16(kProtocolVersion)
             .U16(2)
             .U32(1)
             .U32(kMaxPayloadSize + 1)
             .Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Decoded decoded = DecodeFrame(c.bytes);
        EXPECT_EQ(decoded.status, DecodeStatus::kFramingError);
        EXPECT_FALSE(decoded.error.empty());
    }
}

TEST(IpcProtocol, MalformedPayloadsAreSkippedWhole)
{
    auto type = [](MessageType t) { return TypeNumber(t); };
    FrameBytes nodeEntryHead;
    nodeEntryHead.U32(7).U32(1).U32(0);
    // Each frame has a sound header whose size matches its payload, so the fault lies in the type
    // or the fields. The wrapping case puts size 0xffffffff after 16 bytes of fields: added in 32
    // bits the end would be 15, which looks in range, so a bounds check must not overflow. The
    // unknown flag is 2, with a correct four-byte value behind it, so that nothing else can cause
    // the refusal.
    struct Case {
        const char* what;
        std::vector<uint8> frame;
    } cases[] = {
        {"unknown type", FrameBytes().Frame(99)},
        {"type zero", FrameBytes().U32(7).Frame(0)},
        {"node id cut short", FrameBytes().U16(7).Frame(type(MessageType::kGetNode))},
        {"bytes after the last field",
         FrameBytes().U32(7).U16(0).Frame(type(MessageType::kGetNode))},
        {"request with a payload it has none of",
         FrameBytes().U32(1).Frame(type(MessageType::kListNodes))},
        {"status text past the payload",
         FrameBytes().U32(0).U16(10).Text("abc").Frame(type(MessageType::kStatusReply))},
        {"status text over its bound",
         FrameBytes().U32(0).U16(1025).Zeros(1025).Frame(type(MessageType::kStatusReply))},
        {"node count that cannot fit",
         FrameBytes().U32(0xffffffff).Frame(type(MessageType::kListNodesReply))},
        {"node count above the entries there",
         FrameBytes().U32(2).U32(7).U32(1).U32(0).U16(0).U16(0).Frame(
             type(MessageType::kListNodesReply))},
        {"node name over its bound",
         FrameBytes().U32(7).U32(1).U32(0).U16(256).Zeros(256).U16(0).Frame(
             type(MessageType::kGetNodeReply))},
        {"image path past the payload",
         FrameBytes().U32(7).U32(1).U32(0).U16(0).U16(4000).Frame(
             type(MessageType::kGetNodeReply))},
        {"value over its bound",
         FrameBytes()
             .U32(7)
             .U32(1)
             .I64(0)
             .U32(0)
             .U32(kMaxValueSize + 1)
             .Zeros(kMaxValueSize + 1)
             .Frame(type(MessageType::kSetParameterValue))},
        {"change with a flag it does not know",
         FrameBytes().U32(7).U32(1).I64(0).U32(2).U32(4).Zeros(4).Frame(
             type(MessageType::kSetParameterValue))},
        {"change reply cut short",
         FrameBytes().U32(1).I64(0).U32(0).Frame(type(MessageType::kSetParameterValueReply))},
        {"value past the payload",
         FrameBytes().U32(7).U32(1).I64(0).U32(4).U16(0).Frame(
             type(MessageType::kParameterBroadcast))},
        {"value size wrapping around",
         FrameBytes().U32(1).I64(0).U32(0xffffffff).Frame(type(MessageType::kParameterValueReply))},
        {"more display entries than a panel request may carry",
         FrameBytes()
             .U32(7)
             .U16(kMaxDisplayEntries + 1)
             .Frame(type(MessageType::kStartControlPanel))},
        {"display entry past the payload",
         FrameBytes().U32(7).U16(1).U16(9).Text("DISPLAY").Frame(
             type(MessageType::kStartControlPanel))},
        {"unknown panel state",
         FrameBytes().U32(3).U32(4321).U16(9).U16(0).Frame(type(MessageType::kControlPanelReply))},
        {"web past the payload",
         FrameBytes().U32(0xfffffff0).Zeros(3).Frame(type(MessageType::kParameterWebReply))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sound frame follows, as the next message on the connection.
        std::vector<uint8> bytes = c.frame;
        // Encode appends, so the sound frame lands directly behind the malformed one and carries
        // request 10 to tell it from request 9.
        ASSERT_EQ(Encode(10, ListNodesRequest{}, bytes), B_OK);
        Decoded decoded = DecodeFrame(bytes);
        EXPECT_EQ(decoded.status, DecodeStatus::kMalformed);
        // The header was readable, so the caller still learns which request the bad payload
        // belonged to.
        EXPECT_EQ(decoded.requestID, 9u);
        EXPECT_FALSE(decoded.error.empty());
        // The skip must follow the size in the header, not the point where parsing stopped. For
        // the node ID cut short that is 16 + 2 = 18 bytes. A wrong count would make the next
        // decode start in the middle of a frame.
        ASSERT_EQ(decoded.consumed, c.frame.size());
        Decoded next = DecodeFrame(std::span(bytes).subspan(decoded.consumed));
        EXPECT_EQ(next.status, DecodeStatus::kComplete);
        EXPECT_EQ(next.requestID, 10u);
    }
}

TEST(IpcProtocol, EncodingRefusesFieldsOverTheirBounds)
{
    // Most entries break the bound of a single field. The web is different: its bytes alone equal
    // kMaxPayloadSize, and the four-byte length in front of them pushes the payload over the
    // limit.
    Message cases[] = {
        GetNodeReply{{{7, 1, 0}, std::string(kMaxNameSize + 1, 'n'), ""}},
        GetNodeReply{{{7, 1, 0}, "", std::string(kMaxPathSize + 1, 'p')}},
        StatusReply{B_ERROR, std::string(2000, 'x')},
        SetParameterValueRequest{7, 1, 0, ValueBytes::From(nullptr, kMaxValueSize + 1)},
        ParameterWebReply{std::vector<uint8>(kMaxPayloadSize, 0)},
        StartControlPanelRequest{7, std::vector<std::string>(kMaxDisplayEntries + 1, "DISPLAY=:1")},
        StartControlPanelRequest{7, std::vector<std::string>{std::string(kMaxPathSize + 1, 'd')}},
    };
    for (const Message& message : cases) {
        SCOPED_TRACE(message.index());
        // Starts with two bytes already in place, because Encode adds to what its caller has
        // collected. A refused message must leave neither a partial frame behind nor earlier
        // frames damaged.
        std::vector<uint8> out = {1, 2};
        EXPECT_EQ(Encode(1, message, out), B_BAD_VALUE);
        EXPECT_EQ(out, (std::vector<uint8>{1, 2}));
    }
}

TEST(IpcProtocol, BroadcastFramesMatchTheGeneralEncoder)
{
    ParameterBroadcast broadcast{7, 1, 1234, ValueBytes::From("\x01\x02\x03\x04", 4)};
    std::vector<uint8> expected;
    // EncodeBroadcast takes no request ID, so the match below also pins that it writes 0 there.
    ASSERT_EQ(Encode(0, broadcast, expected), B_OK);
    uint8 frame[kMaxBroadcastFrameSize];
    ASSERT_EQ(EncodeBroadcast(broadcast, frame, sizeof(frame)), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame));
    // The frame takes 16 header and 24 payload bytes, 40 in all. With room for 39 the result must
    // be 0 and not a truncated length.
    EXPECT_EQ(EncodeBroadcast(broadcast, frame, expected.size() - 1), 0u);
}

}  // namespace
