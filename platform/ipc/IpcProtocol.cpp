#include "IpcProtocol.h"

#include <algorithm>
#include <limits>

namespace platform::ipc {
namespace {

constexpr size_t kMaxStatusText = 1024;
// node, port, kind, and the two string lengths.
constexpr size_t kMinNodeInfoSize = 4 + 4 + 4 + 2 + 2;
// The flags of a SetParameterValueRequest; every other bit is refused.
constexpr uint32 kRelativeTime = 1;

// Writes little-endian fields into a fixed buffer; with a null buffer it only
// counts. A write past the capacity or a field over its bound makes the
// whole frame invalid.
class Writer {
public:
    Writer(uint8* data, size_t capacity) : fData(data), fCapacity(capacity) {}

    void U16(uint16 value) { Integer(value, 2); }
    void U32(uint32 value) { Integer(value, 4); }
    void I32(int32 value) { Integer(static_cast<uint32>(value), 4); }
    void I64(int64 value) { Integer(static_cast<uint64>(value), 8); }

    void Bytes(const void* bytes, size_t size)
    {
        if (!Reserve(size))
            return;
        if (fData != nullptr && size > 0)
            std::memcpy(fData + fSize, bytes, size);
        fSize += size;
    }

    // A string with a 16-bit length, at most `bound` bytes.
    void String(const std::string& text, size_t bound)
    {
        if (text.size() > bound) {
            fValid = false;
            return;
        }
        U16(static_cast<uint16>(text.size()));
        Bytes(text.data(), text.size());
    }

    void Value(const ValueBytes& value)
    {
        if (value.size > kMaxValueSize) {
            fValid = false;
            return;
        }
        U32(value.size);
        Bytes(value.data, value.size);
    }

    // For a field whose count or size no frame can carry.
    void Invalidate() { fValid = false; }
    size_t Size() const { return fSize; }
    bool Valid() const { return fValid; }

private:
    bool Reserve(size_t size)
    {
        if (!fValid || size > fCapacity - fSize) {
            fValid = false;
            return false;
        }
        return true;
    }

    void Integer(uint64 value, int width)
    {
        if (!Reserve(width))
            return;
        if (fData != nullptr) {
            for (int i = 0; i < width; i++)
                fData[fSize + i] = static_cast<uint8>(value >> (8 * i));
        }
        fSize += width;
    }

    uint8* fData;
    size_t fCapacity;
    size_t fSize = 0;
    bool fValid = true;
};

// Reads little-endian fields from a payload. The first read that would go
// past the end, or a length over its bound, records why and makes every
// later read answer zeros.
class Reader {
public:
    explicit Reader(std::span<const uint8> bytes) : fBytes(bytes) {}

    uint16 U16() { return static_cast<uint16>(Integer(2)); }
    uint32 U32() { return static_cast<uint32>(Integer(4)); }
    int32 I32() { return static_cast<int32>(Integer(4)); }
    int64 I64() { return static_cast<int64>(Integer(8)); }

    std::string String(size_t bound, const char* what)
    {
        size_t size = U16();
        if (size > bound)
            Fail(std::string(what) + " longer than its bound");
        if (!Has(size, what))
            return {};
        std::string text(reinterpret_cast<const char*>(fBytes.data() + fAt), size);
        fAt += size;
        return text;
    }

    ValueBytes Value()
    {
        ValueBytes value;
        uint32 size = U32();
        if (size > kMaxValueSize)
            Fail("parameter value larger than its bound");
        if (!Has(size, "parameter value"))
            return value;
        value.size = size;
        std::memcpy(value.data, fBytes.data() + fAt, size);
        fAt += size;
        return value;
    }

    std::vector<uint8> Blob(const char* what)
    {
        uint32 size = U32();
        if (!Has(size, what))
            return {};
        std::vector<uint8> blob(fBytes.begin() + fAt, fBytes.begin() + fAt + size);
        fAt += size;
        return blob;
    }

    size_t Remaining() const { return fError.empty() ? fBytes.size() - fAt : 0; }

    void Fail(const std::string& why)
    {
        if (fError.empty())
            fError = why;
    }

    // Empty when the whole payload was read without a fault.
    std::string Finish()
    {
        if (fError.empty() && fAt != fBytes.size())
            fError = "payload has bytes after its last field";
        return fError;
    }

private:
    bool Has(size_t size, const char* what)
    {
        if (!fError.empty())
            return false;
        if (size > fBytes.size() - fAt) {
            Fail(std::string("payload too short for its ") + what);
            return false;
        }
        return true;
    }

    uint64 Integer(int width)
    {
        if (!Has(width, "fields"))
            return 0;
        uint64 value = 0;
        for (int i = 0; i < width; i++)
            value |= uint64(fBytes[fAt + i]) << (8 * i);
        fAt += width;
        return value;
    }

    std::span<const uint8> fBytes;
    size_t fAt = 0;
    std::string fError;
};

// Payload writers, one per message.

void WriteNodeInfo(Writer& w, const NodeInfo& info)
{
    w.I32(info.node.node);
    w.I32(info.node.port);
    w.U32(info.node.kind);
    w.String(info.name, kMaxNameSize);
    w.String(info.imagePath, kMaxPathSize);
}

void WritePayload(Writer& w, const StatusReply& m)
{
    w.I32(m.status);
    w.String(m.message, kMaxStatusText);
}
void WritePayload(Writer&, const ListNodesRequest&) {}
void WritePayload(Writer& w, const ListNodesReply& m)
{
    if (m.nodes.size() > std::numeric_limits<uint32>::max()) {
        w.Invalidate();
        return;
    }
    w.U32(static_cast<uint32>(m.nodes.size()));
    for (const NodeInfo& info : m.nodes)
        WriteNodeInfo(w, info);
}
void WritePayload(Writer& w, const GetNodeRequest& m) { w.I32(m.node); }
void WritePayload(Writer& w, const GetNodeReply& m) { WriteNodeInfo(w, m.info); }
void WritePayload(Writer& w, const GetParameterWebRequest& m) { w.I32(m.node); }
void WritePayload(Writer& w, const ParameterWebReply& m)
{
    if (m.flattened.size() > kMaxPayloadSize) {
        w.Invalidate();
        return;
    }
    w.U32(static_cast<uint32>(m.flattened.size()));
    w.Bytes(m.flattened.data(), m.flattened.size());
}
void WritePayload(Writer& w, const GetParameterValueRequest& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
}
void WritePayload(Writer& w, const ParameterValueReply& m)
{
    w.I32(m.parameter);
    w.I64(m.lastChange);
    w.Value(m.value);
}
void WritePayload(Writer& w, const SetParameterValueRequest& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
    w.I64(m.when);
    w.U32(m.relative ? kRelativeTime : 0);
    w.Value(m.value);
}
void WritePayload(Writer& w, const SetParameterValueReply& m)
{
    w.I32(m.parameter);
    w.I64(m.when);
    w.I64(m.now);
}
void WritePayload(Writer& w, const WatchNodeRequest& m) { w.I32(m.node); }
void WritePayload(Writer& w, const UnwatchNodeRequest& m) { w.I32(m.node); }
void WritePayload(Writer& w, const ParameterBroadcast& m)
{
    w.I32(m.node);
    w.I32(m.parameter);
    w.I64(m.when);
    w.Value(m.value);
}
void WritePayload(Writer& w, const StartControlPanelRequest& m)
{
    w.I32(m.node);
    // An older client sends the node alone.
    if (!m.display)
        return;
    if (m.display->size() > kMaxDisplayEntries) {
        w.Invalidate();
        return;
    }
    w.U16(static_cast<uint16>(m.display->size()));
    for (const std::string& entry : *m.display)
        w.String(entry, kMaxPathSize);
}
void WritePayload(Writer& w, const GetControlPanelRequest& m) { w.I32(m.panel); }
void WritePayload(Writer& w, const ControlPanelReply& m)
{
    w.I32(m.panel);
    w.I32(m.pid);
    w.U16(static_cast<uint16>(m.state));
    w.String(m.message, kMaxStatusText);
}
void WritePayload(Writer& w, const ReleaseNodeRequest& m) { w.I32(m.node); }

void WriteFrame(Writer& w, uint32 requestID, const Message& message, size_t payloadSize)
{
    w.U32(kFrameMagic);
    w.U16(kProtocolVersion);
    w.U16(static_cast<uint16>(TypeOf(message)));
    w.U32(requestID);
    w.U32(static_cast<uint32>(payloadSize));
    std::visit([&w](const auto& m) { WritePayload(w, m); }, message);
}

// Payload readers.

NodeInfo ReadNodeInfo(Reader& r)
{
    NodeInfo info;
    info.node.node = r.I32();
    info.node.port = r.I32();
    info.node.kind = r.U32();
    info.name = r.String(kMaxNameSize, "node name");
    info.imagePath = r.String(kMaxPathSize, "image path");
    return info;
}

ListNodesReply ReadListNodesReply(Reader& r)
{
    ListNodesReply reply;
    uint32 count = r.U32();
    // Each entry takes at least kMinNodeInfoSize bytes, so a count that
    // cannot fit is refused before anything is reserved for it.
    if (count > r.Remaining() / kMinNodeInfoSize) {
        r.Fail("node count larger than the payload holds");
        return reply;
    }
    reply.nodes.reserve(count);
    for (uint32 i = 0; i < count && r.Remaining() > 0; i++)
        reply.nodes.push_back(ReadNodeInfo(r));
    if (reply.nodes.size() != count)
        r.Fail("payload too short for its node entries");
    return reply;
}

template <typename T>
T ReadNodeRequest(Reader& r)
{
    T request;
    request.node = r.I32();
    return request;
}

template <typename T>
T ReadTimedValue(Reader& r)
{
    T message;
    message.node = r.I32();
    message.parameter = r.I32();
    message.when = r.I64();
    message.value = r.Value();
    return message;
}

SetParameterValueRequest ReadSetRequest(Reader& r)
{
    SetParameterValueRequest request;
    request.node = r.I32();
    request.parameter = r.I32();
    request.when = r.I64();
    uint32 flags = r.U32();
    if ((flags & ~kRelativeTime) != 0)
        r.Fail("unknown flags of a parameter change");
    request.relative = (flags & kRelativeTime) != 0;
    request.value = r.Value();
    return request;
}

StartControlPanelRequest ReadStartControlPanel(Reader& r)
{
    StartControlPanelRequest request;
    request.node = r.I32();
    if (r.Remaining() == 0)
        return request;
    uint16 count = r.U16();
    if (count > kMaxDisplayEntries) {
        r.Fail("more display entries than a request may carry");
        return request;
    }
    request.display.emplace();
    for (uint16 i = 0; i < count; i++)
        request.display->push_back(r.String(kMaxPathSize, "display entry"));
    return request;
}

ControlPanelReply ReadControlPanelReply(Reader& r)
{
    ControlPanelReply reply;
    reply.panel = r.I32();
    reply.pid = r.I32();
    uint16 state = r.U16();
    if (state > static_cast<uint16>(ControlPanelState::kEnded))
        r.Fail("unknown control panel state " + std::to_string(state));
    reply.state = static_cast<ControlPanelState>(state);
    reply.message = r.String(kMaxStatusText, "control panel message");
    return reply;
}

// The payload of `type`, or false with the reason in `r` for an unknown
// type.
bool ReadPayload(Reader& r, MessageType type, Message& out)
{
    switch (type) {
    case MessageType::kStatusReply: {
        StatusReply reply;
        reply.status = r.I32();
        reply.message = r.String(kMaxStatusText, "status text");
        out = std::move(reply);
        return true;
    }
    case MessageType::kListNodes: out = ListNodesRequest{}; return true;
    case MessageType::kListNodesReply: out = ReadListNodesReply(r); return true;
    case MessageType::kGetNode: out = ReadNodeRequest<GetNodeRequest>(r); return true;
    case MessageType::kGetNodeReply: out = GetNodeReply{ReadNodeInfo(r)}; return true;
    case MessageType::kGetParameterWeb:
        out = ReadNodeRequest<GetParameterWebRequest>(r);
        return true;
    case MessageType::kParameterWebReply:
        out = ParameterWebReply{r.Blob("flattened web")};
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
        reply.value = r.Value();
        out = reply;
        return true;
    }
    case MessageType::kSetParameterValue: out = ReadSetRequest(r); return true;
    case MessageType::kSetParameterValueReply: {
        SetParameterValueReply reply;
        reply.parameter = r.I32();
        reply.when = r.I64();
        reply.now = r.I64();
        out = reply;
        return true;
    }
    case MessageType::kWatchNode: out = ReadNodeRequest<WatchNodeRequest>(r); return true;
    case MessageType::kUnwatchNode: out = ReadNodeRequest<UnwatchNodeRequest>(r); return true;
    case MessageType::kParameterBroadcast:
        out = ReadTimedValue<ParameterBroadcast>(r);
        return true;
    case MessageType::kStartControlPanel: out = ReadStartControlPanel(r); return true;
    case MessageType::kReleaseNode: out = ReadNodeRequest<ReleaseNodeRequest>(r); return true;
    case MessageType::kGetControlPanel: {
        GetControlPanelRequest request;
        request.panel = r.I32();
        out = request;
        return true;
    }
    case MessageType::kControlPanelReply: out = ReadControlPanelReply(r); return true;
    }
    r.Fail("unknown message type " + std::to_string(static_cast<unsigned>(type)));
    return false;
}

uint32 Little32(const uint8* p)
{
    return uint32(p[0]) | uint32(p[1]) << 8 | uint32(p[2]) << 16 | uint32(p[3]) << 24;
}

uint16 Little16(const uint8* p)
{
    return static_cast<uint16>(p[0] | p[1] << 8);
}

}  // namespace

ValueBytes ValueBytes::From(const void* value, size_t size)
{
    ValueBytes bytes;
    // An oversized value keeps its size, so that encoding refuses it.
    bytes.size = static_cast<uint32>(std::min<size_t>(size, std::numeric_limits<uint32>::max()));
    if (value != nullptr)
        std::memcpy(bytes.data, value, std::min(size, kMaxValueSize));
    return bytes;
}

bool ValueBytes::operator==(const ValueBytes& other) const
{
    return size == other.size && size <= kMaxValueSize
        && std::memcmp(data, other.data, size) == 0;
}

template <MessageType type, typename T>
constexpr bool kAlternativeIs
    = std::is_same_v<std::variant_alternative_t<size_t(type) - 1, Message>, T>;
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
    case MessageType::kGetControlPanel: return true;
    default: return false;
    }
}

status_t Encode(uint32 requestID, const Message& message, std::vector<uint8>& out)
{
    Writer counter(nullptr, kMaxPayloadSize);
    std::visit([&counter](const auto& m) { WritePayload(counter, m); }, message);
    if (!counter.Valid())
        return B_BAD_VALUE;
    size_t payloadSize = counter.Size();
    size_t start = out.size();
    out.resize(start + kFrameHeaderSize + payloadSize);
    Writer writer(out.data() + start, kFrameHeaderSize + payloadSize);
    WriteFrame(writer, requestID, message, payloadSize);
    return B_OK;
}

size_t EncodeBroadcast(const ParameterBroadcast& broadcast, uint8* out, size_t capacity)
{
    if (broadcast.value.size > kMaxValueSize)
        return 0;
    size_t payloadSize = 4 + 4 + 8 + 4 + broadcast.value.size;
    Writer writer(out, capacity);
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
    Decoded result;
    if (bytes.size() < kFrameHeaderSize) {
        // A wrong magic is known as soon as its bytes are there.
        static const uint8 kMagicBytes[4] = {'O', 'R', 'V', 'M'};
        size_t known = std::min<size_t>(bytes.size(), 4);
        if (known > 0 && std::memcmp(bytes.data(), kMagicBytes, known) != 0) {
            result.status = DecodeStatus::kFramingError;
            result.error = "bad frame magic";
        }
        return result;
    }
    uint32 magic = Little32(bytes.data());
    uint16 version = Little16(bytes.data() + 4);
    uint16 type = Little16(bytes.data() + 6);
    uint32 payloadSize = Little32(bytes.data() + 12);
    result.requestID = Little32(bytes.data() + 8);
    if (magic != kFrameMagic || version != kProtocolVersion || payloadSize > kMaxPayloadSize) {
        result.status = DecodeStatus::kFramingError;
        result.error = magic != kFrameMagic ? "bad frame magic"
            : version != kProtocolVersion   ? "unknown protocol version " + std::to_string(version)
                                            : "payload size over the limit";
        return result;
    }
    if (bytes.size() - kFrameHeaderSize < payloadSize)
        return result;
    result.consumed = kFrameHeaderSize + payloadSize;
    Reader reader(bytes.subspan(kFrameHeaderSize, payloadSize));
    ReadPayload(reader, static_cast<MessageType>(type), result.message);
    result.error = reader.Finish();
    result.status = result.error.empty() ? DecodeStatus::kComplete : DecodeStatus::kMalformed;
    return result;
}

}  // namespace platform::ipc
