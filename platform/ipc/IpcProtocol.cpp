/*
 * Turns Message values into wire frames and wire bytes back into Messages. Encode runs the
 * message's WritePayload twice, first to measure and then, through WriteFrame, into space of
 * exactly that size; EncodeBroadcast works its size out by hand and makes one pass. DecodeFrame
 * checks the header, hands the payload to ReadPayload, which picks a reader by message type, and
 * asks Finish for the verdict. Field functions return no errors: they mark the shared writer or
 * reader as failed, and the entry points look at that mark at the end. A field's writer and reader
 * must therefore agree on order and width.
 */
#include "ipc/IpcProtocol.h"

#include <algorithm>
#include <limits>

#include "linux/ByteReader.h"
#include "linux/ByteWriter.h"

namespace platform::ipc {
namespace {

// Bounds the text of both StatusReply and ControlPanelReply. Longer text is not cut: it makes
// Encode fail, so whoever builds the reply must shorten it first.
constexpr size_t kMaxStatusText = 1024;
// node, port, kind, and the two string lengths.
constexpr size_t kMinNodeInfoSize = 4 + 4 + 4 + 2 + 2;
// The flags of a SetParameterValueRequest; every other bit is refused.
constexpr uint32 kRelativeTime = 1;

// The variable fields of the protocol, over the shared reader and writer.

// A string with a 16-bit length, at most `bound` bytes.
void WriteString(ByteWriter& w, const std::string& text, size_t bound)
{
    // The bounds passed in are at most kMaxPathSize, 4096, so after this check the length fits the
    // 16-bit field without losing bits.
    if (text.size() > bound) {
        w.Invalidate();
        return;
    }
    w.U16(static_cast<uint16>(text.size()));
    w.Bytes(text.data(), text.size());
}

void WriteValue(ByteWriter& w, const ValueBytes& value)
{
    // Must come before the copy: `size` may exceed the 64 bytes that `data` holds, because
    // ValueBytes::From keeps the size of an oversized value.
    if (value.size > kMaxValueSize) {
        w.Invalidate();
        return;
    }
    w.U32(value.size);
    w.Bytes(value.data, value.size);
}

std::string ReadString(ByteReader& r, size_t bound, const char* what)
{
    size_t size = r.U16();
    // Fail does not leave the function. Whatever string comes back is of no account then, since
    // Finish reports the fault for the whole payload.
    if (size > bound)
        r.Fail(std::string(what) + " longer than its bound");
    std::span<const uint8> bytes = r.Bytes(size, what);
    return std::string(bytes.begin(), bytes.end());
}

ValueBytes ReadValue(ByteReader& r)
{
    ValueBytes value;
    uint32 size = r.U32();
    if (size > kMaxValueSize)
        r.Fail("parameter value larger than its bound");
    std::span<const uint8> bytes = r.Bytes(size, "parameter value");
    // Catches both an oversized length and a payload that ends early. Without it the memcpy below
    // could write past `data`; on failure the value stays empty with size 0.
    if (r.Failed())
        return value;
    value.size = size;
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty())
        std::memcpy(value.data, bytes.data(), bytes.size());
    return value;
}

std::vector<uint8> ReadBlob(ByteReader& r, const char* what)
{
    // The length has no bound of its own; it is limited by the bytes of the payload, which
    // DecodeFrame holds to kMaxPayloadSize.
    std::span<const uint8> bytes = r.Bytes(r.U32(), what);
    return std::vector<uint8>(bytes.begin(), bytes.end());
}

// Empty when the whole payload was read without a fault.
std::string Finish(ByteReader& r)
{
    // Leftover bytes are a fault too, so a frame longer than its type's layout is refused. An
    // earlier fault keeps its own reason.
    if (!r.Failed() && !r.AtEnd())
        r.Fail("payload has bytes after its last field");
    return r.Reason();
}

// Payload writers, one per message.

void WriteNodeInfo(ByteWriter& w, const NodeInfo& info)
{
    w.I32(info.node.node);
    w.I32(info.node.port);
    w.U32(info.node.kind);
    WriteString(w, info.name, kMaxNameSize);
    WriteString(w, info.imagePath, kMaxPathSize);
}

// std::visit selects among these overloads by the alternative the Message holds, so a new message
// type without one does not compile. The matching case in ReadPayload must read the same fields in
// the same order.
void WritePayload(ByteWriter& w, const StatusReply& m)
{
    w.I32(m.status);
    WriteString(w, m.message, kMaxStatusText);
}
void WritePayload(ByteWriter&, const ListNodesRequest&) {}
void WritePayload(ByteWriter& w, const ListNodesReply& m)
{
    // Protects only the cast below. The payload limit bites much earlier: after the 4-byte count,
    // 65532 bytes hold at most 4095 entries of the 16-byte minimum, and a longer list fails to
    // encode as a whole.
    if (m.nodes.size() > std::numeric_limits<uint32>::max()) {
        w.Invalidate();
        return;
    }
    w.U32(static_cast<uint32>(m.nodes.size()));
    for (const NodeInfo& info : m.nodes)
        WriteNodeInfo(w, info);
}
void WritePayload(ByteWriter& w, const GetNodeRequest& m)
{
    w.I32(m.node);
}
void WritePayload(ByteWriter& w, const GetNodeReply& m)
{
    WriteNodeInfo(w, m.info);
}
void WritePayload(ByteWriter& w, const GetParameterWebRequest& m)
{
    w.I32(m.node);
}
void WritePayload(ByteWriter& w, const ParameterWebReply& m)
{
    // Keeps the cast exact. The length field counts towards the payload as well, so the largest
    // web that encodes is 65532 bytes.
    if (m.flattened.size() > kMaxPayloadSize) {
        w.Invalidate();
        return;
    }
    w.U32(static_cast<uint32>(m.flattened.size()));
    w.Bytes(m.flattened.data(), m.flattened.size());
}
void WritePayload(ByteWriter& w, const GetParameterValueRequest& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
}
void WritePayload(ByteWriter& w, const ParameterValueReply& m)
{
    w.I32(m.parameter);
    w.I64(m.lastChange);
    WriteValue(w, m.value);
}
void WritePayload(ByteWriter& w, const SetParameterValueRequest& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
    w.I64(m.when);
    w.U32(m.relative ? kRelativeTime : 0);
    WriteValue(w, m.value);
}
void WritePayload(ByteWriter& w, const SetParameterValueReply& m)
{
    w.I32(m.parameter);
    w.I64(m.when);
    w.I64(m.now);
}
void WritePayload(ByteWriter& w, const WatchNodeRequest& m)
{
    w.I32(m.node);
}
void WritePayload(ByteWriter& w, const UnwatchNodeRequest& m)
{
    w.I32(m.node);
}
// EncodeBroadcast and kMaxBroadcastFrameSize add up this layout by hand, so a field added or
// widened here must be changed there too.
void WritePayload(ByteWriter& w, const ParameterBroadcast& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
    w.I64(m.when);
    WriteValue(w, m.value);
}
void WritePayload(ByteWriter& w, const StartControlPanelRequest& m)
{
    w.I32(m.node);
    // An older client sends the node alone.
    if (!m.display)
        return;
    if (m.display->size() > kMaxDisplayEntries) {
        w.Invalidate();
        return;
    }
    // A list that is present but empty still sends its count of 0, which the reader tells apart
    // from no list at all.
    w.U16(static_cast<uint16>(m.display->size()));
    for (const std::string& entry : *m.display)
        WriteString(w, entry, kMaxPathSize);
}
void WritePayload(ByteWriter& w, const GetControlPanelRequest& m)
{
    w.I32(m.panel);
}
void WritePayload(ByteWriter& w, const ControlPanelReply& m)
{
    w.I32(m.panel);
    w.I32(m.pid);
    w.U16(static_cast<uint16>(m.state));
    WriteString(w, m.message, kMaxStatusText);
}
void WritePayload(ByteWriter& w, const ReleaseNodeRequest& m)
{
    w.I32(m.node);
}

// `payloadSize` must be exactly what WritePayload produces for this message, because the receiver
// finds the next frame by it.
void WriteFrame(ByteWriter& w, uint32 requestID, const Message& message, size_t payloadSize)
{
    w.U32(kFrameMagic);
    w.U16(kProtocolVersion);
    w.U16(static_cast<uint16>(TypeOf(message)));
    w.U32(requestID);
    w.U32(static_cast<uint32>(payloadSize));
    std::visit([&w](const auto& m) { WritePayload(w, m); }, message);
}

// Payload readers.

NodeInfo ReadNodeInfo(ByteReader& r)
{
    NodeInfo info;
    info.node.node = r.I32();
    info.node.port = r.I32();
    info.node.kind = r.U32();
    info.name = ReadString(r, kMaxNameSize, "node name");
    info.imagePath = ReadString(r, kMaxPathSize, "image path");
    return info;
}

ListNodesReply ReadListNodesReply(ByteReader& r)
{
    ListNodesReply reply;
    // Each entry takes at least kMinNodeInfoSize bytes, so a count that
    // cannot fit is refused before anything is reserved for it.
    uint32 count = r.Count(kMinNodeInfoSize, "node");
    if (r.Failed())
        return reply;
    reply.nodes.reserve(count);
    // The count check assumes the smallest entries, so longer names can use up the payload early.
    // With count 3 and 48 bytes left, a first entry with a 32-byte name takes all 48; the loop
    // stops at one node and the comparison below reports the shortage.
    for (uint32 i = 0; i < count && r.Left() > 0; i++)
        reply.nodes.push_back(ReadNodeInfo(r));
    if (reply.nodes.size() != count)
        r.Fail("payload too short for its node entries");
    return reply;
}

template <typename T>
T ReadNodeRequest(ByteReader& r)
{
    T request;
    request.node = r.I32();
    return request;
}

// Fits messages whose value directly follows the time. SetParameterValueRequest has its flags in
// between and so needs ReadSetRequest.
template <typename T>
T ReadTimedValue(ByteReader& r)
{
    T message;
    message.node = r.I32();
    message.parameter = r.I32();
    message.when = r.I64();
    message.value = ReadValue(r);
    return message;
}

SetParameterValueRequest ReadSetRequest(ByteReader& r)
{
    SetParameterValueRequest request;
    request.node = r.I32();
    request.parameter = r.I32();
    request.when = r.I64();
    uint32 flags = r.U32();
    // Flags of 3, for example, leave bit 2 after masking and fail the frame, so a new flag is
    // refused by a peer that does not know it rather than ignored.
    if ((flags & ~kRelativeTime) != 0)
        r.Fail("unknown flags of a parameter change");
    request.relative = (flags & kRelativeTime) != 0;
    request.value = ReadValue(r);
    return request;
}

StartControlPanelRequest ReadStartControlPanel(ByteReader& r)
{
    StartControlPanelRequest request;
    request.node = r.I32();
    // Nothing after the node means no display list, and `display` stays unset. A count of 0
    // instead gives a list that is set and empty.
    if (r.Left() == 0)
        return request;
    uint16 count = r.U16();
    // Returns before the loop, so a large count cannot make it read or store more than
    // kMaxDisplayEntries strings.
    if (count > kMaxDisplayEntries) {
        r.Fail("more display entries than a request may carry");
        return request;
    }
    request.display.emplace();
    for (uint16 i = 0; i < count; i++)
        request.display->push_back(ReadString(r, kMaxPathSize, "display entry"));
    return request;
}

ControlPanelReply ReadControlPanelReply(ByteReader& r)
{
    ControlPanelReply reply;
    reply.panel = r.I32();
    reply.pid = r.I32();
    uint16 state = r.U16();
    // Relies on kEnded being the last state; a state added after it needs this limit moved. The
    // cast below still runs for an unknown number, but the frame is already marked as failed.
    if (state > static_cast<uint16>(ControlPanelState::kEnded))
        r.Fail("unknown control panel state " + std::to_string(state));
    reply.state = static_cast<ControlPanelState>(state);
    reply.message = ReadString(r, kMaxStatusText, "control panel message");
    return reply;
}

// The payload of `type`, or false with the reason in `r` for an unknown
// type.
bool ReadPayload(ByteReader& r, MessageType type, Message& out)
{
    // There is no default case, so a number outside MessageType, such as 0 or 19, leaves the
    // switch and reaches the Fail at the end.
    switch (type) {
    case MessageType::kStatusReply: {
        StatusReply reply;
        reply.status = r.I32();
        reply.message = ReadString(r, kMaxStatusText, "status text");
        out = std::move(reply);
        return true;
    }
    case MessageType::kListNodes:
        out = ListNodesRequest{};
        return true;
    case MessageType::kListNodesReply:
        out = ReadListNodesReply(r);
        return true;
    case MessageType::kGetNode:
        out = ReadNodeRequest<GetNodeRequest>(r);
        return true;
    case MessageType::kGetNodeReply:
        out = GetNodeReply{ReadNodeInfo(r)};
        return true;
    case MessageType::kGetParameterWeb:
        out = ReadNodeRequest<GetParameterWebRequest>(r);
        return true;
    case MessageType::kParameterWebReply:
        out = ParameterWebReply{ReadBlob(r, "flattened web")};
        return true;
    case MessageType::kGetParameterValue: {
        GetParameterValueRequest request;
        request.node = r.I32();
        request.parameter = r.I32();
        out = request;
        return true;
    }
    case MessageType::kParameterValueReply: {
        ParameterValueReply reply;
        reply.parameter = r.I32();
        reply.lastChange = r.I64();
        reply.value = ReadValue(r);
        out = reply;
        return true;
    }
    case MessageType::kSetParameterValue:
        out = ReadSetRequest(r);
        return true;
    case MessageType::kSetParameterValueReply: {
        SetParameterValueReply reply;
        reply.parameter = r.I32();
        reply.when = r.I64();
        reply.now = r.I64();
        out = reply;
        return true;
    }
    case MessageType::kWatchNode:
        out = ReadNodeRequest<WatchNodeRequest>(r);
        return true;
    case MessageType::kUnwatchNode:
        out = ReadNodeRequest<UnwatchNodeRequest>(r);
        return true;
    case MessageType::kParameterBroadcast:
        out = ReadTimedValue<ParameterBroadcast>(r);
        return true;
    case MessageType::kStartControlPanel:
        out = ReadStartControlPanel(r);
        return true;
    case MessageType::kReleaseNode:
        out = ReadNodeRequest<ReleaseNodeRequest>(r);
        return true;
    case MessageType::kGetControlPanel: {
        GetControlPanelRequest request;
        request.panel = r.I32();
        out = request;
        return true;
    }
    case MessageType::kControlPanelReply:
        out = ReadControlPanelReply(r);
        return true;
    }
    // `out` is left as it was, which for DecodeFrame is a default StatusReply with B_OK. A caller
    // must check the decode status before it looks at the message.
    r.Fail("unknown message type " + std::to_string(static_cast<unsigned>(type)));
    return false;
}

}  // namespace

ValueBytes ValueBytes::From(const void* value, size_t size)
{
    ValueBytes bytes;
    // An oversized value keeps its size, so that encoding refuses it.
    bytes.size = static_cast<uint32>(std::min<size_t>(size, std::numeric_limits<uint32>::max()));
    // A 100-byte value copies 64 bytes but keeps size 100, and WriteValue then refuses it. A null
    // `value` leaves zeros under the given size.
    if (value != nullptr)
        std::memcpy(bytes.data, value, std::min(size, kMaxValueSize));
    return bytes;
}

bool ValueBytes::operator==(const ValueBytes& other) const
{
    // The bound keeps memcmp inside `data`; as a result an oversized value equals nothing, not
    // even itself. Bytes beyond `size` do not count.
    return size == other.size && size <= kMaxValueSize && std::memcmp(data, other.data, size) == 0;
}

// Message types start at 1 and variant indexes at 0, so kSetParameterValueReply, 16, must be
// alternative 15. The assertions pin five positions and the total; the order in between is kept by
// editing both lists together.
template <MessageType type, typename T>
constexpr bool kAlternativeIs =
    std::is_same_v<std::variant_alternative_t<size_t(type) - 1, Message>, T>;
static_assert(kAlternativeIs<MessageType::kStatusReply, StatusReply>);
static_assert(kAlternativeIs<MessageType::kGetParameterValue, GetParameterValueRequest>);
static_assert(kAlternativeIs<MessageType::kReleaseNode, ReleaseNodeRequest>);
static_assert(kAlternativeIs<MessageType::kSetParameterValueReply, SetParameterValueReply>);
static_assert(kAlternativeIs<MessageType::kControlPanelReply, ControlPanelReply>);
static_assert(std::variant_size_v<Message> == size_t(MessageType::kControlPanelReply));

MessageType TypeOf(const Message& message)
{
    // The variant's alternatives are listed in the order of MessageType.
    return static_cast<MessageType>(message.index() + 1);
}

// A new request type must be listed here, since the default quietly treats it as no request.
bool IsRequest(MessageType type)
{
    switch (type) {
    case MessageType::kListNodes:
    case MessageType::kGetNode:
    case MessageType::kGetParameterWeb:
    case MessageType::kGetParameterValue:
    case MessageType::kSetParameterValue:
    case MessageType::kWatchNode:
    case MessageType::kUnwatchNode:
    case MessageType::kStartControlPanel:
    case MessageType::kReleaseNode:
    case MessageType::kGetControlPanel:
        return true;
    default:
        return false;
    }
}

status_t Encode(uint32 requestID, const Message& message, std::vector<uint8>& out)
{
    // Counts without a buffer, under the payload limit. Failing here, before `out` is resized, is
    // what leaves `out` untouched on error.
    ByteWriter counter(nullptr, kMaxPayloadSize);
    std::visit([&counter](const auto& m) { WritePayload(counter, m); }, message);
    if (!counter.Valid())
        return B_BAD_VALUE;
    size_t payloadSize = counter.Size();
    size_t start = out.size();
    // The frame goes after whatever `out` already holds. Resizing may move the storage, so the
    // write pointer is taken only afterwards. A GetNodeRequest has a 4-byte payload and adds 20
    // bytes.
    out.resize(start + kFrameHeaderSize + payloadSize);
    ByteWriter writer(out.data() + start, kFrameHeaderSize + payloadSize);
    WriteFrame(writer, requestID, message, payloadSize);
    return B_OK;
}

size_t EncodeBroadcast(const ParameterBroadcast& broadcast, uint8* out, size_t capacity)
{
    // An oversized value also answers 0, just as a short buffer does.
    if (broadcast.value.size > kMaxValueSize)
        return 0;
    // Node, parameter, time, value length and value: a 4-byte value gives a payload of 24 and a
    // frame of 40 bytes.
    size_t payloadSize = 4 + 4 + 8 + 4 + broadcast.value.size;
    ByteWriter writer(out, capacity);
    writer.U32(kFrameMagic);
    writer.U16(kProtocolVersion);
    writer.U16(static_cast<uint16>(MessageType::kParameterBroadcast));
    writer.U32(0);
    writer.U32(static_cast<uint32>(payloadSize));
    WritePayload(writer, broadcast);
    return writer.Valid() ? writer.Size() : 0;
}

Decoded DecodeFrame(std::span<const uint8> bytes)
{
    // Starts as kNeedMore with nothing consumed, so the plain early returns below tell the caller
    // to read more and try again.
    Decoded result;
    if (bytes.size() < kFrameHeaderSize) {
        // A wrong magic is known as soon as its bytes are there.
        static const uint8 kMagicBytes[4] = {'O', 'R', 'V', 'M'};
        // Compares as many magic bytes as have arrived: "OR" waits for more, while "OX" fails at
        // once. The test for zero keeps an empty span's pointer away from memcmp. kMagicBytes must
        // stay the little-endian form of kFrameMagic.
        size_t known = std::min<size_t>(bytes.size(), 4);
        if (known > 0 && std::memcmp(bytes.data(), kMagicBytes, known) != 0) {
            result.status = DecodeStatus::kFramingError;
            result.error = "bad frame magic";
        }
        return result;
    }
    ByteReader header(bytes.first(kFrameHeaderSize));
    uint32 magic = header.U32();
    uint16 version = header.U16();
    uint16 type = header.U16();
    result.requestID = header.U32();
    uint32 payloadSize = header.U32();
    // Checked before waiting for the payload, so a bad size never makes the caller buffer towards
    // it. `consumed` stays 0, as no frame boundary is known to skip to.
    if (magic != kFrameMagic || version != kProtocolVersion || payloadSize > kMaxPayloadSize) {
        result.status = DecodeStatus::kFramingError;
        result.error = magic != kFrameMagic ? "bad frame magic"
            : version != kProtocolVersion   ? "unknown protocol version " + std::to_string(version)
                                            : "payload size over the limit";
        return result;
    }
    // The header is known to be there, so the subtraction cannot wrap. With 18 bytes of a 20-byte
    // frame, 2 is less than 4 and the caller waits.
    if (bytes.size() - kFrameHeaderSize < payloadSize)
        return result;
    // Set before the payload is parsed, so that a malformed frame can still be skipped whole, and
    // answered by its request id.
    result.consumed = kFrameHeaderSize + payloadSize;
    // The reader sees this payload alone, so a wrong length inside it cannot reach into the next
    // frame.
    ByteReader reader(bytes.subspan(kFrameHeaderSize, payloadSize), ByteOrder::kLittle, "payload");
    // The result can be ignored because an unknown type is also recorded in the reader, where
    // Finish finds it.
    ReadPayload(reader, static_cast<MessageType>(type), result.message);
    result.error = Finish(reader);
    result.status = result.error.empty() ? DecodeStatus::kComplete : DecodeStatus::kMalformed;
    return result;
}

}  // namespace platform::ipc
